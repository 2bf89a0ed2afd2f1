#include <algorithm>
#include <cmath>

#include "meteo/precicorr.h"

namespace {

// Sums of a least-squares line through (z, y) samples.
struct LineSums {
    double n = 0, sumZ = 0, sumZZ = 0, sumY = 0, sumZY = 0;
    void add(double z, double y) {
        n += 1.0;
        sumZ += z;
        sumZZ += z * z;
        sumY += y;
        sumZY += z * y;
    }
};

// Least-squares line through the samples. When the samples cannot fix a
// slope (a single sample, or all at one elevation) the slope stays and
// only the intercept moves through their mean.
void fitLine(const LineSums& s, double& a, double& b) {
    if (s.n <= 0.0) return;
    const double denominator = s.n * s.sumZZ - s.sumZ * s.sumZ;
    if (std::fabs(denominator) > 1e-12 * std::max(1.0, s.n * s.sumZZ))
        b = (s.n * s.sumZY - s.sumY * s.sumZ) / denominator;
    a = (s.sumY - s.sumZ * b) / s.n;
}

// Corrected samples of the line a + b z from z = from in steps of step while
// goOn(z). Elevations are reached by repeated addition, as the bands are
// sampled everywhere; a step too small to move z ends the band.
template <typename GoOn>
LineSums sampleBand(double a, double b, double from, double step, GoOn goOn,
                    const std::function<double(double)>& factorAt) {
    LineSums s;
    double z = from;
    while (goOn(z)) {
        s.add(z, (a + b * z) * factorAt(z));
        const double next = z + step;
        if (!(next > z)) break;
        z = next;
    }
    return s;
}

}  // namespace

void refitCorrectedRegression(RegressionRecord& r, double nodataLimit, double maxElevation,
                              const std::function<double(double)>& factorAt) {
    if (r.a1 < -nodataLimit) return;
    const double L = r.lowerBreak;
    double U = r.upperBreak;

    if (L > 0.0 && r.b1 != 0.0) {
        const LineSums s = sampleBand(r.a1, r.b1, 0.0, L / 10.0, [&](double z) { return z <= L; }, factorAt);
        fitLine(s, r.a1, r.b1);
    } else if (U > 0.0) {
        const LineSums s = sampleBand(r.a2, r.b2, 0.0, U / 10.0, [&](double z) { return z <= U; }, factorAt);
        fitLine(s, r.a2, r.b2);
    }
    if (r.b3 != 0.0 && maxElevation > U) {
        const LineSums s = sampleBand(r.a3, r.b3, U, (maxElevation - U) / 10.0,
                                      [&](double z) { return z <= 2.0 * U || z <= maxElevation; }, factorAt);
        fitLine(s, r.a3, r.b3);
    }

    if (L > 0.0) {
        // Line 2 from line 1 at L to line 3 at U. Coinciding breaks leave no
        // band to join: line 2 then stays as it is.
        if (std::fabs(U - L) > 1e-9) {
            r.b2 = (r.a3 + r.b3 * U - (r.a1 + r.b1 * L)) / (U - L);
            r.a2 = r.a1 + (r.b1 - r.b2) * L;
        }
    } else if (std::fabs(r.b3 - r.b2) > 1e-4) {
        U = (r.a2 - r.a3) / (r.b3 - r.b2);
    }
    r.upperBreak = U;
}
