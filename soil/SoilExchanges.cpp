// Exchange kernels of one soil column (equations and units in the header).
#include "soil/SoilExchanges.h"

#include <algorithm>
#include <cmath>

namespace soilexchange {

namespace {
// exchangeWithRiver treats the content at this suction as held back; just the water above it can
// drain to the river.
constexpr double FIELD_SUCTION = 3.45;

// Value at x on the line through (x0, y0) and (x1, y1); y0 when x1 == x0.
double interpolateLinear(double x0, double y0, double x1, double y1, double x) {
    // Avoids a division by zero, for instance when distributeTranspiration is given tReduWet = 1
    // and both ends of the wet range coincide.
    if (x1 == x0) return y0;
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}
}  // namespace

// Spreads the input above the threshold over the layers from the deepest reachable one upwards.
// The factor a turns a rate into millimetres, the unit of the returned sum, while inflow holds
// rates. Only layers that receive water get their inflow written, so the caller must preset the
// rest.
double fillMacropores(double& input, const MacroporeSoil& soil, int N, const double* dz, double* capacity,
                      const double* thetaHigh, double* theta, double a, double* inflow) {
    if (input <= soil.threshold) return 0.0;
    int n = 0;
    // Finds n, the deepest layer whose centre lies above soil.depth, but never beyond N - 1. If
    // even the centre of layer 1 is too deep, n stays 0 and nothing is filled.
    if (soil.depth - dz[1] / 2.0 > 0.0) {
        double top = 0.0;
        for (int i = 1; i < N; ++i) {
            const double centre = top + dz[i] / 2.0;
            capacity[i] = soil.capacity * std::pow(soil.reduction, centre);
            n = i;
            top += dz[i];
            if (top >= soil.depth - dz[i + 1] / 2.0) break;
        }
    }
    double r = std::min(input - soil.threshold, soil.capacity);
    double sum = 0.0;
    for (int j = n; j >= 1 && r > 0.0; --j) {
        const double free = (thetaHigh[j] - theta[j]) * dz[j] * 1000.0;
        if (!(free > 0.0)) continue;
        double amount;
        // The layer takes the smaller of remaining rate and own capacity if that fits, otherwise
        // it is filled up. With 5 mm free, a = 3600 and r = 0.002, a capacity of 0.001 passes 3.6
        // mm; a capacity of 0.002 would bring 7.2 mm, so 5 mm go in and the remainder moves on
        // upwards.
        if (r * a <= free || a * capacity[j] <= free) {
            const double rate = capacity[j] < r ? capacity[j] : r;
            amount = rate * a;
            theta[j] += rate * a * 0.001 / dz[j];
            r -= rate;
        } else {
            amount = free;
            theta[j] = thetaHigh[j];
            r -= free / a;
        }
        inflow[j] = amount / a;
        sum += amount;
    }
    input -= sum / a;
    return sum;
}

// Shares potential transpiration among the rooted layers, cuts it where the soil is too wet or too
// dry, then takes soil evaporation from the top. Transpiration is added to uptake[k], evaporation
// to uptake[0], so uptake must hold valid values on entry. Returns the deepest layer given a root
// share.
int distributeTranspiration(SoilColumn& c, const ColumnHydraulics& hyd, const RootParameters& p, double& rootDepth,
                            double* uptake, int groundwaterLayer, double t) {
    const int N = c.N;
    const double* z = c.geodetic;
    const double* dz = c.thickness;
    double* share = c.rootShare;
    const double R = std::max(rootDepth, dz[1]);
    rootDepth = R;
    // The small offset makes a layer that ends exactly at the root depth count as full despite
    // rounding.
    const double bottom = z[0] - R - 1e-5;

    int n = 0;
    double total = 0.0;
    for (int k = 1; z[k - 1] > bottom && k < N; ++k) {
        const bool full = z[k] >= bottom;
        const double r = full ? dz[k] : z[k - 1] - bottom;
        const double d = (full ? z[0] - z[k] : R) - r / 2.0;
        // d is the depth of the middle of the rooted part. With layers of 0.1, R = 0.2 and
        // rootDist = 0, the raw shares are 0.375 and 0.125, which scale to about 0.75 and 0.25.
        share[k] = (1.0 - d / R) * (1.0 + p.rootDist * d / R) * r / R;
        total += share[k];
        n = k;
    }
    if (total > 0.0) {
        for (int k = 1; k <= n; ++k) share[k] /= total;
    }

    double lost = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double low = c.thetaRes[k];
        const double high = c.thetaSat[k];
        const double se = c.hasUnfrozen ? c.unfrozen[k] : 1.0;
        const double content = se < 1.0 ? c.theta[k] * se + low : c.theta[k];
        double dry = hyd.thetaFromSuction(k, p.hReduDry, low, high);
        // Falls back to a third of the way from low to high, which keeps dry - low above zero for
        // the division below as long as high exceeds low.
        if (!(dry > low)) dry = high / 3.0 + 2.0 * low / 3.0;
        double f = 1.0;
        if (content > p.tReduWet * high) {
            f = interpolateLinear(p.tReduWet * high, 1.0, high, p.limitReduWet, std::min(content, high));
        } else if (content < dry) {
            f = content <= low ? 0.0 : (content - low) / (dry - low);
        }
        if (f < 1.0) {
            const double part = (1.0 - f) * share[k];
            share[k] -= part;
            if (k < n && k + 1 < groundwaterLayer) {
                // The next layer makes up for the loss with at most twice its own share. A share
                // of 0.75 with f = 0.2 loses 0.6; a next share of 0.25 takes 0.5 and 0.1 is lost.
                // Going downwards, that layer's own reduction then applies to the enlarged share.
                const double moved = std::min(part, 2.0 * share[k + 1]);
                share[k + 1] += moved;
                lost += part - moved;
            } else {
                lost += part;
            }
        }
    }
    for (int k = 1; k <= n; ++k) {
        c.transpirationOut[k] = p.coverage * p.potential * share[k];
        uptake[k] += c.transpirationOut[k];
    }

