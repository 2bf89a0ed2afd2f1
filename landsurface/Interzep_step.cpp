// The interception step: per own cell the canopy snow (methods 21 and
// above), then the bucket of each vegetation layer, then the glacier share;
// serial on the main thread, in row order, as the statistics are added.
#include <algorithm>
#include <cmath>

#include "config/LanduseTable.h"
#include "config/tracer_ini_class.h"
#include "statistics/zonalstatistic.h"
#include "framework/CellLoop.h"
#include "landsurface/CanopySnow.h"
#include "landsurface/GridStack.h"
#include "landsurface/InterceptionKernels.h"
#include "landsurface/Interzep.h"

namespace {
// A negative fraction, such as a negative nodata mark, counts as no glacier.
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
}  // namespace

// The land use grid holds positions in the land use table, counted from 1. Without a table, or
// with a position below 1, the kernel gets -1 in place of a table value, along with the leaf area
// and the maximum thickness.
double interzeptionsmodellklasse::capacityOf(int layer, int r, int c) const {
    const int position = static_cast<int>(landuse[layer][r][c]);
    const double cap = (landuseTable && position >= 1) ? landuseTable[position].getIntercepCap() : -1.0;
    return icpt::capacity(cap, lai[layer][r][c], maximumThickness);
}

// Adds the present air temperatures to the stack whose mean per cell canopyStep uses. The values
// are copied cell by cell, so the stack keeps them when the input grid moves on to the next step.
void interzeptionsmodellklasse::pushTemperature() {
    const ModelDate& d = currentDate;
    // The minute is left out of the comparison, so the stack gets one grid per hour at most: with
    // steps of 30 minutes, 10:00 is pushed and 10:30 is not. The -1 values lastStep starts with
    // let the first step through.
    if (d.hour == lastStep.hour && d.day == lastStep.day && d.month == lastStep.month && d.year == lastStep.year)
        return;
    double** grid = temperatureStack->newGrid();
    forEachOwnCellInOrder(ownCellsOf(*this), [&](int r, int c) { grid[r][c] = airTemperature[r][c]; });
    temperatureStack->pushGrid(grid);
}

// Statistics are reset, filled cell by cell, then reduced and the grids written. Within a cell the
// canopy snow comes first because it decides how much liquid water the buckets are offered, and
// the glacier share comes last because it mixes into the cell's throughfall.
void interzeptionsmodellklasse::runTimeStep(int minute, int hour, int day, int month, int year) {
    if (!flowControl) return;
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
    for (int k = 0; k <= layers; ++k) {
        evaporationStat[k]->reset();
        storageStat[k]->reset();
        throughfallStat[k]->reset();
    }
    for (int t = 1; t <= tracerCount; ++t)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->resetZones();
    if (canopySnow) {
        // This has to come before the cells: canopyStep takes the mean over the stack, which
        // includes the present step and so holds at least one grid on a cold start.
        pushTemperature();
        for (int g : {LOAD, AGE, ALBEDO, SUBLIMATION, UNLOAD_SOLID, UNLOAD_LIQUID, TEMPERATURE, HUMIDITY, RADIATION,
                      WIND, ENERGY_BALANCE, CANOPY_TEMPERATURE, CANOPY_TEMPERATURE_OLD, DUMMY})
            canopyStat[g].reset();
    }

    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const double g = glacier ? clamp01(glacier[r][c]) : 0.0;
        // The free share 1 - g and the ice share g enter the statistics separately. With g = 0.25
        // the buckets' values are added with weight 0.75 and glacierPart adds zeros with weight
        // 0.25. A cell wholly under ice skips the buckets and the canopy.
        if (g < 1.0) {
            double input = waterInput[r][c];
            if (canopySnow) input = canopyStep(r, c, input, 1.0 - g);
            if (layers == 1)
                singleLayer(r, c, input, 1.0 - g);
            else
                multiLayer(r, c, input, 1.0 - g);
            evaporationStat[0]->add(*this, r, c, evaporation[0].data[r][c], 1.0 - g);
            storageStat[0]->add(*this, r, c, storage[0].data[r][c], 1.0 - g);
            throughfallStat[0]->add(*this, r, c, throughfall[0].data[r][c], 1.0 - g);
        }
        // The statistics of index 0 are added before this call, since glacierPart overwrites
        // throughfall[0] with the mean of both shares.
        if (g > 0.0) glacierPart(r, c, g);
    });

    const ModelDate d = currentDate;
    if (canopySnow) {
        for (int gr : {TEMPERATURE, HUMIDITY, RADIATION, WIND, AGE, ALBEDO, LOAD, SUBLIMATION, UNLOAD_SOLID,
                       UNLOAD_LIQUID, ENERGY_BALANCE, CANOPY_TEMPERATURE, CANOPY_TEMPERATURE_OLD, DUMMY})
            if (canopy[gr].data) writeGridOutput(canopy[gr].index, 1, false);
        for (int gr : {TEMPERATURE, HUMIDITY, RADIATION, WIND, LOAD, AGE, ALBEDO, SUBLIMATION, UNLOAD_SOLID,
                       UNLOAD_LIQUID, ENERGY_BALANCE, CANOPY_TEMPERATURE, CANOPY_TEMPERATURE_OLD, DUMMY})
            canopyStat[gr].reduce(d);
    }
    for (int k = 0; k <= layers; ++k) {
        evaporationStat[k]->reduce(d);
        storageStat[k]->reduce(d);
        throughfallStat[k]->reduce(d);
        writeGridOutput(throughfall[k].index, 1, false);
        writeGridOutput(evaporation[k].index, 1, false);
        writeGridOutput(storage[k].index, 1, false);
    }
    for (int t = 1; t <= tracerCount; ++t) {
        TracerRecord& rec = tracerRecords[t];
        if (rec.statistic) rec.statistic->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
        writeGridOutput(rec.storageGridIndex, 1, false);
    }
    // Set only at the end, so that pushTemperature still compares with the step before.
    lastStep = d;
}

