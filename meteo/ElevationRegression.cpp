#include "meteo/ElevationRegression.h"

#include <algorithm>
#include <cmath>

namespace {

// Sums of one station group over altitudes a and values v.
struct Group {
    int n = 0;
    double sa = 0, sv = 0, saa = 0, sav = 0;
    double lowest = 0, highest = 0;

    void add(double a, double v) {
        if (n == 0) {
            lowest = highest = a;
        } else {
            lowest = std::min(lowest, a);
            highest = std::max(highest, a);
        }
        ++n;
        sa += a;
        sv += v;
        saa += a * a;
        sav += a * v;
    }
    // The group becomes one member at its mean altitude with its mean value.
    void collapse() {
        const double ma = sa / n, mv = sv / n;
        n = 1;
        sa = ma;
        sv = mv;
        saa = ma * ma;
        sav = ma * mv;
    }
};

// Least-squares line of a group of more than one member. Members all at
// one elevation show no gradient: the line is then flat at their mean
// value rather than a division by zero (or by the rounding residue of one).
void fitLine(const Group& g, double& intercept, double& gradient) {
    const double s = g.saa - g.sa * g.sa / g.n;
    if (s > 1e-12 * g.saa && s != 0.0) {
        gradient = (g.sav - g.sv * g.sa / g.n) / s;
        intercept = (g.sv - g.sa * gradient) / g.n;
    } else {
        gradient = 0.0;
        intercept = g.sv / g.n;
    }
}

bool isValid(double v, double nodataLimit) { return v > -nodataLimit; }

// True when the points (x, y) lie on one straight line (or on one point):
// their plane is then undetermined.
bool collinear(const StationView& s, double nodataLimit) {
    double n = 0, mx = 0, my = 0;
    for (int i = 1; i <= s.count; ++i) {
        if (!isValid(s.values[i], nodataLimit)) continue;
        ++n;
        mx += s.x[i];
        my += s.y[i];
    }
    mx /= n;
    my /= n;
    double cxx = 0, cyy = 0, cxy = 0;
    for (int i = 1; i <= s.count; ++i) {
        if (!isValid(s.values[i], nodataLimit)) continue;
        const double dx = s.x[i] - mx, dy = s.y[i] - my;
        cxx += dx * dx;
        cyy += dy * dy;
        cxy += dx * dy;
    }
    return cxx == 0.0 || cyy == 0.0 || cxx * cyy - cxy * cxy <= 1e-12 * cxx * cyy;
}

}  // namespace

double determinant3(const double* p, const double* q, const double* w) {
    return p[1] * q[2] * w[3] - p[1] * q[3] * w[2] - q[1] * p[2] * w[3] + q[1] * p[3] * w[2] +
           w[1] * p[2] * q[3] - w[1] * p[3] * q[2];
}

