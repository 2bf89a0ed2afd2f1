/*
 * Prepares the river's irrigation demand, spreads river water over the subbasins downstream and
 * writes the re-infiltration records. prepareIrrigationDemand must come first in a model step: it
 * turns the sums in the records into mm and clears the array to which passRiverWaterDownstream
 * adds. The re-infiltration records are filled once with their fixed numbers and area, then
 * refreshed through the same helper.
 */
#include "routing/IrrigationExchange.h"

#include <cstring>

#include "routing/ChannelKernels.h"

void prepareIrrigationDemand(ZoneRecord* records, int subbasinCount, double** maxIrrigation, int tracerCount,
                             const double* reservoirTake) {
    for (int j = 1; j <= subbasinCount; ++j) {
        for (int k = 0; k <= tracerCount; ++k) maxIrrigation[k][j] = 0.0;
        ZoneRecord& z = records[j];
        // A sum of 600 over an area of 200 becomes 3 mm; a subbasin without area gets 0 instead of
        // a division by zero.
        z.count = z.weighted > 0.0 ? z.count / z.weighted : 0.0;
    }
    for (int j = 1; j <= subbasinCount; ++j) {
        ZoneRecord& z = records[j];
        z.count -= reservoirTake[j];
        if (z.count < 0.0) z.count = 0.0;
    }
}

void passRiverWaterDownstream(const RoutingTargetTable& targets, int subbasinCount, const ZoneRecord* records,
                              const double* routedFlow0, const double* areaShare, const bool* routedIsTarget,
                              int stepsPerModelStep, double* maxIrrigation0) {
    const double K = stepsPerModelStep;
    for (int i = 1; i <= subbasinCount; ++i) {
        const int o = targets.order[i];
        // The first entry not above 0 ends the list of tributaries.
        if (o <= 0) break;
        const double fo = records[o].areaFraction;
        double a = 0.0;
        // Only a negative routed flow yields water in the second case: -0.5 mm with K = 4, share
        // 0.2 and fraction 0.1 gives 4 mm.
        if (routedIsTarget[o])
            a = records[o].count;
        else if (fo > 0.0 && -routedFlow0[o] * K * areaShare[o] / fo > 0.0)
            a = -routedFlow0[o] * K * areaShare[o] / fo;
        // A cycle in the links would never end: at most nSub steps down.
        int d = targets.downstream[o];
        for (int guard = 0; d > 0 && d <= subbasinCount && guard < subbasinCount; ++guard, d = targets.downstream[d]) {
            const double fd = records[d].areaFraction;
            // The amount is not reduced on the way down: 4 mm over a fraction of 0.1 adds 1 mm to
            // each downstream subbasin with a fraction of 0.4.
            if (fd > 0.0) maxIrrigation0[d] += a * fo / fd;
        }
    }
}

namespace {
// Only the water is a sum over the sub-steps; tracer values are
// concentrations and stay as they are.
void setFlowsAndDischarge(ReinfiltrationRecord& record, const double* routedFlow, int tracerCount, double factor,
                          double dt, double velocity) {
    record.channelFlow[0] = factor * routedFlow[0];
    // Stops at value 9, because value 10 of the record is the discharge.
    for (int t = 1; t <= tracerCount && t < 10; ++t) record.channelFlow[t] = routedFlow[t];
    // Uses the flow of one routing step without the factor, since dt is the length of one step.
    record.discharge = mmToDischarge(routedFlow[0], record.channelArea, dt);
    record.flowVelocity = velocity;
    record.reinfiltration = 0.0;
    record.reinfiltrationMean = 0.0;
}
}  // namespace

void fillReinfiltrationRecord(ReinfiltrationRecord& record, const double* routedFlow, int tracerCount, double area,
                              double dt, double velocity, int descriptionNumber, int channelNumber) {
    record.routingDescription = descriptionNumber;
    record.channelNumber = channelNumber;
    // The area has to be stored before the call below, which reads it from the record to form the
    // discharge.
    record.channelArea = area;
    setFlowsAndDischarge(record, routedFlow, tracerCount, 1.0, dt, velocity);
}

void refreshReinfiltrationRecord(ReinfiltrationRecord& record, const double* routedFlow, int tracerCount,
                                 double dt, double velocity, int subStepCount) {
    setFlowsAndDischarge(record, routedFlow, tracerCount, subStepCount, dt, velocity);
}
