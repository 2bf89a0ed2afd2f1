// Grids that change during the run without a sub-model: standard grids
// re-read from date-stamped files once per period (and, unless persistent,
// returned to their start values some steps later), and the soil storage
// grids derived from the soil table.
#pragma once

#include <functional>

#include "base/modelobject.h"

// What a re-read land-use grid needs to keep the land-use layer grids in
// step with it.
struct PeriodicLanduse {
    // Layer grids by layer (element 0 set when they exist); not owned.
    double*** layerGrids = nullptr;
    // Grid-table position of the land-use grid; 0: the grid named "landuse".
    // A single land-use layer renames that grid to "landuse1", so the name
    // alone does not find it.
    int position = 0;
    // Replaces the re-read user codes of the grid at the position by table
    // positions, as at start-up (collective), with or without a multilayer
    // table. Unset: the file must hold positions already.
    std::function<void(int position)> replaceCodes;
};

// Once per step with the step's date (minute and step length are not used):
// counts the periods of every periodic grid at positions 3..configGridCount
// + 2, re-reads a grid from "<file>_YYYYMMDDHH" when its period and step are
// due, and resets a non-persistent grid to its start values k steps after
// the re-read. Collective: every instance calls it every step.
void updatePeriodicGrids(modelobject& mo, int configGridCount, const PeriodicLanduse& landuse, int minute,
                         int hour, int day, int month, int year, int stepMinutes);

// The three soil storage grids the configuration keeps.
struct SoilStorageGrids {
    double** availableSoilMoisture = nullptr;
    int availableSoilMoisturePosition = 0;
    double** hydraulicConductivity = nullptr;
    int hydraulicConductivityPosition = 0;
    double** fillablePorosity = nullptr;
    int fillablePorosityPosition = 0;
};

// With a grid "soil_types" (holding soil-table positions): takes or makes
// "available_soil_moisture" (field capacity x layer-1 root depth x 10, from
// "root_depth1"), "hydraulic_conductivity" and "fillable_porosity" (x 0.01),
// each made one written once under "<soil file stem>.intern.<suffix>".
// Raises configGridCount by each grid made. Failures are thrown (12 when the
// grid table is full, 17 without "root_depth1").
void makeSoilStorageGrids(modelobject& mo, int& configGridCount, SoilStorageGrids& out);
