// Names of the grids that several sub-models look up in the shared grid
// table. A reader spelling one of them differently finds nothing (or the
// wrong grid), so the modules take them from here. The start-up stages in
// config/ that register some of them lie below this layer and keep their
// own spelling of the same text.
#pragma once

namespace gridname {

constexpr const char* MPI_REGIONS = "MPIRegions";  // instance of every cell with data
constexpr const char* MPI_HELPER = "MPIHelper";    // run lists per row
constexpr const char* GLACIERIZED_CELLS = "GlacierizedCells";
constexpr const char* GLACIER_CODES = "GlacierCodes";
constexpr const char* LAKE_CODES = "lake_codes";
constexpr const char* PONDING_STORAGE = "ponding_storage";
constexpr const char* HRU = "HydrologicResponseUnits";
constexpr const char* MASTER_HRU = "MasterHydrologicResponseUnits";
constexpr const char* SILTING_UP_SURFACE_STORAGE = "SurfStorSiltingUp";

}  // namespace gridname
