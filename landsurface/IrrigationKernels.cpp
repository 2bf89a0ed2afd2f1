/*
 * Computes irrigation amounts, subbasin shares and river withdrawals from the arguments alone. No
 * state is held here; the caller keeps the carried amount and passes it back in.
 */
#include "landsurface/IrrigationKernels.h"

#include <algorithm>

namespace irrigation {

double triggeredAmount(bool triggered, double current, double sb1, double sbHigh, double rootDepth,
                       double dt) {
    // A carried amount of 0 marks the start: contents of 0.20 and 0.30, a root depth of 0.5 m and
    // a step of 60 minutes give 0.1 * 0.5 * 1000 / 24, about 2.08 mm.
    if (triggered) {
        // A trigger that fires on a root zone already above the upper content
        // (the ratio rule's) has no deficit to fill: no water, rather than a
        // negative amount taken off the precipitation.
        if (current == 0.0) return std::max(sbHigh - sb1, 0.0) * rootDepth * 1000.0 * dt / DAY_MINUTES;
        return current;
    }
    // After the trigger is released, steps shorter than a day keep irrigating until the upper
    // content is reached; daily steps stop at once.
    if (dt >= DAY_MINUTES || sb1 >= sbHigh) return 0.0;
    return current;
}

double scheduledAmount(int count, const int* month, const int* day, const double* amount, int stepMonth,
                       int stepDay, double dt) {
    for (int k = 1; k <= count; ++k)
        if (month[k] == stepMonth && day[k] == stepDay) return amount[k] * dt / DAY_MINUTES;
    return 0.0;
}

double subbasinDemand(double weightedSum, double areaSum) { return areaSum > 0.0 ? weightedSum / areaSum : 0.0; }

double reservoirTake(double demand, double reservoirAvailable) {
    return reservoirAvailable > 0.0 ? std::min(demand, reservoirAvailable) : 0.0;
}

double riverRatio(double weightedSum, double demand, double take, double riverAvailable) {
    // The small tolerance also keeps the division below away from a divisor near 0.
    if (weightedSum <= 0.0 || demand - take <= 1e-8) return 1.0;
    return std::min(1.0, riverAvailable / (demand - take));
}

double shortageFactor(double demand, double take, double rho) {
    if (demand <= 0.0) return 1.0;
    return (take + rho * (demand - take)) / demand;
}

void withdrawFromRiver(double& channelWater, double& discharge, double channelArea, double totalArea,
                       double fraction, double x, double dt) {
    discharge -= totalArea * fraction * (MM_KM2_TO_M3S_PER_MINUTE / dt) * x;
    channelWater = channelArea > 0.0 ? discharge / channelArea * dt * M3S_TO_MM_KM2_PER_MINUTE : 0.0;
    if (channelWater < 0.0 || discharge < 0.0) {
        channelWater = 0.0;
        discharge = 0.0;
    }
}

}  // namespace irrigation
