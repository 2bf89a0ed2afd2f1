/*
 * Delays runoff by its travel time to the outlet and smooths what is released through a linear
 * storage. flowTimeZoneOf gives the zone, setZoneShares and prefillCumulative prepare the table,
 * and shiftFlowTimeZones advances the queue whose zone 1 releasedRunoff reads. The storage
 * functions then blend that release with the previous outflow. The functions keep no state:
 * records and previous outflows belong to the caller. Shares must be set before the prefill when
 * both use the same records, because the prefill replaces the counts with running sums.
 */
#include "soil/FlowTimeZones.h"

#include <algorithm>
#include <cmath>

namespace flowtime {

// With a 30 min step, 3600 s gives zone 2 and 3601 s gives zone 3.
int flowTimeZoneOf(double travelSeconds, double stepMinutes, double nodata, bool& remapped) {
    remapped = false;
    // The negated comparison also catches a step that is not a number.
    if (!std::isfinite(travelSeconds) || travelSeconds == nodata || travelSeconds <= 0.0 || !(stepMinutes > 0.0)) {
        // Zone 0 would never be released and a negative zone lies outside the
        // table: such cells run off within the step.
        remapped = true;
        return 1;
    }
    // Divide once so that exact multiples of the step give whole zones.
    const double z = std::ceil(travelSeconds / (60.0 * stepMinutes));
    return z < 1.0 ? 1 : static_cast<int>(z);
}

void sumFlowTimeRecords(const FlowTimeZoneRecord* in, FlowTimeZoneRecord* inout, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        inout[i].n += in[i].n;
        inout[i].RelCellSum += in[i].RelCellSum;
        // Only counts and areas survive the reduction, so runoff sums needed later must be read
        // elsewhere.
        inout[i].sx = 0.0;
    }
}

ZoneShareStatus setZoneShares(const FlowTimeZoneRecord* counts, int maxzeit, FlowTimeZoneRecord* target) {
    if (maxzeit < 1) return ZoneShareStatus::NoCells;
    double total = 0.0;
    for (int m = 1; m <= maxzeit; ++m) total += counts[m].n;
    if (!(total > 0.0)) return ZoneShareStatus::NoCells;
    // Read all counts before writing, the arrays may be the same.
    const double firstShare = counts[1].n / total;
    for (int m = maxzeit; m >= 1; --m) {
        const double share = counts[m].n / total;
        target[m].zonenwert = m;
        target[m].rel = share;
    }
    // FirstZoneEmpty still leaves all shares written; only NoCells returns with target untouched.
    return firstShare > 0.0 ? ZoneShareStatus::Ok : ZoneShareStatus::FirstZoneEmpty;
}

void prefillCumulative(FlowTimeZoneRecord* records, int maxzeit, int subSteps, bool keep) {
    if (!keep) {
        for (int m = 0; m <= maxzeit; ++m) {
            records[m].n = 0.0;
            records[m].RelCellSum = 0.0;
        }
        return;
    }
    // Every step adds each cell once per sub-step, so the prefill counts it
    // as often.
    const double factor = subSteps > 0 ? static_cast<double>(subSteps) : 1.0;
    for (int m = 1; m <= maxzeit; ++m) {
        records[m].n *= factor;
        records[m].RelCellSum *= factor;
    }
    // Runs from the last zone down so that each zone adds an already accumulated neighbour: areas
    // 0.2, 0.3, 0.5 become 1.0, 0.8, 0.5.
    for (int m = maxzeit; m >= 2; --m) {
        records[m - 1].n += records[m].n;
        records[m - 1].RelCellSum += records[m].RelCellSum;
    }
}

void shiftFlowTimeZones(FlowTimeZoneRecord* records, int maxzeit) {
    // Ascending order reads each record before it is overwritten. zonenwert and rel do not move,
    // as they describe the position and not the water passing through it.
    for (int z = 2; z <= maxzeit; ++z) {
        records[z - 1].n = records[z].n;
        records[z - 1].sx = records[z].sx;
        records[z - 1].RelCellSum = records[z].RelCellSum;
    }
    if (maxzeit >= 1) {
        records[maxzeit].n = 0.0;
        records[maxzeit].sx = 0.0;
        records[maxzeit].RelCellSum = 0.0;
    }
}

double releasedRunoff(const FlowTimeZoneRecord& zoneOne) {
    // RelCellSum is the divisor, so it has to travel through the queue together with sx.
    return zoneOne.RelCellSum > 0.0 ? zoneOne.sx / zoneOne.RelCellSum : 0.0;
}