    // Transpiration the roots could not take is offered to evaporation, and each layer lowers what
    // is left for the next.
    double E = lost * p.coverage * p.potential + p.soilEvaporation;
    double top = 0.0;
    for (int k = 1; k <= N && (k == 1 || top < p.evapMaxDepth); ++k) {
        const double theta = c.theta[k];
        const double low = c.thetaRes[k];
        const double high = c.thetaSat[k];
        const double transp = k <= n ? c.transpirationOut[k] : 0.0;
        double e;
        if (!c.hasUnfrozen) {
            const double dry = (high - theta) / high;
            e = (1.0 - dry * dry) * E;
            // If both withdrawals would empty the layer within t, evaporation is held to the
            // uncovered fraction of its water.
            if (theta <= (p.coverage * transp + e) * t / dz[k]) e = std::min(e, (1.0 - p.coverage) * theta * dz[k] / t);
        } else {
            double s = (theta - low) / (high - low);
            if (c.unfrozen[k] < 1.0) s *= c.unfrozen[k];
            e = std::max(p.evapMaxDepth - top, 0.0) / p.evapMaxDepth * E * s;
            if (theta - (p.coverage * transp + e) * t / dz[k] <= low)
                e = std::min(e, (1.0 - p.coverage) * (theta - low) * dz[k] / t);
        }
        e = std::max(0.0, std::min(e, E));
        c.evaporationOut[k] = e;
        E -= e;
        uptake[0] += e;
        top += dz[k];
    }
    return n;
}

// Recharge in millimetres: the outflows over the step plus the storage change caused by the table
// moving from T0 to T1. Layer numbers grow downwards, so h < e means a fallen table. With an
// external table it is just the flux through the top of the table's layer, and 0 in layer 1.
double computeRecharge(const SoilColumn& c, const RechargeInput& in, const double* W, double t) {
    const double a = 1000.0 * t;
    const double* z = c.geodetic;
    const double* dz = c.thickness;
    const double* high = c.thetaSat;
    if (in.externalTable) return in.newLayer >= 2 ? -a * c.flux[in.newLayer - 1] : 0.0;
    const int h = in.oldLayer;
    const int e = in.newLayer;
    const double T0 = in.oldTable;
    const double T1 = in.newTable;
    const double river = in.groundwaterActive ? in.riverOutTotal - in.riverInTotal : 0.0;
    const double flows = (in.baseflow + W[0] + river) * a;
    // What a derived start state shifts across the table is no flow.
    if (in.settlingStart) return flows;
    double s = 0.0;
    if (h == e) {
        const double denominator = z[h - 1] - (T1 <= T0 ? T1 : T0);
        if (denominator != 0.0) {
            // Uses the contents belonging to the lower of the two tables. With layer 9..10, a fall
            // from 9.5 to 9.25, high = 0.4 and theta = 0.3, the part above the table holds 0.2 /
            // 0.75 = 0.267, so s = 0.133 * -0.25 * 1000, about -33 mm.
            const double content = T1 <= T0 ? c.theta[h] : c.thetaStart[h];
            const double table = T1 <= T0 ? T1 : T0;
            s = (high[h] - (content * dz[h] - (table - z[h]) * high[h]) / denominator) * (T1 - T0) * 1000.0;
        }
    } else if (h < e) {
        s = (high[h] - c.theta[h]) * (z[h] - T0) * 1000.0;
        for (int k = h + 1; k <= e; ++k) s -= (c.thetaStart[k] - c.theta[k]) * dz[k] * 1000.0;
    } else {
        for (int k = e + 1; k <= h; ++k) s += (c.theta[k] - c.thetaStart[k]) * dz[k] * 1000.0;
        s += (high[e] - (c.theta[e] - t * W[e] / dz[e])) * (T1 - z[e]) * 1000.0;
    }
    return flows + s;
}

