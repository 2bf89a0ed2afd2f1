// Runoff concentration of a subbasin: every cell adds its runoff to the
// flow-time zone of its travel time to the outlet; each model step the queue
// moves one zone towards the outlet, zone 1 is released and passes a linear
// storage.
//
// - zone of a cell: z = ceil(t / 60 / dt), t the travel time (s), dt the
//   model step (min); travel times <= 0 or nodata go to zone 1;
// - shares: rel(m) = n(m) / sum of n over zones 1..Z;
// - released runoff: Q = sx / RelCellSum of zone 1 (mm per step), 0 without
//   counted area;
// - linear storage with recession constant k (min):
//   f = exp(-dt / k), Q_out = f * Q_out,prev + (1 - f) * Q; f = 0 when the
//   surface routing takes over the concentration;
// - concentrations (tracers) mix flow-weighted through the same storage.
#pragma once

#include <cstddef>

namespace flowtime {

// The five doubles of one zone, in the order the storage file keeps them.
struct FlowTimeZoneRecord {
    double n = 0.0;           // sum of the weights of the contributions
    double sx = 0.0;          // runoff sum (tracer amount for tracers)
    double zonenwert = 0.0;   // zone number
    double rel = 0.0;         // the zone's share of the subbasin's cells
    double RelCellSum = 0.0;  // sum of the relative cell areas of the contributions
};

// Zone number of a travel time (s) with the model step dt (min). Returns 1
// and sets `remapped` for a travel time <= 0, non-finite or equal to nodata.
int flowTimeZoneOf(double travelSeconds, double stepMinutes, double nodata, bool& remapped);

// Reduction of record arrays across instances: counts and areas are summed,
// the runoff sum is cleared, zone number and share stay.
void sumFlowTimeRecords(const FlowTimeZoneRecord* in, FlowTimeZoneRecord* inout, std::size_t count);

// Outcome of setting the zone shares of a subbasin.
enum class ZoneShareStatus { Ok, NoCells, FirstZoneEmpty };

// Sets `zonenwert` and `rel` of zones 1..maxzeit from the counts of
// `counts` (records 0..maxzeit) into `target`; `counts` and `target` may be
// the same array.
ZoneShareStatus setZoneShares(const FlowTimeZoneRecord* counts, int maxzeit, FlowTimeZoneRecord* target);

// Prefill of a freshly built table (records 0..maxzeit) so that, while the
// queue fills, released runoff is divided by the area of the whole subbasin:
// zone m holds subSteps x the relative area of zones m..maxzeit. Only one
// instance keeps the prefill (`keep`); the others clear it, since the zone
// records are summed over the instances at each step end.
void prefillCumulative(FlowTimeZoneRecord* records, int maxzeit, int subSteps, bool keep);

// Moves every zone one place towards the outlet: `n`, `sx` and `RelCellSum`
// of zone z go to z - 1 for z = 2..maxzeit; zone maxzeit is cleared.
void shiftFlowTimeZones(FlowTimeZoneRecord* records, int maxzeit);

// Runoff released from zone 1 (sx / RelCellSum), 0 when no area was counted.
double releasedRunoff(const FlowTimeZoneRecord& zoneOne);

// Decay factor of the linear storage over one step (0 when the surface
// routing is active or the constant is not positive: all passes at once).
double storageDecay(double stepMinutes, double recessionMinutes, bool surfaceRoutingActive);

// One step of a linear storage: returns the new outflow.
double linearStorageStep(double inflow, double previousOutflow, double decay);

// Concentration of the storage outflow after one step: the previous outflow
// with its concentration and the new inflow with its own mixed by volume;
// 0 when the new outflow is not positive.
double linearStorageConcentration(double inflow, double inflowConc, double previousOutflow,
                                  double previousConc, double decay);

}  // namespace flowtime

namespace flowtime {

// Whether a value read from a storage file differs from the control value:
// a stored 0 matches only 0, otherwise the relative difference to the
// stored value must not exceed 1e-5.
bool storedValueDiffers(double stored, double control);

// Maps the zone records of a run with another time step onto the current
// zones. w = stored step / current step; stored records 1..storedZones,
// current records 0..currentZones (their `zonenwert` and `rel` stay).
// A longer current step (w < 1) merges stored zone l into zone
// ceil(l w - 1e-4), clamped to the table; a shorter one (w > 1) spreads
// stored zone l over floor(w) zones in proportion to their counts, the last
// stored zone taking all remaining zones, so that no stored runoff is lost.
void remapFlowTimeZones(const FlowTimeZoneRecord* storedQD, const FlowTimeZoneRecord* storedQI, int storedZones,
                        double w, FlowTimeZoneRecord* qd, FlowTimeZoneRecord* qi, int currentZones);

}  // namespace flowtime