// Repeats the water balance of the bucket for the tracers, so it has to run before icpt::fill
// changes the storage. With 10 mm of input, coverage 0.8, capacity 2 and 1 mm stored, 2 mm pass
// uncovered, filled is 9, 7 mm overflow and the throughfall is 9 mm.
void interzeptionsmodellklasse::tracersFill(int r, int c, double input, double coverage, double cap,
                                            double storageBefore) {
    const double uncovered = (1.0 - coverage) * input;
    const double filled = storageBefore + input * coverage;
    const double overflow = filled > cap ? filled - cap : 0.0;
    const double throughfallWater = uncovered + overflow;
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerInfo& info = tracerTable[t];
        double& a = tracerRecords[t].storageGrid[r][c];
        double& f = tracerRecords[t].fluxGrid[r][c];
        const double cin = tracerInput[t] ? tracerInput[t][r][c] : 0.0;
        // Decay comes before the new input is added, so it acts only on what was held from earlier
        // steps.
        if (info.radioactive == 1) a *= tracerDecay[t];
        if (info.evaporating == 0) {
            // Amount (concentration x mm) held with the storage.
            f = uncovered * cin;
            a += cin * coverage * input;
            if (overflow > 0.0) {
                // Overflow takes its share of the amount, but no more than max_conc allows; the
                // rest stays in the storage. In the example above, with a = 0 before and cin = 1,
                // a becomes 8 and the share is 7/9 of it, 6.22. A max_conc of 0.5 limits this to
                // 3.5, leaving 4.5 held.
                const double share = filled > 0.0 ? overflow / filled * a : 0.0;
                const double m = std::min(share, overflow * info.max_conc);
                a -= m;
                f += m;
            }
            // Up to here f was an amount; the division makes it the concentration of the
            // throughfall. In the example that is (2 + 3.5) / 9 = 0.61. Without throughfall it is
            // set to 0.
            f = throughfallWater > 0.0 ? f / throughfallWater : 0.0;
        } else {
            // Concentration of the stored water.
            f = cin;
            // The stored water is mixed with the intercepted input first. Overflow leaves with
            // that new concentration, so a stays valid for what remains, and only f has to be
            // mixed again with the uncovered water.
            a = mixConcentrations(a, cin, storageBefore, input * coverage);
            if (overflow > 0.0) f = mixConcentrations(a, f, overflow, uncovered);
        }
    }
}

void interzeptionsmodellklasse::tracersStatistics(int r, int c, double storageNow) {
    const double area = relCellArea ? relCellArea[r][c] : 1.0;
    const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
    for (int t = 1; t <= tracerCount; ++t) {
        ZoneRecord& z = tracerRecords[t].zoneRecords[zone];
        const double a = tracerRecords[t].storageGrid[r][c];
        if (tracerTable[t].evaporating == 0) {
            z.count += a * area;
            z.weightSum += 1.0;
            z.weighted += area;
        } else {
            z.count += a * area * storageNow;
            z.weightSum += storageNow;
            z.weighted += storageNow * area;
        }
    }
}

