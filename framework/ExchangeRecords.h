// Records that sub-models hand each other through the driver's wiring: the
// soil model's per-subbasin river records and the routing's topology and
// area tables, which irrigation reads and lowers.
#pragma once

#include <cstdint>
#include <cstring>

// River water that re-infiltrates, per subbasin (values counted from 0):
// value 0 the channel water in mm per step, value 10 the discharge in m³/s,
// value 12 the channel's area in km²; the first half of value 15 holds the
// 32-bit routing-description flag.
struct ReinfiltrationRecord {
    double values[16] = {0};
};

inline int32_t routingDescriptionFlag(const ReinfiltrationRecord& r) {
    int32_t flag = 0;
    std::memcpy(&flag, &r.values[15], sizeof flag);
    return flag;
}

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
