/*
 * Applies the correction factor in each step, at one of two levels. prepareCorrection works before
 * the interpolation: it multiplies the station values in place and refits the regression record,
 * so the precipitation interpolator then works with corrected data. correctPrecipitation works
 * after it and multiplies the cells of the finished grid. Both change their data in place, so each
 * record or grid may pass through only once, and only one of the levels may be applied to a step.
 * Missing precipitation stays as it is, while a missing temperature counts as rain and a missing
 * wind speed as 0.
 */
#include <algorithm>
#include <vector>

#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "meteo/Meteoint.h"
#include "meteo/precicorr.h"

namespace {

// Clears the equal-values mark of a station record whose valid values the
// correction made unequal: the interpolation would otherwise spread the
// first station's corrected value over the whole grid.
void clearStaleEqualMark(StationSeriesFile& f, double nodataLimit) {
    // The mark is only ever cleared here, never set. Two stations with 2.0 and the factors 1.1 and
    // 1.3 end up at 2.2 and 2.6, which makes it stale.
    if (!f.allValuesEqual) return;
    bool haveFirst = false;
    double first = 0.0;
    for (int i = 1; i <= f.stationCount; ++i) {
        const double v = f.stationValues[i];
        // Missing values were not corrected and must not count as a difference.
        if (v < -nodataLimit) continue;
        if (!haveFirst) {
            first = v;
            haveFirst = true;
        } else if (v != first) {
            f.allValuesEqual = 0;
            return;
        }
    }
}

}  // namespace

void precicorrclass::prepareCorrection() {
    // Does nothing when construction chose the grid level; the station arrays are then not
    // allocated.
    if (correctionSwitch == 0 || correctAfterInterpolation) return;
    meteointerpol* precipitation = interpolatorAt(precipitationIndex);
    meteointerpol* temperature = noTemperature ? nullptr : interpolatorAt(temperatureIndex);
    meteointerpol* wind = noWind ? nullptr : interpolatorAt(windIndex);
    if (!precipitation) return;

    int largest = precipitation->stationFiles[0].stationCount;
    for (const meteointerpol* m : {temperature, wind})
        if (m) largest = std::max(largest, m->stationFiles[0].stationCount);
    // Kept between steps; only grown.
    if (pointWork.size() < static_cast<size_t>(largest) + 1) pointWork.resize(static_cast<size_t>(largest) + 1, 0.0);
    std::vector<double>& work = pointWork;

    const PrecipitationFactors f = factors();
    // One degree above the threshold always selects the rain coefficients: with a threshold of 0.5
    // this is 1.5, and 0.5 >= 1.5 is false.
    const double rainTemperature = thresholdTemperature + 1.0;
    auto temperatureAt = [&](double x, double y, double z) {
        if (!temperature) return rainTemperature;
        const double t = temperature->interpolateAtPoint(x, y, z, work.data());
        return t < -temperature->nodataLimit ? rainTemperature : t;
    };
    auto windAt = [&](double x, double y, double z) {
        if (!wind) return 0.0;
        const double w = wind->interpolateAtPoint(x, y, z, work.data());
        return w < -wind->nodataLimit ? 0.0 : w;
    };

    const double limitP = precipitation->nodataLimit;
    const int method = interpolationMethod;
    // Methods that use only a regression have no station values to correct; their whole correction
    // is the refit below. The combined methods pass through both blocks.
    if (method != methodRegressionFile && method != methodElevationRegression) {
        for (int i = 1; i <= stationCount; ++i) {
            if (!noTemperature) stationTemperatures[i] = temperatureAt(stationX[i], stationY[i], stationElevations[i]);
            if (!noWind) stationWinds[i] = windAt(stationX[i], stationY[i], stationElevations[i]);
            if (stationValues[i] < -limitP) continue;
            const double t = noTemperature ? rainTemperature : stationTemperatures[i];
            // With a constant of 1.05, a slope of 0.02 and a wind speed of 5 the factor is 1.15,
            // so a value of 10 becomes 11.5.
            stationValues[i] *= f.factor(t, stationWinds[i]);
        }
        // Only after the loop, when every station holds its corrected value, can the values be
        // compared.
        clearStaleEqualMark(precipitation->stationFiles[0], limitP);
    }

    if (method == methodRegressionFile || method == methodIdwAndRegressionFile ||
        method == methodElevationRegression || method == methodElevationRegressionAndIdw) {
        RegressionRecord* record = precipitation->regressionRecord();
        if (record) {
            const double nodata = geometry.nodata;
            regressionCopy = *record;
            // A sample on a regression line has an elevation but no position, so nodata is passed
            // for x and y and the factor depends on the elevation alone.
            refitCorrectedRegression(regressionCopy, limitP, maxElevation, [&](double z) {
                return f.factor(temperatureAt(nodata, nodata, z), windAt(nodata, nodata, z));
            });
            // The lower break stays as the interpolator has it.
            const double lowerBreak = record->lowerBreak;
            *record = regressionCopy;
            record->lowerBreak = lowerBreak;
        }
    }
}

void precicorrclass::correctPrecipitation() {
    // correctAfterInterpolation is not tested here. The caller must use this method only when the
    // station level did nothing, or the factor is applied twice.
    if (correctionSwitch == 0) return;
    // Looked up on the first call and kept for later steps.
    if (!mpiRegions) {
        int index = findGrid(gridname::MPI_REGIONS, true);
        if (index == 0) index = getGridIndex(gridname::MPI_REGIONS);
        mpiRegions = gridTable[index].data;
    }
    const double limitP = nodataLimitOf(precipitationIndex);
    const PrecipitationFactors f = factors();
    const bool withTemperature = noTemperature == 0 && temperatureGrid;
    // A missing temperature counts as rain and a missing wind speed as 0, as
    // for the station values: missing is the grid nodata value, or below
    // -N of the interpolator that made the grid.
    const meteointerpol* tSource = interpolatorAt(temperatureIndex);
    const meteointerpol* wSource = interpolatorAt(windIndex);
    // Without an interpolator the limit follows from the grid's nodata value, by the same rule as
    // in nodataLimitOf.
    const double limitT = tSource ? tSource->nodataLimit : -geometry.nodata - 1.0;
    const double limitW = wSource ? wSource->nodataLimit : -geometry.nodata - 1.0;
    const double nodata = geometry.nodata;
    const double rainTemperature = thresholdTemperature + 1.0;
    double** p = precipitationGrid;
    double** t = temperatureGrid;
    double** w = windGrid;

    forEachOwnCell(ownCellsOf(*this), [&](int r, int c) {
        const double v = p[r][c];
        if (v < -limitP) return;
        double wind = 0.0;
        if (w) {
            wind = w[r][c];
            // The comparison with nodata also catches cells that the interpolator's own limit
            // would let pass.
            if (wind == nodata || wind < -limitW) wind = 0.0;
        }
        double temp = rainTemperature;
        if (withTemperature) {
            temp = t[r][c];
            if (temp == nodata || temp < -limitT) temp = rainTemperature;
        }
        p[r][c] = v * f.factor(temp, wind);
    });
}