// Fills the one bucket, evaporates from it and copies the results to index 0, which stands for the
// whole cell. The potential transpiration is copied only after the evaporation call, which is
// given it together with the storage.
void interzeptionsmodellklasse::singleLayer(int r, int c, double input, double weight) {
    double& s = storage[1].data[r][c];
    double& w = potentialTranspiration[1][r][c];
    // The last digit selects the evaporation formula, while the tens select what runs around it:
    // methods 1, 11, 21 and 31 all give kind 1.
    const int kind = interceptionMethod % 10;
    double t, e;
    if (landuse[1][r][c] > geometry.nodata) {
        const double cap = capacityOf(1, r, c);
        // The order matters: the tracers need the storage before filling, and their statistics the
        // storage left after evaporation.
        if (tracerCount > 0) tracersFill(r, c, input, coverage[1][r][c], cap, s);
        t = icpt::fill(input, coverage[1][r][c], cap, s);
        e = icpt::evaporateSingle(kind, s, w, potentialInterception[1][r][c]);
        if (tracerCount > 0) tracersStatistics(r, c, s);
    } else {
        // No land use: nothing to hold the water, it all passes.
        t = input;
        e = 0.0;
    }
    throughfall[1].data[r][c] = t;
    evaporation[1].data[r][c] = e;
    evaporation[0].data[r][c] = e;
    potentialTranspiration[0][r][c] = w;
    storage[0].data[r][c] = s;
    throughfall[0].data[r][c] = t;
    evaporationStat[1]->add(*this, r, c, e, weight);
    storageStat[1]->add(*this, r, c, s, weight);
    throughfallStat[1]->add(*this, r, c, t, weight);
}

// The layers are either tiles side by side (arcVeg above 0), each offered the full input, or
// storeys one above the other, each offered what the one above lets through. Index 0 gets the
// values of the whole cell. Tracers are not carried here.
void interzeptionsmodellklasse::multiLayer(int r, int c, double input, double weight) {
    const int kind = interceptionMethod % 10;
    double e0 = 0.0, t0 = 0.0, s0 = 0.0;
    double& w0 = potentialTranspiration[0][r][c];
    // Without tiles a layer receives what passes the nearest layer above it
    // that exists: a missing storey lets the water through.
    double above = input;
    bool anyPresent = false;
    for (int l = 1; l <= layers; ++l) {
        double& s = storage[l].data[r][c];
        double& e = evaporation[l].data[r][c];
        double& t = throughfall[l].data[r][c];
        // Written as a negation so that a NaN counts as a missing layer too. Its storage is
        // cleared, which keeps old water out of the statistics.
        if (!(landuse[l][r][c] > geometry.nodata)) {
            e = t = s = 0.0;
        } else {
            anyPresent = true;
            // With 10 mm of input, a first storey that passes 7 and no second one, the third is
            // offered 7. As tiles, each would be offered 10.
            const double in = (l == 1 || arcVeg > 0) ? input : above;
            t = icpt::fill(in, coverage[l][r][c], capacityOf(l, r, c), s);
            const double f = arcVeg > 0 ? tileFraction[l][r][c] : 1.0;
            e = icpt::evaporateLayer(kind, f, s, potentialTranspiration[l][r][c], w0, potentialInterception[l][r][c]);
            // Evaporation is summed as it comes, because the fraction f was already handed to
            // evaporateLayer; throughfall and storage still need it. Tiles of 0.6 and 0.4 passing
            // 5 and 8 mm give 3 + 3.2 = 6.2 mm.
            e0 += e;
            if (arcVeg > 0) {
                // Each tile covers its fraction of the cell.
                t0 += f * t;
                s0 += f * s;
            } else {
                // The last storey present decides what reaches the ground, so throughfall is
                // replaced while storage adds up.
                t0 = t;
                s0 += s;
            }
            above = t;
        }
        evaporationStat[l]->add(*this, r, c, e, weight);
        storageStat[l]->add(*this, r, c, s, weight);
        throughfallStat[l]->add(*this, r, c, t, weight);
    }
    // Without this the water of a cell that has no layer at all would be lost, as t0 is still 0.
    if (!anyPresent) t0 = input;
    evaporation[0].data[r][c] = e0;
    throughfall[0].data[r][c] = t0;
    storage[0].data[r][c] = s0;
}

