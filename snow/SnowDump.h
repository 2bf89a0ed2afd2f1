// The dump file of a cell whose layered snow pack is out of order: its
// name and its bytes. Doubles in native order, the date as five 4-byte
// integers at the end. Each group of values is present only where the run
// has what it holds (the glacier grid, the glacier's own snow, the energy
// balance, the firn, the lake, the wind, the radiation correction), so a
// reader knows the layout from the run's settings.
#pragma once

#include <string>

namespace snowdump {

struct Cell {
    // The layered pack: levels 0..layers of each stack, and its upper index.
    int layers = 0;
    const double* packSolid = nullptr;
    const double* packLiquid = nullptr;
    const double* packThickness = nullptr;
    const double* packDensity = nullptr;
    double packUpper = 0.0;
    // The cell's snow.
    double evaporation = 0.0, solid = 0.0, liquid = 0.0, total = 0.0, temperature = 0.0, albedo = 0.0;
    int landuseLayers = 0;
    const double* landuse = nullptr;  // one value per vegetation layer
    double elevation = 0.0, precipitation = 0.0;
    // Glaciers: the glacier grid's value (1 = ice, 2 = firn, or the
    // glacierized share), the snow on the glacierized part.
    bool glacierGrid = false;
    double glacierValue = 0.0;
    bool glacierPart = false;
    double glacierSolid = 0.0, glacierLiquid = 0.0, glacierSublimation = 0.0;
    // The energy-balance methods: temperatures (K) and balance of the
    // glacierized part and of the cell, and the cell's weather.
    bool energyBalance = false;
    double glacierSnowTemp = 0.0, glacierSurfaceTemp = 0.0, glacierBalance = 0.0;
    double snowTemp = 0.0, surfaceTemp = 0.0, balance = 0.0, humidity = 0.0, cloudiness = 0.0, radiation = 0.0;
    // Dynamic glaciers: firn levels 0..firnLevels (0 levels: none written).
    int firnLevels = 0;
    const double* firn = nullptr;
    bool lake = false;
    double lakeCode = 0.0, ponding = 0.0;
    bool wind = false;
    double windSpeed = 0.0;
    bool radiationCorrection = false;
    double radiationFactor = 0.0;
    int minute = 0, hour = 0, day = 0, month = 0, year = 0;
};

// "MPI_<rank>_[swes(l)_][swel(l)_]dump_row_<r>_col_<c>_<year><MM><DD><HH>.dmp";
// a layer index of 0 leaves its part out.
std::string fileName(int rank, int solidLayer, int liquidLayer, int row, int col, int year, int month, int day,
                     int hour);

// The file's bytes.
std::string image(const Cell& cell);

}  // namespace snowdump
