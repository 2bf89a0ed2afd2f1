// The wetting front of flux infiltration into dry soil, computed here
// independently of the column kernels: a backward-Euler solution of the
// Richards equation in suction form, Newton-converged at every step of 60 s,
// with the surface switching between the input flux and a saturated top
// layer (ponding) as the solution asks. It gives the front of the discrete
// problem the kernels solve and that of the converged physical problem, the
// two references of tests/soil/test_soil_column.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "config/SoilTable.h"

namespace {

// Conductivity between two layers from the layers' own conductivities.
enum class Interface { Larger, Mean };

// Uniform column of `layers` layers of dz metres, closed at the bottom.
struct ReferenceColumn {
    double dz;
    double ks;
    double thetaSat;
    std::function<double(double)> theta;  // content at suction psi (m); psi <= 0 saturated
    std::function<double(double)> kr;     // relative conductivity at a content
    Interface rule;
};

// Backward Euler in suction form: per layer k the residual
//   (theta(psi_k) - theta0_k) dz - dt (q_{k-1/2} - q_{k+1/2}),
//   q_{k+1/2} = K_{k+1/2} (1 + (psi_{k+1} - psi_k) / dz)   (downwards),
// with q_{1/2} = input or, when layer 1 would overfill, psi_1 = 0 and the
// infiltration whatever layer 1 then takes (at most the input).
class ImplicitRichards {
public:
    ImplicitRichards(ReferenceColumn c, const std::vector<double>& psiStart) : c_(std::move(c)), psi_(psiStart) {}

    // Advances by `seconds` in steps of `dt`; returns the infiltrated water (m).
    double run(double input, double seconds, double dt) {
        double infiltrated = 0.0;
        const long steps = std::lround(seconds / dt);
        for (long n = 0; n < steps; ++n) infiltrated += step(input, dt);
        return infiltrated;
    }
    double water() const {
        double w = 0.0;
        for (double p : psi_) w += content(p) * c_.dz;
        return w;
    }
    std::vector<double> contents() const {
        std::vector<double> t;
        for (double p : psi_) t.push_back(content(p));
        return t;
    }

private:
    // A little storage beyond saturation keeps saturated layers solvable.
    double content(double psi) const { return psi > 0.0 ? c_.theta(psi) : c_.thetaSat - 1e-7 * psi; }
    double conductivity(double psi) const { return c_.ks * c_.kr(content(psi)); }
    double between(double upper, double lower) const {
        const double a = conductivity(upper), b = conductivity(lower);
        return c_.rule == Interface::Larger ? std::max(a, b) : 0.5 * (a + b);
    }
    double down(const std::vector<double>& p, int k) const {  // flux below layer k (0-based)
        if (k + 1 >= static_cast<int>(p.size())) return 0.0;
        return between(p[k], p[k + 1]) * (1.0 + (p[k + 1] - p[k]) / c_.dz);
    }
    double residual(const std::vector<double>& p, int k, double top, double dt) const {
        const double in = k == 0 ? top : down(p, k - 1);
        return (content(p[k]) - theta0_[k]) * c_.dz - dt * (in - down(p, k));
    }

    // Newton on the layers from `first`; false when it does not converge.
    bool solve(std::vector<double>& p, int first, double top, double dt) const {
        const int L = static_cast<int>(p.size());
        std::vector<double> a(L), b(L), cc(L), r(L), x(L);
        auto norm = [&](const std::vector<double>& q) {
            double m = 0.0;
            for (int k = first; k < L; ++k) m = std::max(m, std::fabs(residual(q, k, top, dt)));
            return m;
        };
        double current = norm(p);
        for (int it = 0; it < 60; ++it) {
            if (current < 1e-13) return true;
            for (int k = first; k < L; ++k) {
                r[k] = -residual(p, k, top, dt);
                for (int j = std::max(first, k - 1); j <= std::min(L - 1, k + 1); ++j) {
                    std::vector<double>& q = p;
                    const double keep = q[j];
                    const double h = 1e-7 * std::max(1.0, std::fabs(keep));
                    q[j] = keep + h;
                    const double up = residual(q, k, top, dt);
                    q[j] = keep - h;
                    const double dn = residual(q, k, top, dt);
                    q[j] = keep;
                    const double d = (up - dn) / (2.0 * h);
                    (j == k - 1 ? a[k] : j == k ? b[k] : cc[k]) = d;
                }
            }
            // Thomas algorithm.
            for (int k = first + 1; k < L; ++k) {
                const double w = a[k] / b[k - 1];
                b[k] -= w * cc[k - 1];
                r[k] -= w * r[k - 1];
            }
            x[L - 1] = r[L - 1] / b[L - 1];
            for (int k = L - 2; k >= first; --k) x[k] = (r[k] - cc[k] * x[k + 1]) / b[k];
            double largest = 0.0;
            for (int k = first; k < L; ++k) largest = std::max(largest, std::fabs(x[k]));
            double lambda = 1.0;
            std::vector<double> trial = p;
            for (int tries = 0; tries < 20; ++tries) {
                for (int k = first; k < L; ++k) trial[k] = p[k] + lambda * x[k];
                const double next = norm(trial);
                if (next < current || tries == 19) {
                    p = trial;
                    current = next;
                    break;
                }
                lambda *= 0.5;
            }
            // Kinks of the tables can stall the residual just above its
            // floor; a vanishing Newton step ends the iteration as well.
            if (largest < 1e-10 && current < 1e-10) return true;
        }
        return current < 1e-10;
    }

