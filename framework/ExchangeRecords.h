// Records that sub-models hand each other through the driver's wiring: the
// soil model's per-subbasin river records and the routing's topology and
// area tables, which irrigation reads and lowers.
#pragma once

#include <cstdint>
#include <cstring>

// One record per subbasin position: what the channel routing tells the
// soil model about its river and what the river cells take from it.
// Irrigation reads and lowers the channel water. The layout is also the MPI
// message layout (soil/Reinfiltration.h), so its byte offsets are fixed: 15
// doubles (values 0..14) and two 32-bit integers.
struct ReinfiltrationRecord {
    double channelFlow[10] = {0};   // 0: mm over channelArea per model step; 1..9 per tracer
    double discharge = 0.0;         // 10: m^3/s
    double flowVelocity = 0.0;      // 11: m/s
    double channelArea = 0.0;       // 12: km^2
    double reinfiltration = 0.0;    // 13: m^3/s taken in the sub-step; after the reduce the step's mean
    double reinfiltrationMean = 0.0;  // 14: running mean of value 13 over the sub-steps
    std::int32_t routingDescription = 0;  // 1-based; 0: no routed channel
    std::int32_t channelNumber = 0;
};
static_assert(sizeof(ReinfiltrationRecord) == 128, "the record is the 128-byte message layout");

inline int32_t routingDescriptionFlag(const ReinfiltrationRecord& r) { return r.routingDescription; }

// Subbasins in routing order (ended by 0), the subbasin each drains into,
// and the routing description whose outlet each is.
struct RoutingTargetTable {
    int* order = nullptr;
    int* downstream = nullptr;
    int* description = nullptr;
};

// Area fraction (index 0: total area in km²) and a factor per subbasin.
struct AreaFactorTable {
    double* areaFraction = nullptr;
    double* factor = nullptr;
};