void computeElevationRegression(const StationView& st, const ElevationFitParameters& p, RegressionRecord& r) {
    const double N = p.nodataLimit;
    const double missing = -N - 1.0;
    const double zl = p.lowerInversion;
    const double* a = st.elevations;
    const double* v = st.values;

    Group lower, upper;
    for (int i = 1; i <= st.count; ++i) {
        if (!isValid(v[i], N)) continue;
        (a[i] > zl ? upper : lower).add(a[i], v[i]);
    }

    // The nearest altitudes on either side of z_l, among all stations.
    double above = 1e9, below = -1e8;
    for (int i = 1; i <= st.count; ++i) {
        if (a[i] > zl && a[i] < above) above = a[i];
        if (a[i] < zl && a[i] > below) below = a[i];
    }
    for (int i = 1; i <= st.count; ++i) {
        if (!isValid(v[i], N)) continue;
        if (a[i] == below && (p.overlap > 0 || upper.n == 1)) upper.add(a[i], v[i]);
        if (a[i] == above && (p.overlap > 0 || lower.n == 1)) lower.add(a[i], v[i]);
    }

    if (lower.n > 1 && lower.highest - lower.lowest < p.clusterRange) {
        lower.collapse();
        lower.lowest = lower.sa;
    }
    if (upper.n > 1 && upper.highest - upper.lowest < p.clusterRange) {
        upper.collapse();
        upper.highest = upper.sa;
    }

    if (lower.n == 1 && upper.n == 1) {
        if (upper.highest - lower.lowest < p.clusterRange) {
            upper = Group();
        } else {
            Group both = lower;
            both.add(upper.sa, upper.sv);
            lower = upper = both;
        }
    }

    double a1 = missing, b1 = missing, a2 = missing, b2 = missing, L = missing, U = missing;
    if (lower.n > 0 || upper.n > 0) {
        if (lower.n > 1) fitLine(lower, a1, b1);
        if (upper.n > 1) fitLine(upper, a2, b2);
        if (lower.n == 0 && upper.n == 1) {
            a1 = a2 = upper.sv;
            b1 = b2 = 0.0;
        } else if (lower.n == 0) {
            a1 = a2;
            b1 = b2;
        } else if (lower.n == 1 && upper.n == 0) {
            a1 = a2 = lower.sv;
            b1 = b2 = 0.0;
        } else if (lower.n == 1) {
            // Line 1 through the point, meeting line 2 at z_l; a point at
            // z_l itself gives no direction, so line 2 carries on below.
            const double as = lower.sa, vs = lower.sv;
            if (std::fabs(zl - as) > 1e-9) {
                b1 = (zl * b2 + a2 - vs) / (zl - as);
                a1 = (b2 - b1) * zl + a2;
            } else {
                a1 = a2;
                b1 = b2;
            }
        } else if (upper.n == 0) {
            a2 = a1;
            b2 = b1;
        } else if (upper.n == 1) {
            const double as = upper.sa, vs = upper.sv;
            if (std::fabs(zl - as) > 1e-9) {
                b2 = (zl * b1 + a1 - vs) / (zl - as);
                a2 = (b1 - b2) * zl + a1;
            } else {
                a2 = a1;
                b2 = b1;
            }
        }

        U = (a2 > -N && b2 - b1 != 0.0) ? (a2 - a1) / (b1 - b2) : zl;
        L = 0.0;
        if (U < zl - p.tolerance || U > p.upperInversion + p.tolerance) {
            U = p.upperInversion;
            L = zl;
        }
    }

    double a3 = a2, b3 = b2;
    if (L <= 0.0) {
        a2 = a1;
        b2 = b1;
        b1 = 0.0;
    } else if (std::fabs(U - L) > 1e-9) {
        b2 = (U * b3 + a3 - a1 - L * b1) / (U - L);
        a2 = (b1 - b2) * L + a1;
    } else {
        // Both breaks at one elevation: no middle band to join across.
        a2 = a1;
        b2 = b1;
    }
    if (p.lapseRate > -9998.0 && a1 >= -N) {
        a3 = U * b3 + a3 - U * p.lapseRate;
        b3 = p.lapseRate;
    }

    r.a1 = a1;
    r.b1 = b1;
    r.lowerBreak = L;
    r.a2 = a2;
    r.b2 = b2;
    r.upperBreak = U;
    r.a3 = a3;
    r.b3 = b3;
    r.trendM = r.trendS = r.trendT = missing;

    // Plane through what the lines leave unexplained.
    int valid = 0;
    for (int i = 1; i <= st.count; ++i)
        if (isValid(v[i], N)) ++valid;
    if (valid <= 3 || collinear(st, N)) return;
    // Each station's residual is used once, where it is formed: no array
    // per step.
    double A[4] = {0, 0, 0, 0}, B[4] = {0, 0, 0, 0}, C[4] = {0, 0, 0, 0}, E[4] = {0, 0, 0, 0};
    for (int i = 1; i <= st.count; ++i) {
        if (!isValid(v[i], N)) continue;
        const double line = a[i] < L ? a1 + b1 * a[i] : a[i] > U ? a3 + b3 * a[i] : a2 + b2 * a[i];
        const double x = st.x[i], y = st.y[i], e = v[i] - line + a1;
        A[1] += 1.0;
        A[2] += x;
        A[3] += y;
        B[3] += x * y;
        B[2] += x * x;
        C[3] += y * y;
        E[1] += e;
        E[2] += e * x;
        E[3] += e * y;
    }
    B[1] = A[2];
    C[1] = A[3];
    C[2] = B[3];
    const double d = determinant3(A, B, C);
    if (d == 0.0 || !std::isfinite(d)) return;
    const double s = determinant3(A, E, C) / d;
    const double t = determinant3(A, B, E) / d;
    const double m = (E[1] - A[2] * s - A[3] * t) / A[1];
    if (!std::isfinite(s) || !std::isfinite(t) || !std::isfinite(m)) return;
    r.trendM = m;
    r.trendS = s;
    r.trendT = t;
}
