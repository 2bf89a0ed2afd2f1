// Correction of precipitation for wind and for rain or snow. Every value P
// becomes P * f with f = a + b * W (wind speed W), one pair (a, b) for snow
// when the temperature is at or below a threshold and one for rain. The
// correction works either on the station values before the interpolation
// (refitting the elevation regression of the precipitation interpolator) or
// on the precipitation grid after the interpolation; construction decides.
#pragma once

#include <functional>
#include <vector>

#include "base/modelobject.h"
#include "meteo/ElevationRegression.h"

class meteointerpol;

// The two coefficient pairs and the threshold that chooses between them.
struct PrecipitationFactors {
    double thresholdTemperature = 0.0;
    double rainConstant = 0.0;
    double rainSlope = 0.0;
    double snowConstant = 0.0;
    double snowSlope = 0.0;

    // Snow at or below the threshold; a NaN temperature counts as rain.
    double factor(double temperature, double wind) const {
        return thresholdTemperature >= temperature ? snowConstant + snowSlope * wind
                                                   : rainConstant + rainSlope * wind;
    }
};

// Refits the lines of r through corrected samples (a_k + b_k z) * factorAt(z)
// over the elevation bands up to maxElevation and joins them again. The
// lower break is kept; a1 below -nodataLimit (missing regression) leaves r
// as it is. Never produces NaN from a zero denominator: a band whose samples
// cannot fix a slope keeps its slope, and breaks that coincide are not
// joined.
void refitCorrectedRegression(RegressionRecord& r, double nodataLimit, double maxElevation,
                              const std::function<double(double)>& factorAt);

class precicorrclass : public modelobject {
public:
    // Reads "[precipitation_correction]" (six values) and decides where the
    // correction works. On failure *errorCode holds the code, which is
    // thrown as well.
    precicorrclass(int* errorCode, DiagStream* diag, std::vector<meteointerpol*>* interpolators,
                   char** meteoNames, const char* controlFileName, int meteoCount, int regionCount,
                   GridTableEntry* gridTable, ColumnRange* columnRanges, const GridGeometry& geometry,
                   LanduseTableEntry* landuseTable, MultilayerLanduseEntry* multilayerTable,
                   char writeAscii, char writeDouble, char writeNetcdf, char* inputDir,
                   char* outputDir, int* cellsPerInstance, HaloList* haloSendList,
                   HaloList* haloReceiveList, int hruMode, bool routingOnly, HruList* hruRecords);

    void releaseAll() override;
    // Station level: corrects the station values of the current record of
    // the precipitation interpolator and refits its regression.
    virtual void prepareCorrection();
    // Grid level: corrects the own cells of the precipitation grid.
    virtual void correctPrecipitation();
    virtual void setMaxElevation(double elevation);

    int correctionSwitch = 1;
    std::vector<meteointerpol*>* interpolators = nullptr;  // interpolator i at [i - 1]
    int interpolatorCount = 0;
    double thresholdTemperature = 0.0;
    double rainSlope = 0.0;
    double snowSlope = 0.0;
    double rainConstant = 0.0;
    double snowConstant = 0.0;
    // Of the precipitation interpolator's station file 1 (not owned).
    const double* stationElevations = nullptr;
    const double* stationX = nullptr;
    const double* stationY = nullptr;
    int interpolationMethod = 0;
    int stationCount = 0;
    RegressionRecord regressionCopy;
    double maxElevation = 0.0;
    double* stationTemperatures = nullptr;  // 1..stationCount, owned
    double* stationWinds = nullptr;
    std::vector<double> pointWork;  // work array of the point interpolations, kept between steps
    double* stationValues = nullptr;        // not owned, corrected in place
    int precipitationIndex = 0;
    int temperatureIndex = -1;
    int windIndex = -1;
    double** temperatureGrid = nullptr;
    double** windGrid = nullptr;
    double** precipitationGrid = nullptr;
    int noWind = 0;
    int noTemperature = 0;
    unsigned char correctAfterInterpolation = 0;
    unsigned char routingOnly = 0;

    PrecipitationFactors factors() const {
        return PrecipitationFactors{thresholdTemperature, rainConstant, rainSlope, snowConstant,
                                    snowSlope};
    }

private:
    void construct(char** meteoNames);
    void readSection();
    // Interpolator at 1-based position i, or null.
    meteointerpol* interpolatorAt(int i) const;
    // The 1-based position of the interpolation named name, else -1 (and
    // whether a grid of that name exists in the grid table).
    int findInput(char** meteoNames, const char* name, bool& gridOnly);
    double nodataLimitOf(int index) const;
};
