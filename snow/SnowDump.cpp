/*
 * Builds the name and the byte content of a cell's dump in memory and leaves writing the file to
 * the caller. The values are appended one by one rather than as a whole struct, so no padding gets
 * in, and their order here is the format: a reader has to follow the same sequence and the same
 * conditions.
 */
#include "snow/SnowDump.h"

#include <cstdint>
#include <cstdio>

namespace snowdump {

std::string fileName(int rank, int solidLayer, int liquidLayer, int row, int col, int year, int month, int day,
                     int hour) {
    std::string name = "MPI_" + std::to_string(rank) + "_";
    if (solidLayer > 0) name += "swes(" + std::to_string(solidLayer) + ")_";
    if (liquidLayer > 0) name += "swel(" + std::to_string(liquidLayer) + ")_";
    // Four ints of at most 11 characters each plus the terminator need 45 bytes, so the buffer
    // holds even out-of-range dates.
    char date[48];
    std::snprintf(date, sizeof date, "%d%02d%02d%02d", year, month, day, hour);
    return name + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_" + date + ".dmp";
}

std::string image(const Cell& x) {
    std::string bytes;
    auto put = [&](double v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto putLevels = [&](const double* levels, int top) {
        // The top level is included, so each array must hold top + 1 values; the land use values
        // below stop one short of their count.
        for (int k = 0; k <= top; ++k) put(levels[k]);
    };
    for (const double* stack : {x.packSolid, x.packLiquid, x.packThickness, x.packDensity})
        putLevels(stack, x.layers);
    put(x.packUpper);
    for (double v : {x.evaporation, x.solid, x.liquid, x.total, x.temperature, x.albedo}) put(v);
    for (int k = 0; k < x.landuseLayers; ++k) put(x.landuse[k]);
    put(x.elevation);
    put(x.precipitation);
    if (x.glacierGrid) put(x.glacierValue);
    if (x.glacierPart) {
        for (double v : {x.glacierSolid, x.glacierLiquid, x.glacierSublimation}) put(v);
        if (x.energyBalance)
            for (double v : {x.glacierSnowTemp, x.glacierSurfaceTemp, x.glacierBalance}) put(v);
    }
    if (x.energyBalance)
        for (double v : {x.snowTemp, x.surfaceTemp, x.balance, x.humidity, x.cloudiness, x.radiation}) put(v);
    if (x.firnLevels > 0) putLevels(x.firn, x.firnLevels);
    if (x.lake) {
        put(x.lakeCode);
        put(x.ponding);
    }
    if (x.wind) put(x.windSpeed);
    if (x.radiationCorrection) put(x.radiationFactor);
    for (int v : {x.minute, x.hour, x.day, x.month, x.year}) {
        // Fixes the width at 4 bytes whatever the size of int, which makes the date 20 bytes.
        const int32_t i = v;
        bytes.append(reinterpret_cast<const char*>(&i), sizeof i);
    }
    return bytes;
}

}  // namespace snowdump
