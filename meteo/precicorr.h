// Correction of precipitation for wind and for rain or snow. Construction and
// the per-step operations as the driver calls them.
#pragma once

#include <vector>

#include "base/modelobject.h"

class meteointerpol;

class precicorrclass : public modelobject {
public:
    // Reads "[precipitation_correction]" (six values).
    precicorrclass(int* errorCode, DiagStream* diag, std::vector<meteointerpol*>* interpolators,
                   char** meteoNames, const char* controlFileName, int meteoCount, int regionCount,
                   GridTableEntry* gridTable, ColumnRange* columnRanges, const GridGeometry& geometry,
                   LanduseTableEntry* landuseTable, MultilayerLanduseEntry* multilayerTable,
                   char writeAscii, char writeDouble, char writeNetcdf, char* inputDir,
                   char* outputDir, int* cellsPerInstance, HaloList* haloSendList,
                   HaloList* haloReceiveList, int hruMode, bool routingOnly, HruList* hruRecords);

    virtual void prepareCorrection();
    virtual void correctPrecipitation();
    virtual void setMaxElevation(double elevation);

    int correctionSwitch = 0;
    double thresholdTemperature = 0.0;
    double rainConstant = 0.0;
    double rainSlope = 0.0;
    double snowConstant = 0.0;
    double snowSlope = 0.0;
    double maxElevation = 0.0;
    unsigned char correctAfterInterpolation = 0;
};