void interzeptionsmodellklasse::glacierPart(int r, int c, double g) {
    // A cell wholly under ice never went through the buckets in this step, so its grids would
    // otherwise still show earlier values.
    if (g >= 0.99999) {
        for (int k = 0; k <= layers; ++k) {
            evaporation[k].data[r][c] = 0.0;
            storage[k].data[r][c] = 0.0;
            throughfall[k].data[r][c] = 0.0;
        }
    }
    double& t0 = throughfall[0].data[r][c];
    // The ice gets the input as it came, without canopy snow or buckets. With g = 0.25, 8 mm of
    // input and 4 mm of throughfall the cell's value is 2 + 3 = 5 mm.
    t0 = g * waterInput[r][c] + (1.0 - g) * t0;
    if (layers == 1 && tracerCount > 0) tracersStatistics(r, c, storage[0].data[r][c]);
    // The zeros carry the weight of the ice share, so that the zone means refer to the whole cell.
    for (int k = 0; k <= layers; ++k) {
        evaporationStat[k]->add(*this, r, c, 0.0, g);
        storageStat[k]->add(*this, r, c, 0.0, g);
        throughfallStat[k]->add(*this, r, c, 0.0, g);
    }
}

// Takes load, albedo and age from the step before, advances them and stores the climate below the
// canopy for this cell. It returns only the liquid water, which the buckets are then offered;
// falling snow goes to UNLOAD_SOLID. The temperature stack must hold at least this step's grid.
double interzeptionsmodellklasse::canopyStep(int r, int c, double precipitation, double weight) {
    const double T = airTemperature[r][c];
    double laiSum = 0.0, z = 0.0;
    for (int l = 1; l <= layers; ++l) {
        // Storeys a cell does not have carry nodata: they add no leaves.
        if (lai[l][r][c] > geometry.nodata) laiSum += lai[l][r][c];
        // The tallest storey sets the roughness; starting from 0 keeps negative nodata out.
        if (roughness[l][r][c] > z) z = roughness[l][r][c];
    }
    double* v[CANOPY_GRID_COUNT];
    // Grids that were not allocated give a null pointer, so the energy grids may be touched only
    // when canopyEnergy is set.
    for (int g = 0; g < CANOPY_GRID_COUNT; ++g) v[g] = canopy[g].data ? &canopy[g].data[r][c] : nullptr;
    double out = precipitation;
    // The radiation grid holds Wh/m² per step; the canopy works with W/m².
    const double toFlux = 60.0 / timeInterval;
    // Too few leaves or too little roughness: the climate above is passed on unchanged and the
    // snow state is cleared, so leaves that grow later start without load.
    if (laiSum <= minimumLai || z <= minimumRoughness) {
        // Leaves that fell below the minimum drop the snow they still held:
        // to the snow on the ground, or with the water when no snow model
        // takes it.
        const double held = *v[LOAD];
        if (!snowModelRuns) out += held;
        *v[UNLOAD_LIQUID] = out;
        *v[TEMPERATURE] = T;
        *v[HUMIDITY] = humidity[r][c];
        *v[RADIATION] = globalRadiation[r][c];
        *v[WIND] = windSpeed[r][c];
        *v[LONGWAVE] = 0.0;
        *v[UNLOAD_SOLID] = snowModelRuns ? held : 0.0;
        *v[ALBEDO] = 0.2;
        *v[LOAD] = 0.0;
        *v[AGE] = 0.0;
        *v[SUBLIMATION] = 0.0;
        if (canopyEnergy) {
            *v[ENERGY_BALANCE] = 0.0;
            *v[CANOPY_TEMPERATURE] = T + 273.15;
            *v[CANOPY_TEMPERATURE_OLD] = T + 273.15;
            *v[DUMMY] = 0.0;
        }
    } else {
        CanopySnowState s;
        s.precipitation = precipitation;
        s.airTemperature = T + 273.16;
        const double m = temperatureStack->cellMean(r, c);
        s.dailyMeanTemperature = m + 273.16;
        double offset = m / 3.0;
        // A third of the day's mean, held within -2 and 2: a mean of 3 °C gives 1, while 12 °C
        // would give 4 and is cut to 2. The limits are reached at -6 and 6 °C.
        s.temperatureOffset = offset < -2.0 ? -2.0 : (offset > 2.0 ? 2.0 : offset);
        s.relativeHumidity = humidity[r][c] * 100.0;
        // With steps of 180 minutes toFlux is 1/3, so 300 Wh/m² become 100 W/m². The result is
        // divided by it again when it is stored.
        s.shortwaveRadiation = globalRadiation[r][c] * toFlux;
        s.windSpeed = windSpeed[r][c];
        s.cloudiness = cloudiness[r][c];
        s.timeStep = timeInterval * 60.0;
        s.leafAreaIndex = laiSum * laiScaling;
        s.albedo = *v[ALBEDO];
        s.snowLoadStart = *v[LOAD];
        s.snowAge = *v[AGE];
        // Without a snow model nothing takes the snow the leaves hold or let
        // fall, and the soil reads the rain alone: the input (irrigation
        // added to it included) stays liquid, as under the other methods.
        const double phi = snowModelRuns ? snowFraction(T, T0R, transzone) : 0.0;
        // The two parts always add up to the precipitation: 8 mm with phi = 0.25 is 2 mm of snow
        // and 6 mm of rain. After updateCanopySnow the same two fields are read as what leaves the
        // canopy.
        s.snowfall = precipitation * phi;
        s.rainfall = (1.0 - phi) * precipitation;
        // The energy balance works with the albedo at the start of the step, while s.albedo goes
        // through updateCanopySnow.
        const double albedoBefore = *v[ALBEDO];
        updateCanopySnow(s);
        if (canopyEnergy) {
            s.snowSurfaceTemperature = snowSurfaceTemperature[r][c];
            s.globalRadiation = globalRadiation[r][c] * toFlux;
            s.groundSnowAlbedo = groundAlbedo[r][c];
            s.canopyAlbedo = albedoBefore;
            s.canopyTemperature = s.airTemperature + 0.5;
            // Temperatures are in kelvin here, so 0 can serve as the mark for no earlier value;
            // the start is then 0.5 K above the air.
            s.canopyTemperatureOld = *v[CANOPY_TEMPERATURE_OLD] != 0.0 ? *v[CANOPY_TEMPERATURE_OLD] : s.airTemperature + 0.5;
            // Without snow on the ground nothing is solved and the canopy takes the air
            // temperature, which also becomes the old value for the next step.
            if (snowStorageTotal[r][c] <= 0.0) {
                *v[ENERGY_BALANCE] = 0.0;
                *v[CANOPY_TEMPERATURE] = s.airTemperature;
                *v[CANOPY_TEMPERATURE_OLD] = s.airTemperature;
            } else {
                solveCanopySnowTemperature(s);
                *v[ENERGY_BALANCE] = s.energyBalance;
                *v[CANOPY_TEMPERATURE] = s.canopyTemperature;
                *v[CANOPY_TEMPERATURE_OLD] = s.canopyTemperature;
            }
            *v[DUMMY] = s.canopyAirTemperatureDifference;
        }
        *v[UNLOAD_LIQUID] = s.rainfall;
        *v[UNLOAD_SOLID] = s.snowfall;
        *v[TEMPERATURE] = s.airTemperature - 273.16;
        *v[HUMIDITY] = s.relativeHumidity * 0.01;
        *v[RADIATION] = s.shortwaveRadiation / toFlux;
        *v[WIND] = s.windSpeed;
        *v[LONGWAVE] = s.longwaveRadiation;
        *v[ALBEDO] = s.albedo;
        *v[LOAD] = s.snowLoad;
        *v[AGE] = s.snowAge;
        *v[SUBLIMATION] = s.sublimation;
        out = s.rainfall;
    }
    // These grids are filled in both branches; the energy grids follow separately because they
    // exist only for the methods that need them.
    for (int g : {LOAD, AGE, ALBEDO, SUBLIMATION, UNLOAD_SOLID, UNLOAD_LIQUID, TEMPERATURE, HUMIDITY, RADIATION, WIND})
        canopyStat[g].add(*this, r, c, *v[g], weight);
    if (canopyEnergy)
        for (int g : {ENERGY_BALANCE, CANOPY_TEMPERATURE, CANOPY_TEMPERATURE_OLD, DUMMY})
            canopyStat[g].add(*this, r, c, *v[g], weight);
    return out;
}