    double step(double input, double dt) {
        theta0_.clear();
        for (double p : psi_) theta0_.push_back(content(p));
        std::vector<double> p = psi_;
        bool ok = solve(p, 0, input, dt);
        double infiltrated = input * dt;
        if (!ok || p[0] < 0.0) {
            // Ponded: layer 1 saturated, it takes what it can.
            p = psi_;
            p[0] = 0.0;
            ok = solve(p, 1, 0.0, dt);
            infiltrated = (content(0.0) - theta0_[0]) * c_.dz + dt * down(p, 0);
            if (infiltrated > input * dt) {
                p = psi_;
                ok = solve(p, 0, input, dt);
                infiltrated = input * dt;
            }
        }
        if (!ok) {
            // Newton did not settle: two half steps.
            EXPECT_GT(dt, 1e-3) << "reference step does not converge";
            if (dt <= 1e-3) return 0.0;
            const double first = step(input, 0.5 * dt);
            return first + step(input, 0.5 * dt);
        }
        psi_ = p;
        return infiltrated;
    }

    ReferenceColumn c_;
    std::vector<double> psi_;
    std::vector<double> theta0_;
};

struct Soil {
    std::unique_ptr<DiagStream> diag;
    SoilTypeEntry entry;
    explicit Soil(const std::string& text) {
        std::ostringstream console;
        diag = std::make_unique<DiagStream>("ponded_diag.xml", 4, console);
        entry.parse(diag.get(), text.c_str(), "MultipleHorizons");
    }
};

double tableSuction(const SoilTypeEntry& s, double theta) { return s.suctionFromTheta(1, theta, -1.0, -1.0); }

ReferenceColumn tableColumn(const SoilTypeEntry& s, Interface rule) {
    return ReferenceColumn{s.thickness[1],
                           s.ksat[1],
                           s.theta_sat[1],
                           [&s](double psi) { return s.thetaFromSuction(1, psi, -1.0, -1.0); },
                           [&s](double t) { return s.relativeConductivity(1, t, 1.0, -1.0, -1.0); },
                           rule};
}

}  // namespace

// The flux infiltration of the shell test (loam on 2 cm layers, 4e-7 m/s
// for 24 h into soil at 10 m suction): its stored front at 0.542 m is the
// discrete solution of the tables and the interface rule of the kernels
// (the larger of the two conductivities); the converged solution of the
// same problem (exact van Genuchten-Mualem curves, arithmetic mean, 0.25 cm
// layers) has its front at 0.483 m: the layers and the interface rule put
// the front some 6 cm deeper.
TEST(InfiltrationFront, FluxInfiltrationFrontOfTheDiscreteAndTheConvergedProblem) {
    Soil soil(
        "1 c90 { method = MultipleHorizons; layers = 75; ksat = 9.22e-5; theta_sat = 0.368; theta_res = 0.102; "
        "alpha = 3.35; Par_n = 2; thickness = 0.02; }");
    const SoilTypeEntry& s = soil.entry;
    const double theta0 = 0.11172;
    const double frontContent = 0.11979;
    auto front = [&](const std::vector<double>& t, double dz) {
        for (std::size_t k = 1; k < t.size(); ++k)
            if (t[k - 1] > frontContent && t[k] <= frontContent)
                return (k - 0.5) * dz + (t[k - 1] - frontContent) / (t[k - 1] - t[k]) * dz;
        return -1.0;
    };

    ImplicitRichards discrete(tableColumn(s, Interface::Larger), std::vector<double>(75, tableSuction(s, theta0)));
    discrete.run(4e-7, 86400.0, 60.0);
    EXPECT_NEAR(front(discrete.contents(), 0.02), 0.542, 0.01);

    const double a = 3.35, n = 2.0, m = 0.5, ts = 0.368, tr = 0.102, tau = s.Par_tau[1];
    ReferenceColumn exact{0.0025,
                          9.22e-5,
                          ts,
                          [=](double psi) { return tr + (ts - tr) * std::pow(1.0 + std::pow(a * psi, n), -m); },
                          [=](double t) {
                              const double se = std::clamp((t - tr) / (ts - tr), 0.0, 1.0);
                              const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
                              return std::pow(se, tau) * inner * inner;
                          },
                          Interface::Mean};
    const double se0 = (theta0 - tr) / (ts - tr);
    const double psi0 = std::pow(std::pow(se0, -1.0 / m) - 1.0, 1.0 / n) / a;
    ImplicitRichards converged(exact, std::vector<double>(600, psi0));
    const double in = converged.run(4e-7, 86400.0, 60.0);
    EXPECT_NEAR(in * 1000.0, 34.56, 1e-6);
    EXPECT_NEAR(front(converged.contents(), 0.0025), 0.483, 0.01);
}