RiverExchange exchangeWithRiver(SoilColumn& c, const ColumnHydraulics& hyd, const RiverCell& r, int g, double t) {
    RiverExchange out;
    if (r.interaction < 1) return out;
    const int N = c.N;
    // Cleared before the next return, so lake cells and cells without a channel end with zero
    // exchange; with interaction below 1 the arrays keep their old values.
    for (int k = 0; k <= N; ++k) {
        c.riverIn[k] = 0.0;
        c.riverOut[k] = 0.0;
    }
    if (r.lakeCell || !(r.depth > 0.0 && r.width > 0.0)) return out;
    const double* z = c.geodetic;
    const double* dz = c.thickness;
    // Becomes the first layer whose lower edge is below the river bed, or N if the bed is deeper
    // than the column.
    int bed = 1;
    while (bed < N && !(z[0] - z[bed] > r.depth)) ++bed;
    const double table = z[0] + r.distance;
    const double bedElevation = z[0] - r.depth;

    if (table > bedElevation) {
        const double maximum = r.colmation > 0.0 ? (table - bedElevation) * r.colmation * r.width / r.cellsize : 0.0;
        double rest = maximum;
        const double drainable = 0.5 * (c.thetaStart[g] + c.thetaIter[g]) -
                                 hyd.thetaFromSuction(g, FIELD_SUCTION, c.thetaRes[g], c.thetaSat[g]);
        // Draws on the shared limit rest, so layers served first have priority; a negative
        // drainable content yields 0.
        auto put = [&](int k, double rate) {
            rate = std::max(0.0, std::min(rate, rest));
            c.riverOut[k] = rate;
            rest -= rate;
        };
        if (g < bed) {
            put(g, (table - z[g]) * drainable / t);
        } else {
            put(bed, drainable * (table - bedElevation) / t);
        }
        for (int k = g + 1; k <= bed - 1; ++k) put(k, drainable * dz[k] / t);
        if (g < bed) put(bed, (z[bed - 1] - bedElevation) * drainable / t);
        out.exfiltration = maximum - rest;
        return out;
    }
    if (r.link <= 0 || r.interaction != 2) return out;
    const double level = r.velocity != 0.0 ? r.discharge / r.velocity / r.width : 0.0;
    const double drive = z[0] - r.depth + level - (g < bed ? table : c.heads[bed]);
    double R = r.colmation > 0.0 ? std::max(0.0, drive * r.colmation * r.width * r.cellsize) : 0.0;
    // Caps the rate at this substep's part of the discharge less what was already taken: 2 / 10 -
    // 0.05 leaves 0.15. Only afterwards is it divided by the cell area.
    R = std::min(R, r.discharge / r.subSteps - r.taken);
    R = std::max(R, 0.0);
    R /= r.cellsize * r.cellsize;
    if (R > 0.0) {
        double rest = R;
        auto fill = [&](int k) {
            const double room = std::max(0.0, (c.thetaSat[k] - 0.5 * (c.thetaStart[k] + c.thetaIter[k])) * dz[k] / t);
            const double got = std::min(rest, room);
            c.riverIn[k] += got;
            rest -= got;
        };
        if (g >= bed) {
            // Fills from the bed down to the table's layer first, then upwards beside the channel.
            // What finds no room is subtracted from R, so the reported rate equals the sum put
            // into riverIn.
            for (int k = bed; k <= g && rest > 0.0; ++k) fill(k);
        } else {
            fill(bed);
        }
        // Up to the layer just below the river's water surface.
        int surfaceLayer = 1;
        while (surfaceLayer < N && !(z[0] - z[surfaceLayer] > r.depth - level)) ++surfaceLayer;
        for (int k = bed - 1; k >= surfaceLayer && rest > 0.0; --k) fill(k);
        R -= rest;
    }
    out.reinfiltration = R;
    return out;
}

}  // namespace soilexchange
