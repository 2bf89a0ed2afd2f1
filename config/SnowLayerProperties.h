// The layer properties of the layered snow pack: snow types in the layout of
// soil types. Entry 0 is a header (its code holds the number of snow types T,
// its layer count the number of snow layers n); entries 1..T hold one snow
// type each, all with n layers, layer 1 the top of the pack. Thicknesses in
// m, dry densities in kg/m3.
#pragma once

#include <vector>

#include "config/SoilTable.h"

struct SnowLayerProperties {
    std::vector<SoilTypeEntry> types;

    int typeCount() const { return types.empty() ? 0 : types[0].getCode(); }
    int layerCount() const { return types.empty() ? 0 : types[0].getLayerCount(); }
    // Snow type 1, the one every operation on the pack reads.
    const SoilTypeEntry& first() const { return types[1]; }
};