double storageDecay(double stepMinutes, double recessionMinutes, bool surfaceRoutingActive) {
    if (surfaceRoutingActive || !(recessionMinutes > 0.0)) return 0.0;
    return std::exp(-stepMinutes / recessionMinutes);
}

double linearStorageStep(double inflow, double previousOutflow, double decay) {
    // With decay 0.9, a previous outflow of 2 and an inflow of 1 give 1.9; a decay of 0 passes the
    // inflow straight through.
    return decay * previousOutflow + (1.0 - decay) * inflow;
}

double linearStorageConcentration(double inflow, double inflowConc, double previousOutflow,
                                  double previousConc, double decay) {
    const double outflow = linearStorageStep(inflow, previousOutflow, decay);
    if (!(outflow > 0.0)) return 0.0;
    // The numerator uses the same weights as the outflow. Continuing that example, concentrations
    // of 10 in the inflow and 5 before give (1 + 9) / 1.9, about 5.26.
    return (inflowConc * inflow * (1.0 - decay) + previousOutflow * previousConc * decay) / outflow;
}

}  // namespace flowtime

namespace flowtime {

bool storedValueDiffers(double stored, double control) {
    // Handled apart because the relative difference below divides by the stored value.
    if (stored == 0.0) return control != 0.0;
    return std::fabs((stored - control) / stored) > 1e-5;
}

void remapFlowTimeZones(const FlowTimeZoneRecord* storedQD, const FlowTimeZoneRecord* storedQI, int storedZones,
                        double w, FlowTimeZoneRecord* qd, FlowTimeZoneRecord* qi, int currentZones) {
    const int C = currentZones;
    if (C < 1) return;
    if (w < 1.0) {
        for (int m = 1; m <= C; ++m) {
            for (FlowTimeZoneRecord* t : {qd, qi}) {
                t[m].n = 0.0;
                t[m].sx = 0.0;
                t[m].RelCellSum = 0.0;
            }
        }
        for (int l = 1; l <= storedZones; ++l) {
            // With w = 0.5, stored zones 1 and 2 go to zone 1 and zone 3 goes to zone 2. The small
            // offset keeps rounding in l * w from pushing an exact multiple into the next zone.
            int V = static_cast<int>(std::ceil(l * w - 1e-4));
            V = V < 1 ? 1 : (V > C ? C : V);
            const FlowTimeZoneRecord* stored[2] = {&storedQD[l], &storedQI[l]};
            FlowTimeZoneRecord* target[2] = {&qd[V], &qi[V]};
            for (int i = 0; i < 2; ++i) {
                // The first nonzero count and area are kept while sx adds up. Two stored zones
                // with runoff 1 and 2 over area 1 thus release 3 in one long step, as they would
                // in two short ones; summing the areas would halve that.
                if (target[i]->n == 0.0) target[i]->n = stored[i]->n;
                target[i]->sx += stored[i]->sx;
                if (target[i]->RelCellSum == 0.0) target[i]->RelCellSum = stored[i]->RelCellSum;
            }
        }
        return;
    }
    for (int m = 1; m <= C; ++m) {
        qd[m].sx = 0.0;
        qi[m].sx = 0.0;
        // Both tables are spread by the counts of qi, which must therefore be filled before the
        // call; RelCellSum stays as it is in this branch.
        qd[m].n = qi[m].n;
    }
    const int S = w >= 2.0 ? static_cast<int>(w) : 1;
    for (int l = 1; l <= storedZones; ++l) {
        // Stored zones beyond the table join its last zone.
        const int first = std::min((l - 1) * S + 1, C);
        // With w = 3, stored zone 2 covers zones 4 to 6, or everything from 4 on if it is the last
        // stored zone.
        const int last = l == storedZones ? C : std::max(first, std::min(l * S, C));
        double sigma = 0.0;
        for (int m = first; m <= last; ++m) sigma += qi[m].n;
        for (int m = first; m <= last; ++m) {
            // Added and not assigned, because several stored zones can end in zone C. Counts of 1
            // and 3 split a stored sum of 8 into 2 and 6.
            qd[m].sx += sigma > 0.0 ? qd[m].n / sigma * storedQD[l].sx : 0.0;
            qi[m].sx += sigma > 0.0 ? qi[m].n / sigma * storedQI[l].sx : 0.0;
        }
    }
}

}  // namespace flowtime
