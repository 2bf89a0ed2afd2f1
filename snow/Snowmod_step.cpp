// The snow model's time step: the parallel cell loop after the day values
// of the parameters, then, after the soil sub-steps, the copies to response
// units, the slides, the statistics and the grid outputs.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "config/HydrologicResponseUnits.h"
#include "config/LanduseTable.h"
#include "config/tracer_ini_class.h"
#include "framework/CellLoop.h"
#include "snow/FirnStack.h"
#include "snow/GlacierMelt.h"
#include "snow/SnowDump.h"
#include "snow/SnowLayers.h"
#include "snow/SnowSlides.h"
#include "snow/Snowmod.h"
#include "statistics/zonalstatistic.h"

// ---------------------------------------------------------------- linking

void schneemodellklasse::linkInputGrids(bool interceptionFirst) {
    // Without flowControl nothing is linked and the grid pointers stay as they are; runTimeStep
    // and finishTimeStep stop at the same test before they read them.
    if (!flowControl) return;
    snowInCanopy = interceptionFirst;
    // The canopy flag follows each call, but the grid pointers are bound once: the first call
    // decides which precipitation grid the snow reads, and later calls leave it as it is.
    if (inputsLinked) return;
    // With snow held in the canopy the throughfall of layer 0 reaches the
    // snow, when the interception model provides it.
    precipitationIndex = interceptionFirst ? getGridIndexOf3("throughfall0", "precipitation", "precipitation")
                                           : getGridIndex("precipitation");
    // This points at the shared grid itself. runPointModel writes the point model's precipitation
    // back through it, so code that reads the same grid later sees the changed value.
    precipitation = gridTable[precipitationIndex].data;
    // Both canopy grids may be missing. A null canopyUnload counts as no unloaded snow, and a null
    // canopyLongwave leaves the point model's longwave flag unset, so each use has to test the
    // pointer first.
    canopyUnload = optionalGrid("Snow_canopy_unload_solid");
    canopyLongwave = optionalGrid("Snow_canopy_IR_radiation");
    // Wind, humidity and radiation are looked up just for the methods that need them. With other
    // methods they are not set here, which is why pointInputAt tests each pointer before it reads
    // a cell.
    if (snowpoint::usesWind(method))
        wind = gridTable[getGridIndexOf3("Snow_canopy_wind", "wind_speed", "wind_speed")].data;
    if (snowpoint::isEnergyBalanceMethod(method)) {
        humidity = gridTable[getGridIndexOf3("Snow_canopy_rh", "air_humidity", "air_humidity")].data;
        radiation =
            gridTable[getGridIndexOf3("Snow_canopy_rad", "AspectCorrectedGlobalRadiation", "AspectCorrectedGlobalRadiation")]
                .data;
    }
    temperature =
        gridTable[getGridIndexOf4("Snow_canopy_temperature", "corr_temperature", "temperature", "temperature_14")].data;
    inputsLinked = true;
}

// ---------------------------------------------------------------- layered pack

void schneemodellklasse::addToSnowLayers(int row, int col, double share, double amount, double, bool onGlacier, bool,
                                         double airTemperature) {
    // The layers describe the snow on the part of the cell without glacier. Callers may therefore
    // pass changes of the glacier's snow too, as runPointModel does, and they are dropped here.
    if (onGlacier || !layeredPack) return;
    // The cell holds pointers into the pack grids and no copies, so the layer routine changes this
    // cell's layers, and its upper layer index, in place. Layer temperatures are optional and stay
    // null without packTemperature.
    snowlayers::PackCell cell;
    cell.layers = snowLayerCount;
    cell.solid = packSolid[row][col];
    cell.liquid = packLiquid[row][col];
    cell.thickness = packThickness[row][col];
    cell.density = packDensity[row][col];
    cell.temperature = packTemperature ? packTemperature[row][col] : nullptr;
    cell.upper = &packUpper[row][col];
    cell.maxThickness = layerMaxThickness.data();
    cell.dryDensity = layerDryDensity.data();
    snowlayers::addToSnowLayers(cell, share, amount, airTemperature, freshSnowOffset);
}

// To be called after the caller has lowered the solid or liquid storage: the totals are summed
// anew from the storages, and `taken` is used just to remove the same amount from the snow layers.
// Without that second step the layers would hold more snow than the cell.
void schneemodellklasse::snowEvaporated(int row, int col, double taken) {
    if (!flowControl) return;
    total.data[row][col] = solid.data[row][col] + liquid.data[row][col];
    if (glacierGridsExist() && glacierTotal.data)
        glacierTotal.data[row][col] = glacierSolid.data[row][col] + glacierLiquid.data[row][col];
    if (layeredPack && taken > 0.0) addToSnowLayers(row, col, 1.0, -taken, 0.0, false, false, 0.0);
}

// Layers are numbered from 1 to snowLayerCount, and a filled layer needs a filled one at the next
// higher index. Solid values of 5, 0 and 3 in layers 1 to 3 fail at k = 1, while 0, 5 and 3 pass.
// Liquid in a layer without solid fails as well.
bool schneemodellklasse::packIsInconsistent(int r, int c) const {
    const int N = snowLayerCount;
    // With fewer than two layers there is no neighbour to compare, so such a pack counts as
    // consistent.
    if (N < 2) return false;
    const double* s = packSolid[r][c];
    const double* l = packLiquid[r][c];
    for (int k = 1; k < N; ++k) {
        if (s[k] > 0.0 && !(s[k + 1] > 0.0)) return true;
        if (l[k] > 0.0 && !(s[k] > 0.0)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- point model

// What the point model reads of one cell (the temperature and share are the
// caller's: they differ between the night and the day part of a step).
snowpoint::CellInput schneemodellklasse::pointInputAt(int r, int c, double unload, bool onGlacier) const {
    // Grids that are not linked leave their fields at the defaults of CellInput. For the radiation
    // correction, the surface temperature and the canopy longwave a flag also says whether a value
    // was given, so that a true 0 differs from a missing one.
    snowpoint::CellInput in;
    in.precipitation = precipitation[r][c];
    in.canopyUnload = unload;
    if (depositionIndex) in.depositionIndex = depositionIndex[r][c];
    if (wind) in.wind = wind[r][c];
    if (humidity) in.humidity = humidity[r][c];
    if (radiation) in.radiation = radiation[r][c];
    if (cloudiness) in.cloudiness = cloudiness[r][c];
    in.albedo = albedoGrid[r][c];
    in.elevation = elevation[r][c];
    if (vaporPressure) in.vaporPressure = vaporPressure[r][c];
    if (radiationCorrectionGrid) {
        in.hasRadiationCorrection = true;
        in.radiationCorrection = radiationCorrectionGrid[r][c];
    }
    if (surfaceTemperature) {
        in.hasSurfaceTemperature = true;
        in.surfaceTemperature = surfaceTemperature[r][c];
    }
    if (canopyLongwave) {
        in.hasCanopyLongwave = true;
        in.canopyLongwave = canopyLongwave[r][c];
    }
    // A cell counts as open water only while its lake code is positive and water is ponded on it;
    // a lake cell that has fallen dry is treated as land.
    in.openWater = lakeSwitch && lakeCodes && ponding && lakeCodes[r][c] > 0.0 && ponding[r][c] > 0.0;
    in.onGlacier = onGlacier;
    // The glacier's part takes over the split of precipitation from the snow and rain grids. They
    // must already hold this step's values, so the part without glacier has to be computed first,
    // as glacierSnowByPointModel does.
    if (onGlacier) {
        in.glacierSnow = snowFraction.data[r][c];
        in.glacierRain = rainFraction.data[r][c];
    }
    return in;
}

// ---------------------------------------------------------------- step

double schneemodellklasse::snowAlbedo(int r, int c, double T) const {
    // The snow's age in days drives the decay: at age 0 the exponential is 1 and the albedo is
    // ALBsnow_max, and with growing age it approaches ALBsnow_min without falling below it.
    const double k = T <= 0.0 ? 0.12 : 0.05;
    return ALBsnow_min + (ALBsnow_max - ALBsnow_min) * std::exp(-k * snowAge.data[r][c]);
}

// The first half of a step. Parameters of the day are set and all zone statistics emptied before
// the cell loop; finishTimeStep fills and reduces the statistics later in the same step. The day
// values must be in place before snowCellLoop, since its cells only read them.
void schneemodellklasse::runTimeStep(int minute, int hour, int day, int month, int year) {
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
    if (!flowControl) return;
    // The day values go into the point model's parameters; DDF, c0 and c1
    // alone name the monthly tables.
    snowpoint::Parameters& point = *this;
    // The point model's parameters are a base of this class. `point.DDF` is the single value of
    // the day, whereas plain `DDF` is the table it is drawn from, so the assignment leaves the
    // table intact for the next day.
    point.DDF = snowpoint::monthlyDayValue(DDF, day, month);
    point.c0 = snowpoint::monthlyDayValue(c0, day, month);
    point.c1 = snowpoint::monthlyDayValue(c1, day, month);
    point.meltFactor = getSeasonalMeltFactor(day, month);
    if (tracerInputPending) bindTracerInputs();
    computeDaylightShare();
    StatisticItem* items[] = {&totalStat,    &outflowStat,    &meltOnlyStat, &snowDaysStat,  &snowAgeStat,
                              &snowStat,     &rainStat,       &albedoStat,   &snowTempStat,  &surfTempStat,
                              &inputMassStat, &mobileMassStat, &depositionStat, &thawDepthStat,
                              &snowNoGlacierStat, &firnMeltStat, &iceMeltStat, &snowOnIceStat, &glacierTotalStat,
                              &firnStat, &massBalanceStat, &massBalanceGlacierStat,
                              &glacierStoresStat, &iceGainStat, &outflowNoGlacierStat};
    // Statistics that the chosen methods do not use have no object and are passed over. The others
    // must be emptied here, or the values of the previous step would be counted again.
    for (StatisticItem* item : items)
        if (item->statistic) item->statistic->resetZones();
    // The radiation factors are kept per subbasin position, counted from 1. Position 0, which
    // computeGlacierCell uses for a cell without a valid subbasin, is not set here.
    if (glacierGridsExist())
        for (int q = 1; q <= subbasinCount; ++q) {
            aSnowDay[static_cast<size_t>(q)] = getSeasonalSnowRadiationFactor(q, day, month);
            aIceDay[static_cast<size_t>(q)] = getSeasonalIceRadiationFactor(q, day, month);
        }
    for (int t = 1; t <= tracerCount; ++t)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->resetZones();
    int mpiUp = 0;
    // A barrier before MPI has been initialized would be an error, so a run without MPI skips it
    // and goes straight to the cell loop.
    MPI_Initialized(&mpiUp);
    if (mpiUp) MPI_Barrier(MPI_COMM_WORLD);
    snowCellLoop(minute, hour, day, month, year);
}

// Every failure in a cell is caught and recorded, because an exception must not leave the body of
// a parallel loop. The loop runs to its end, and just then is the failure of the first cell in row
// order raised, so the outcome does not depend on which thread was faster.
void schneemodellklasse::snowCellLoop(int minute, int hour, int day, int month, int year) {
    OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    FirstCellError failure;
    forEachOwnCell(cells, [&](int r, int c) {
        // Cells that are not the representative of their response unit are not computed. They
        // receive the representative's values in copyRepresentativeCells at the end of the step,
        // and until then hold those of the step before.
        if (hruMode && masterHru && masterHru[r][c] == geometry.nodata) return;
        try {
            // A stop after a dump file counts as the cell's failure, so the
            // first failing cell in row order still decides the code.
            if (computeSnowCell(r, c, minute, hour, day, month, year)) failure.record(r, c, ErrorCode::DumpAbort);
        } catch (int code) {
            failure.record(r, c, code);
        } catch (...) {
            failure.record(r, c, ErrorCode::ForeignException);
        }
    });
    const bool dumped = failure.any() && failure.code() == ErrorCode::DumpAbort;
    // This is called on every instance, also where no cell failed. The dump text goes along only
    // if the first recorded failure of this instance is a stop after a dump file.
    raiseFirstCellErrorOfAll(diag, failure, dumped ? dumpStopText() : std::string(), geometry.ncols);
}

std::string schneemodellklasse::dumpStopText() {
    return "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
           "---------------------------------------------\n\n"
           " a dumpfile has been written and Quorv aborts now.\n"
           "-------------------------------------------------------------\n\n";
}

// Turns melt into liquid water and lets out what the remaining snow cannot hold. With 10 solid, 0
// liquid, a melt of 4 and CWH = 0.1, the solid falls to 6, which holds 0.6; outflow becomes 3.4,
// meltOnly 4 and released 4.
void schneemodellklasse::applyRetention(int r, int c, double melt, double& released) {
    double& s = solid.data[r][c];
    double& l = liquid.data[r][c];
    // Melt is a potential and may exceed the snow that is there; the limit keeps the solid storage
    // from going below zero.
    const double x = std::min(s, melt);
    l += x;
    s -= x;
    // If the snow can hold all its liquid, outflow and meltOnly are not touched. They stay at the
    // 0 that computeSnowCell gave them at the start of the cell, so that reset must come before
    // this call.
    if (l > s * CWH) {
        outflow.data[r][c] = l - s * CWH;
        if (x > 0.0) meltOnly.data[r][c] = x;
        l = s * CWH;
    }
    // The caller gets the snow that really melted, whether or not any water left the pack, because
    // the layers have to lose the same amount.
    released = x;
}

// The point model on one part of a cell: once, or for the night and then
// the day share of a step longer than 12 hours (melt, sublimation and
// energy balance summed, temperatures carried on). Returns the melt.
double schneemodellklasse::runPointModel(int r, int c, snowpoint::CellState& st, bool onGlacier, double unload,
                                         double& sublimation, double& balance) {
    const snowpoint::Parameters& params = pointParameters();
    // The inputs are read once, before either call. When the first call writes a changed
    // precipitation to the grid, the second call of this part still works with the value from the
    // start; a glacier part computed afterwards reads the changed one.
    snowpoint::CellInput in = pointInputAt(r, c, unload, onGlacier);
    const double T = temperature[r][c];
    double melt = 0.0;
    sublimation = 0.0;
    balance = 0.0;
    double rainOfStep = 0.0, snowOfStep = 0.0;
    bool split = false;
    // One call of the point model for a share of the step. The state `st` is passed on from call
    // to call, so the day continues with the storages and temperatures the night left.
    auto call = [&](double airTemperature, double share, bool first, double carried) {
        in.temperature = airTemperature;
        in.share = share;
        in.applyDeposition = first;
        in.carriedDeposition = carried;
        const snowpoint::Result res = snowpoint::computeSnowPoint(params, in, st);
        // Each call overwrites the snow and rain grids with its own split, while the two sums
        // weight it by the call's share of the step. The sums are needed further down, where the
        // last call's split alone would be wrong for the whole step.
        if (res.splitDone) {
            snowFraction.data[r][c] = res.snow;
            rainFraction.data[r][c] = res.rain;
            rainOfStep += share * res.rain;
            snowOfStep += share * res.snow;
            split = true;
            if (first) precipitation[r][c] = res.precipitation;
        }
        // Each change of the pack goes to the layers at once, in the order the point model lists
        // them. For the glacier's part addToSnowLayers ignores them.
        for (int k = 0; k < res.packChangeCount; ++k)
            addToSnowLayers(r, c, res.packChanges[k].share, res.packChanges[k].amount, 0.0, onGlacier, false, T);
        melt += res.melt;
        sublimation += res.sublimation;
        balance += res.energyBalance;
        return res.depositionExtra;
    };
    // Steps up to 720 minutes are computed in one call with the cell's own temperature. A longer
    // step spans both day and night, so melt at the warmer hours would be lost in a single mean
    // temperature.
    if (timeInterval <= 720.0) {
        call(T, 1.0, true, 0.0);
    } else {
        // The night comes first, and deposition is applied in this call alone. What the night
        // leaves over of it is handed to the day as carried deposition, so that it is not counted
        // twice.
        const double extra = call(nightTemperature[r][c], nightShare, true, 0.0);
        call(T, dayShare, false, extra);
        // The layered pack takes the rain grid as the rain that fell on it
        // in the step; the day's split of the whole step's precipitation
        // counted the night's snow a second time as rain. The snow grid
        // follows, so that a glacierized part, which takes both, still
        // gets the step's precipitation.
        if (layeredPack && split) {
            // With a night share of 0.4 that brings 10 as snow, and a day share of 0.6 that brings
            // 10 as rain, the step gets 6 rain and 4 snow. Without this the grids would keep the
            // day's split, 10 rain and 0 snow.
            rainFraction.data[r][c] = rainOfStep;
            snowFraction.data[r][c] = snowOfStep;
        }
    }
    return melt;
}

// The snow of the cell's part without glacier by the point model (once, or
// for the night and the day share): storages, temperatures, sublimation and
// energy balance written back, then liquid retention and the layered pack.
void schneemodellklasse::snowPartByPointModel(int r, int c) {
    const double nodata = geometry.nodata;
    const double T = temperature[r][c];
    const bool eb = snowpoint::isEnergyBalanceMethod(method);
    snowpoint::CellState st;
    // The total is built from the two storages rather than read from the total grid, which
    // computeSnowCell brings up to date just at the end of the cell.
    st.solid = solid.data[r][c];
    st.liquid = liquid.data[r][c];
    st.total = st.solid + st.liquid;
    // Snow temperatures exist only with the energy balance methods; for the others nodata stands
    // in, and the values the point model returns are not stored.
    st.snowTemp = eb ? snowTemp.data[r][c] : nodata;
    st.surfaceTemp = eb ? surfTemp.data[r][c] : nodata;
    double sublimation = 0.0, balance = 0.0;
    const double melt = runPointModel(r, c, st, false, canopyUnload ? canopyUnload[r][c] : 0.0, sublimation, balance);
    solid.data[r][c] = st.solid;
    liquid.data[r][c] = st.liquid;
    if (eb) {
        snowTemp.data[r][c] = st.snowTemp;
        surfTemp.data[r][c] = st.surfaceTemp;
        // The point model has handed the sublimation to the layered pack.
        if (snowEvaporation) snowEvaporation[r][c] = sublimation;
        if (heatTransfer) energyBalance.data[r][c] = balance;
    }
    double released = 0.0;
    applyRetention(r, c, melt, released);
    // The point model passed its own pack changes to the layers during the call, but not the melt,
    // which is known to have left the solid only after applyRetention. The melted amount is
    // therefore removed here and collected in layer 0 of the liquid pack.
    if (layeredPack && released > 0.0) {
        addToSnowLayers(r, c, 1.0, -released, 0.0, false, false, T);
        packLiquid[r][c][0] += released;
    }
}

// Computes one cell from the step's input to its final storages. The order matters: tracers enter
// while the storages are still those of the last step, then the snow changes, then tracers leave
// in proportion to the new outflow. Returns true only if a dump was due and the run has to stop
// after it.
bool schneemodellklasse::computeSnowCell(int r, int c, int minute, int hour, int day, int month, int year) {
    const double T = temperature[r][c];
    const double P = precipitation[r][c];
    // Steps per day: an hourly step of 60 minutes gives 24, and each step then adds 1/24 day to
    // the snow's age and to the day counters.
    const double n = 1440.0 / timeInterval;
    const int julianDay = LanduseTableEntry::dayOfYear(day, month, year);
    auto landuseAlbedo = [&]() {
        const int position = static_cast<int>(landuseGrids[1][r][c]);
        return landuseTable[position].getAlbedo(diag, julianDay, elevation[r][c], 1, r, c);
    };

    // Evaporated snow leaves the pack where it is taken (the evaporation
    // module's snow evaporation, the point model's sublimation).
    if (layeredPack) packLiquid[r][c][0] = 0.0;
    // Later steps only set or add to these fluxes under certain conditions, so every cell must
    // start from zero or it would report the previous step's water again.
    outflow.data[r][c] = 0.0;
    meltOnly.data[r][c] = 0.0;
    double R = 0.0;
    if (glacierGridsExist()) {
        snowMeltOnGlacier.data[r][c] = 0.0;
        firnMelt.data[r][c] = 0.0;
        iceMelt.data[r][c] = 0.0;
        R = glacierGrid[r][c];
        // The share at the start of the step is kept as the old one; the yearly update, which
        // changes the share at the end of a step, can then still see both.
        glacierizedOld.data[r][c] = R;
    }
    // The limits make negative values, such as a negative nodata, count as no glacier. The
    // unlimited R is what computeGlacierCell hands on to the ice and firn melt.
    const bool glacierPath = glacierGridsExist() && std::min(1.0, std::max(0.0, R)) > 0.0;
    // This albedo is an input: pointInputAt reads it for the radiation of the same step. After the
    // snow has changed it is set again, and that second value is the one that goes into the
    // statistics.
    albedoGrid[r][c] = solid.data[r][c] + liquid.data[r][c] > 2.5 ? snowAlbedo(r, c, T) : landuseAlbedo();

    // Tracers entering with the precipitation.
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerInfo& info = tracerTable[t];
        double& storage = tracerRecords[t].storageGrid[r][c];
        // Decay comes before the new input, so what falls in this step is not reduced for time it
        // has not yet spent in the snow.
        if (info.radioactive == 1) storage *= tracerDecay[static_cast<size_t>(t)];
        if (P > 0.0) {
            const double input = tracerInput[static_cast<size_t>(t)] ? tracerInput[static_cast<size_t>(t)][r][c] : 0.0;
            // For evaporating tracers the storage grid holds a concentration, which has to be
            // mixed by the water amounts; for the others it holds an amount, which is simply
            // added. The snow storage used for mixing must be the one without this step's
            // precipitation P.
            if (info.evaporating)
                storage = mixConcentrations(storage, input, solid.data[r][c] + liquid.data[r][c], P);
            else
                storage += input * P;
        }
    }

    if (glacierPath) {
        computeGlacierCell(r, c, R);
    } else {
    snowPartByPointModel(r, c);
    if (glacierGridsExist()) {
        glacierSolid.data[r][c] = 0.0;
        glacierLiquid.data[r][c] = 0.0;
    }
    }
    // On a cell without glacier both parts were just set to 0, so the total is 0 too and no snow
    // of an earlier glacier remains in it.
    if (glacierGridsExist()) glacierTotal.data[r][c] = glacierSolid.data[r][c] + glacierLiquid.data[r][c];

    // Tracers leaving with the outflow.
    const double O = outflow.data[r][c];
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerInfo& info = tracerTable[t];
        double& storage = tracerRecords[t].storageGrid[r][c];
        double& out = tracerRecords[t].fluxGrid[r][c];
        // An evaporating tracer leaves at the concentration of the pack, so the storage does not
        // change. Other tracers lose an amount, and the flux grid gets that amount per outflow.
        if (info.evaporating) {
            out = storage;
        } else {
            const double volume = liquid.data[r][c] + O + solid.data[r][c];
            // The water before the outflow is what is left plus what went out. With a storage of
            // 10, 80 left and an outflow of 20, q is 10 * 20 / 100 = 2. A max_conc of 0.05 limits
            // this to 20 * 0.05 = 1, leaving 9 in storage and a flux of 0.05.
            const double q = volume != 0.0 ? storage * O / volume : 0.0;
            const double leaving = std::min(O * info.max_conc, q);
            storage -= leaving;
            out = O != 0.0 ? leaving / O : 0.0;
        }
    }

    const double swe = solid.data[r][c] + liquid.data[r][c];
    daysSnow.data[r][c] = swe > 5.0 ? 1.0 / n : 0.0;
    // Only a cold step with more than 1 of precipitation on a pack above 5 makes the surface new.
    // Lighter snowfall lets the age run on, and so does a cell without snow.
    if (T <= T0R + transzone && P > 1.0 && swe > 5.0)
        snowAge.data[r][c] = 0.0;
    else
        snowAge.data[r][c] += 1.0 / n;
    albedoGrid[r][c] = swe > 5.0 ? snowAlbedo(r, c, T) : landuseAlbedo();
    total.data[r][c] = swe;

    if (permafrost) {
        // Two counters in days. Snow above maxSweSnowFree lengthens the cover, and any step at or
        // below it sets the cover back to 0 at once, so only an unbroken cover can reach the limit
        // for refreezing.
        double& cover = snowCoverDays.data[r][c];
        double& free = snowFreeDays.data[r][c];
        if (swe > maxSweSnowFree)
            cover += 1.0 / n;
        else
            cover = 0.0;
        if (cover == 0.0) {
            free += 1.0 / n;
            // Thaw depth grows with the square root of the snow-free days: 4 days give 2 times the
            // cell's coefficient, 16 days give 4 times. A short snow cover stops the count but
            // does not set it back.
            if (free > 0.0) thawDepth[r][c] = std::sqrt(free) * thawCoefficient[r][c];
        }
        // Once the snow has lain long enough the ground counts as frozen again: both the thaw
        // depth and the snow-free days return to 0, so the next thaw starts from the surface.
        if (cover >= minSnowAgeRefreeze) {
            free = 0.0;
            thawDepth[r][c] = 0.0;
        }
        rootDepth[r][c] = std::min(rootDepth[r][c], thawDepth[r][c]);
    }

    // The tests run from left to right, so layers are checked only in dump mode with a layered
    // pack, where the pack grids exist. The call comes last because the dump needs the cell's
    // final values.
    return dumpMode && layeredPack && packIsInconsistent(r, c) &&
           dumpInconsistentPack(r, c, minute, hour, day, month, year);
}

// A pack whose layers are out of order is written to a dump file (up to the
// limit of files). Returns whether the run stops after it; the stop is
// reported once, after the loop.
bool schneemodellklasse::dumpInconsistentPack(int r, int c, int minute, int hour, int day, int month, int year) {
#pragma omp critical
    {
        // A limit of 0 means no limit. Test and count stand in one critical section; otherwise two
        // threads could both see the last free place and write one file too many.
        if (maxDumpFiles == 0 || dumpCounter < maxDumpFiles) writeDumpFile(r, c, minute, hour, day, month, year);
        // The count goes on after the limit is reached, when no more files are written. So the
        // equality test below is met once, and the message about the limit appears a single time.
        ++dumpCounter;
        if (closeAfterDump) {
            // Reported with dumpStopText after the loop.
        } else if (maxDumpFiles > 0 && dumpCounter == maxDumpFiles) {
            *diag << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles="
                  << maxDumpFiles << " active! --------\n" << "\n " << maxDumpFiles
                  << " has now be written. Continuing from now on without writing dump files for this instance "
                     "and MPI-rank..."
                  << "[end-entry]";
        } else if (repairAfterDump && maxDumpFiles > 0 && dumpCounter < maxDumpFiles) {
            *diag << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
                  << "nothing to here" << "[end-entry]";
        }
    }
    return closeAfterDump;
}

void schneemodellklasse::writeDumpFile(int r, int c, int minute, int hour, int day, int month, int year) {
    // The first layer that breaks each rule of packIsInconsistent is looked up again, for the file
    // name. 0 means that the rule holds, which is unambiguous since layers count from 1.
    const int N = snowLayerCount;
    int solidAboveNone = 0, liquidWithoutSolid = 0;
    for (int k = 1; k < N && !solidAboveNone; ++k)
        if (packSolid[r][c][k] > 0.0 && !(packSolid[r][c][k + 1] > 0.0)) solidAboveNone = k;
    for (int k = 1; k < N && !liquidWithoutSolid; ++k)
        if (packLiquid[r][c][k] > 0.0 && !(packSolid[r][c][k] > 0.0)) liquidWithoutSolid = k;

    snowdump::Cell x;
    x.layers = N;
    x.packSolid = packSolid[r][c];
    x.packLiquid = packLiquid[r][c];
    x.packThickness = packThickness[r][c];
    x.packDensity = packDensity[r][c];
    x.packUpper = packUpper[r][c];
    x.evaporation = snowEvaporation ? snowEvaporation[r][c] : 0.0;
    x.solid = solid.data[r][c];
    x.liquid = liquid.data[r][c];
    x.total = total.data[r][c];
    x.temperature = temperature[r][c];
    x.albedo = albedoGrid[r][c];
    // `x.landuse` points into this vector, so it must live until snowdump::image has turned the
    // cell into bytes. The pack and firn pointers refer to the grids themselves.
    std::vector<double> landuse;
    for (int k = 1; k <= landuseLayerCount; ++k) landuse.push_back(landuseGrids[static_cast<size_t>(k)][r][c]);
    x.landuseLayers = landuseLayerCount;
    x.landuse = landuse.data();
    x.elevation = elevation[r][c];
    x.precipitation = precipitation[r][c];
    x.glacierGrid = glacierGrid != nullptr;
    if (x.glacierGrid) x.glacierValue = glacierGrid[r][c];
    const bool eb = snowpoint::isEnergyBalanceMethod(method);
    // The glacier's own snow is part of the state of dynamic glaciers only.
    x.glacierPart = isDynamicGlacier();
    // The single grids of the glacier part may be missing, depending on the method; a missing one
    // is written as 0, and without a firn stack the number of levels is 0.
    if (x.glacierPart) {
        x.glacierSolid = glacierSolid.data[r][c];
        x.glacierLiquid = glacierLiquid.data[r][c];
        x.glacierSublimation = snowEvaporationOnGlacier.data ? snowEvaporationOnGlacier.data[r][c] : 0.0;
        if (eb) {
            x.glacierSnowTemp = snowTempOnGlacier.data ? snowTempOnGlacier.data[r][c] : 0.0;
            x.glacierSurfaceTemp = surfTempOnGlacier.data ? surfTempOnGlacier.data[r][c] : 0.0;
            x.glacierBalance = energyBalanceOnGlacier.data ? energyBalanceOnGlacier.data[r][c] : 0.0;
        }
        x.firnLevels = firnStack ? firn_levels : 0;
        x.firn = firnStack ? firnStack[r][c] : nullptr;
    }
    x.energyBalance = eb;
    if (eb) {
        x.snowTemp = snowTemp.data[r][c];
        x.surfaceTemp = surfTemp.data[r][c];
        x.balance = energyBalance.data[r][c];
        x.humidity = humidity[r][c];
        x.cloudiness = cloudiness[r][c];
        x.radiation = radiation[r][c];
    }
    x.lake = lakeSwitch && lakeCodes && ponding;
    if (x.lake) {
        x.lakeCode = lakeCodes[r][c];
        x.ponding = ponding[r][c];
    }
    x.wind = wind != nullptr;
    if (x.wind) x.windSpeed = wind[r][c];
    x.radiationCorrection = radiationCorrectionGrid != nullptr;
    if (x.radiationCorrection) x.radiationFactor = radiationCorrectionGrid[r][c];
    x.minute = minute;
    x.hour = hour;
    x.day = day;
    x.month = month;
    x.year = year;

    // Written aside and renamed, so that no reader finds half a file; a
    // file that cannot be written is left out.
    const std::string name =
        snowdump::fileName(rank, solidAboveNone, liquidWithoutSolid, r, c, year, month, day, hour);
    const std::string part = name + ".part";
    const std::string bytes = snowdump::image(x);
    {
        std::ofstream f(part, std::ios::binary);
        if (!f) return;
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            f.close();
            std::remove(part.c_str());
            return;
        }
    }
    if (std::rename(part.c_str(), name.c_str()) != 0) std::remove(part.c_str());
}

// The glacier path of a cell: precipitation on both parts of the cell, snow
// melt on both by the glacier's degree-day parameters, then firn or ice
// once the glacier is free of snow.
void schneemodellklasse::computeGlacierCell(int r, int c, double R) {
    const double T = temperature[r][c];
    const double P = precipitation[r][c];
    const double n = 1440.0 / timeInterval;
    // A code outside 0 to largestSubbasinCode, such as a negative nodata, leads to position 0, so
    // the parameter tables below are read within their bounds for every cell.
    const int code = static_cast<int>(subbasinGrid[r][c]);
    const size_t s = code >= 0 && code <= largestSubbasinCode ? static_cast<size_t>(subbasinIndex[code]) : 0;
    const double I = glacierRadiation ? glacierRadiation[r][c] : 0.0;

    double Mg = 0.0;
    if (glacierMethod == 13) {
        Mg = glacierSnowByPointModel(r, c);
    } else {
        // Both totals are read before precipitation is added. The melt formulas are given the snow
        // that lay there at the start of the step, and reading them later would mix in this step's
        // snowfall.
        const double previousTotal = total.data[r][c];
        const double previousGlacierTotal = glacierTotal.data[r][c];
        // The snow share splits the precipitation without loss: with F = 0.25 and P = 8, 2 fall as
        // snow and 6 as rain. Both parts of the cell receive the same depths, as each storage
        // refers to its own part and not to the whole cell.
        const double F = glaciermelt::snowShare(T, T0R, transzone);
        const double snow = F * P, rain = (1.0 - F) * P;
        snowFraction.data[r][c] = snow;
        rainFraction.data[r][c] = rain;
        // Snow unloaded from the canopy falls on the part of the cell without
        // glacier as it does on a cell without glacier.
        const double unload = canopyUnload ? canopyUnload[r][c] : 0.0;
        solid.data[r][c] += snow + unload;
        liquid.data[r][c] += rain;
        glacierSolid.data[r][c] += snow;
        glacierLiquid.data[r][c] += rain;
        if (layeredPack && snow + unload != 0.0) addToSnowLayers(r, c, 1.0, snow + unload, 0.0, false, false, T);

        const double Ms = glaciermelt::snowMeltPotential(glacierMethod, T, T0, n, DDFsnow[s], MF[s], I,
                                                         aSnowDay[s], previousTotal);
        double released = 0.0;
        applyRetention(r, c, Ms, released);
        // As in snowPartByPointModel, the layers lose exactly the snow that melted. Fresh snow was
        // added to them beforehand, since part of it can already be melting in this step.
        if (layeredPack && released > 0.0) {
            addToSnowLayers(r, c, 1.0, -released, 0.0, false, false, T);
            packLiquid[r][c][0] += released;
        }
        Mg = glaciermelt::snowMeltPotential(glacierMethod, T, T0, n, DDFsnow[s], MF[s], I, aSnowDay[s],
                                            previousGlacierTotal);
    }
    // The glacier's storages are changed by this call, so it has to stand before the ice and firn
    // input is filled: `glacierSnowSolid` must be the snow still lying there after the melt.
    // `snowMelt`, in contrast, is the full potential Mg.
    snowMeltOnGlacier.data[r][c] = glaciermelt::meltGlacierSnow(glacierSolid.data[r][c], glacierLiquid.data[r][c],
                                                                Mg, CWH);

    glaciermelt::IceFirnInput in;
    in.glacierMethod = glacierMethod;
    in.T = T;
    in.T0 = T0;
    in.stepsPerDay = n;
    in.ddfIce = DDFice[s];
    in.ddfFirn = DDFfirn[s];
    in.mf = MF[s];
    in.radiation = I;
    in.aIce = aIceDay[s];
    in.aSnow = aSnowDay[s];
    // A missing grid or a nodata cell gives a debris factor of 1. The margin of 1 above nodata
    // keeps the test from depending on exact equality of floating point values.
    in.debris = debrisGrid && debrisGrid[r][c] > geometry.nodata + 1.0 ? debrisGrid[r][c] : 1.0;
    in.debrisScaling = debrisScaling;
    in.glacierValue = R;
    in.glacierSnowSolid = glacierSolid.data[r][c];
    in.snowMelt = Mg;
    in.firnSum = firnSumAt(r, c);
    const glaciermelt::IceFirnMelt m = glaciermelt::meltIceAndFirn(in);
    iceMelt.data[r][c] = m.ice;
    // Static glaciers have no firn stack to draw from, so the firn melt is taken as computed. For
    // dynamic glaciers the stack limits it, and the shortfall is added to the ice melt just set.
    if (!isDynamicGlacier()) {
        firnMelt.data[r][c] += m.firn;
        return;
    }
    // The firn gives what it holds; the rest of the firn melt comes from the
    // ice below it, counted once.
    const firnstack::FirnMelt f = firnstack::takeMelt(firnStack[r][c], firn_levels, geometry.nodata, m.firn);
    firnMelt.data[r][c] += f.fromFirn;
    iceMelt.data[r][c] += f.deficit;
    // Level 0 of the stack is the sum of the firn levels, and firnSum is its copy as a plain grid.
    // The melt changes only the stack, so the grid must follow it here.
    firnSum.data[r][c] = firnStack[r][c][0];
}

// Glacier method 13: the snow of both parts of a glacier cell by the snow
// model's own method, the part without glacier first (its split and its
// canopy unload), then the glacier's part with that split. Returns the
// melt of the glacier's snow.
double schneemodellklasse::glacierSnowByPointModel(int r, int c) {
    const double nodata = geometry.nodata;
    const bool eb = snowpoint::isEnergyBalanceMethod(method);
    // This call must come first. It writes the snow and rain split and the corrected
    // precipitation, which pointInputAt reads for the glacier's part a few lines below.
    snowPartByPointModel(r, c);

    snowpoint::CellState gs;
    gs.solid = glacierSolid.data[r][c];
    gs.liquid = glacierLiquid.data[r][c];
    gs.total = gs.solid + gs.liquid;
    gs.snowTemp = eb && snowTempOnGlacier.data ? snowTempOnGlacier.data[r][c] : nodata;
    gs.surfaceTemp = eb && surfTempOnGlacier.data ? surfTempOnGlacier.data[r][c] : nodata;
    double glacierSublimation = 0.0, glacierBalance = 0.0;
    // The canopy's unloaded snow is passed as 0 because the part without glacier has already
    // received it.
    const double Mg = runPointModel(r, c, gs, true, 0.0, glacierSublimation, glacierBalance);
    glacierSolid.data[r][c] = gs.solid;
    glacierLiquid.data[r][c] = gs.liquid;
    if (eb) {
        if (snowTempOnGlacier.data) snowTempOnGlacier.data[r][c] = gs.snowTemp;
        if (surfTempOnGlacier.data) surfTempOnGlacier.data[r][c] = gs.surfaceTemp;
        if (snowEvaporationOnGlacier.data) snowEvaporationOnGlacier.data[r][c] = glacierSublimation;
        if (heatTransfer && energyBalanceOnGlacier.data) energyBalanceOnGlacier.data[r][c] = glacierBalance;
    }
    return Mg;
}

// ---------------------------------------------------------------- end of step

void schneemodellklasse::copyRepresentativeCells() {
    // Fills the cells the loop left out, in two passes: first from representatives on this
    // instance, then, in copyFromDistantMasters, from those on others. It has to run before
    // anything that reads all cells, such as the statistics.
    if (!hruMode || !masterHru || !hruUnits || !hruRecords) return;
    std::vector<double**> grids = {total.data,        solid.data,   liquid.data,  daysSnow.data, snowAge.data,
                                   snowFraction.data, rainFraction.data, albedoGrid, outflow.data, meltOnly.data};
    if (snowpoint::isEnergyBalanceMethod(method)) {
        grids.push_back(snowTemp.data);
        grids.push_back(surfTemp.data);
    }
    if (snowpoint::isSlideMethod(method)) {
        grids.push_back(inputMass.data);
        grids.push_back(mobileMass.data);
        grids.push_back(deposition.data);
    }
    if (glacierGridsExist()) {
        grids.push_back(firnMelt.data);
        grids.push_back(iceMelt.data);
    }
    if (isDynamicGlacier())
        for (const OwnedGrid* g : {&massBalance, &oldMassBalance, &glacierSolid, &glacierLiquid, &glacierTotal,
                                 &snowMeltOnGlacier, &surfTempOnGlacier, &snowTempOnGlacier, &snowEvaporationOnGlacier})
            if (g->data) grids.push_back(g->data);
    const OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    forEachOwnCell(cells, [&](int r, int c) { snowCopyRepresentativeLoop(r, c, grids); });
    std::vector<HruStackLevels> stacks;
    // The firn joins the lists only after the local pass, because snowCopyRepresentativeLoop
    // copies the firn on its own. The pass for distant masters needs it named, with levels 0 to
    // firn_levels.
    if (firnStack) {
        grids.push_back(firnSum.data);
        stacks.push_back({firnStack, 0, firn_levels});
    }
    copyFromDistantMasters(*this, *hruRecords, hruUnits, masterHru, grids, stacks);
}

// A cell that is not the representative of its response unit takes the
// representative's values of every grid in `grids` (and its firn).
void schneemodellklasse::snowCopyRepresentativeLoop(int r, int c, const std::vector<double**>& grids) {
    // Cells with a value in masterHru were computed themselves and keep their results. As long as
    // each representative has such a value, the loop reads only from cells it does not write.
    if (masterHru[r][c] != geometry.nodata) return;
    const HruList& units = *hruRecords;
    // The list's first record is a placeholder: unit u is record u.
    const long unit = static_cast<long>(hruUnits[r][c]);
    // A cell whose unit has no record keeps its old values. With a list of 5 records, units 1 to 4
    // are valid, because record 0 is the placeholder.
    if (unit < 1 || unit >= static_cast<long>(units.size()) || !units[static_cast<size_t>(unit)]) return;
    const HydrologicResponseUnit& record = *units[static_cast<size_t>(unit)];
    // A master on another instance arrives after this loop.
    if (record.masterInstance != rank) return;
    const int mr = record.masterRow;
    const int mc = record.masterColumn;
    for (double** g : grids) g[r][c] = g[mr][mc];
    if (firnStack)
        for (int l = 0; l <= firn_levels; ++l) firnStack[r][c][l] = firnStack[mr][mc][l];
    if (firnStack) firnSum.data[r][c] = firnSum.data[mr][mc];
}

// Slides move snow across the borders between instances, so instance 0 computes them on the whole
// grids. Gathering and scattering stand outside the rank test because all instances have to take
// part in them.
void schneemodellklasse::runSlides() {
    std::vector<int> fromGrids = {total.index, liquid.index, solid.index};
    if (isDynamicGlacier())
        fromGrids.insert(fromGrids.end(), {glacierTotal.index, glacierLiquid.index, glacierSolid.index});
    for (int index : fromGrids) MPIGatherGrid(this, index, nullptr);
    if (rank == 0) {
        snowslides::SlideGrids g;
        g.nrows = geometry.nrows;
        g.ncols = geometry.ncols;
        g.ranges = columnRanges;
        g.nodata = geometry.nodata;
        g.zone = gridTable[1].data;
        g.slope = slopeAngle;
        for (int k = 0; k < 4; ++k) g.fraction[k] = slideFraction[k];
        g.maxDeposition = maxDeposition.data;
        g.orderRow = orderRow.data;
        g.orderCol = orderCol.data;
        g.total = total.data;
        g.liquid = liquid.data;
        g.solid = solid.data;
        g.input = inputMass.data;
        g.mobile = mobileMass.data;
        g.deposition = deposition.data;
        if (isDynamicGlacier()) {
            g.glacierTotal = glacierTotal.data;
            g.glacierLiquid = glacierLiquid.data;
            g.glacierSolid = glacierSolid.data;
            g.glacierShare = glacierGrid;
        }
        g.minSlideSlope = minSlideSlope;
        g.slideMassFraction = slideMassFrac;
        snowslides::computeSlides(g);
    }
    // The three slide fluxes are sent back but were not gathered, so on instance 0 their rows from
    // other instances hold nothing current before computeSlides runs.
    std::vector<int> toGrids = {total.index, liquid.index, solid.index};
    if (isDynamicGlacier())
        toGrids.insert(toGrids.end(), {glacierTotal.index, glacierLiquid.index, glacierSolid.index});
    toGrids.insert(toGrids.end(), {inputMass.index, mobileMass.index, deposition.index});
    for (int index : toGrids) MPIScatterGrid(this, index, nullptr);
    // Only after the scatter does each instance hold its cells' new solid storage, against which
    // the layers are compared.
    if (layeredPack) syncLayeredPackAfterSlides();
}

void schneemodellklasse::syncLayeredPackAfterSlides() {
    const OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        // Layer 0 of the solid pack stands for the whole pack. With 52 in the storage and 50 in
        // the layers, 2 are added; a negative difference removes snow. Differences up to 0.0005
        // are taken as rounding and left alone.
        const double difference = solid.data[r][c] - packSolid[r][c][0];
        if (std::fabs(difference) <= 0.0005) return;
        double t = std::min(temperature[r][c], 0.0);
        const int upper = static_cast<int>(packUpper[r][c]);
        // Snow that slid in gets the temperature of the middle layer if the pack has one: 10
        // layers with the upper one at 5 give (10 + 5) / 2 = 7. Otherwise the air temperature is
        // used, at most 0.
        if (heatTransfer && packTemperature && upper <= snowLayerCount)
            t = packTemperature[r][c][(snowLayerCount + upper) / 2];
        addToSnowLayers(r, c, 1.0, difference, 0.0, false, false, t);
    });
}

void schneemodellklasse::accumulateStatistics() {
    const OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    double** zone = gridTable[1].data;
    const double nodata = geometry.nodata;
    const bool eb = snowpoint::isEnergyBalanceMethod(method);
    const bool slides = snowpoint::isSlideMethod(method);
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        const int p = zoneIndex[static_cast<int>(zone[r][c])];
        totalStat.statistic->addZoneValue(r, c, p, solid.data[r][c] + liquid.data[r][c], 1.0);
        outflowStat.statistic->addZoneValue(r, c, p, outflow.data[r][c], 1.0);
        meltOnlyStat.statistic->addZoneValue(r, c, p, meltOnly.data[r][c], 1.0);
        snowDaysStat.statistic->addZoneValue(r, c, p, daysSnow.data[r][c], 1.0);
        snowAgeStat.statistic->addZoneValue(r, c, p, snowAge.data[r][c], 1.0);
        snowStat.statistic->addZoneValue(r, c, p, snowFraction.data[r][c], 1.0);
        rainStat.statistic->addZoneValue(r, c, p, rainFraction.data[r][c], 1.0);
        albedoStat.statistic->addZoneValue(r, c, p, albedoGrid[r][c], 1.0);
        if (eb) {
            // A cell without a snow temperature carries nodata, which would spoil the zone's mean,
            // so it is left out instead of being counted as 0.
            if (snowTemp.data[r][c] > nodata + 1.0)
                snowTempStat.statistic->addZoneValue(r, c, p, snowTemp.data[r][c], 1.0);
            if (surfTemp.data[r][c] > nodata + 1.0)
                surfTempStat.statistic->addZoneValue(r, c, p, surfTemp.data[r][c], 1.0);
        }
        if (slides) {
            inputMassStat.statistic->addZoneValue(r, c, p, inputMass.data[r][c], 1.0);
            mobileMassStat.statistic->addZoneValue(r, c, p, mobileMass.data[r][c], 1.0);
            depositionStat.statistic->addZoneValue(r, c, p, deposition.data[r][c], 1.0);
        }
        if (permafrost) thawDepthStat.statistic->addZoneValue(r, c, p, thawDepth[r][c], 1.0);
        if (glacierGridsExist()) {
            const double g = std::min(1.0, std::max(0.0, glacierGrid[r][c]));
            const double swe = solid.data[r][c] + liquid.data[r][c];
            // The glacier's part enters with the value 0, so that the cell still counts with its
            // full area. With 40 of snow and g = 0.25 the cell contributes 40 at weight 0.75 and 0
            // at weight 0.25, a weighted mean of 30.
            snowNoGlacierStat.statistic->addZoneValue(r, c, p, swe, 1.0 - g);
            snowNoGlacierStat.statistic->addZoneValue(r, c, p, 0.0, g);
            if (outflowNoGlacierStat.statistic) {
                outflowNoGlacierStat.statistic->addZoneValue(r, c, p, outflow.data[r][c], 1.0 - g);
                outflowNoGlacierStat.statistic->addZoneValue(r, c, p, 0.0, g);
            }
            const int code = static_cast<int>(subbasinGrid[r][c]);
            const int s = code >= 0 && code <= largestSubbasinCode ? subbasinIndex[code] : 0;
            // The melt statistics are kept by subbasin position s and not by zone p. Cells without
            // a valid subbasin are left out of them.
            if (s > 0) {
                StatisticItem* parts[3] = {&firnMeltStat, &iceMeltStat, &snowOnIceStat};
                // The glacier's snow melt counts to the firn areas where the
                // cell has firn (never on static glaciers), else to the ice.
                const double a = firnSumAt(r, c) > 0.0 ? 1.0 : 0.0;
                // With snow melt 3, firn melt 2 and firn on the cell, the values are 5 for firn
                // and 0 for snow on ice. Without firn the 3 go to the snow on ice, so the snow
                // melt is counted once in either case.
                const double values[3] = {a * snowMeltOnGlacier.data[r][c] + firnMelt.data[r][c],
                                          iceMelt.data[r][c], (1.0 - a) * snowMeltOnGlacier.data[r][c]};
                for (int k = 0; k < 3; ++k) {
                    if (g > 0.0) {
                        parts[k]->statistic->addZoneValue(r, c, s, values[k], g);
                        parts[k]->statistic->addZoneValue(r, c, s, 0.0, 1.0 - g);
                    } else {
                        parts[k]->statistic->addZoneValue(r, c, s, 0.0, 1.0);
                    }
                }
            }
        }
        // An evaporating tracer's storage is a concentration and has to be weighted by the snow it
        // refers to; an amount gets the plain weight 1.
        for (int t = 1; t <= tracerCount; ++t) {
            const double storage = tracerRecords[t].storageGrid[r][c];
            const double swe = solid.data[r][c] + liquid.data[r][c];
            if (tracerTable[t].evaporating)
                tracerRecords[t].statistic->addZoneValue(r, c, p, storage, swe);
            else
                tracerRecords[t].statistic->addZoneValue(r, c, p, storage, 1.0);
        }
    });
}

void schneemodellklasse::reduceStatistics(int year, int month, int day, int hour, int minute) {
    // The glacier stores and the ice gain are not in this list. accumulateGlacierStores reduces
    // them itself, as they are filled only after the yearly turn, which follows this call.
    StatisticItem* items[] = {&totalStat,    &outflowStat,    &meltOnlyStat, &snowDaysStat,  &snowAgeStat,
                              &snowStat,     &rainStat,       &albedoStat,   &snowTempStat,  &surfTempStat,
                              &inputMassStat, &mobileMassStat, &depositionStat, &snowNoGlacierStat, &firnMeltStat,
                              &iceMeltStat,  &snowOnIceStat,  &firnStat,     &massBalanceStat, &massBalanceGlacierStat,
                              &outflowNoGlacierStat,
                              &thawDepthStat};
    for (StatisticItem* item : items)
        if (item->statistic) item->statistic->reduceZoneStatistics(year, month, day, hour, minute, 1);
}

void schneemodellklasse::writeGridOutputs() {
    std::vector<int> outputs = {total.index,   solid.index,        liquid.index,       daysSnow.index, snowAge.index,
                                snowFraction.index, rainFraction.index, outflow.index, meltOnly.index};
    if (snowpoint::isSlideMethod(method)) {
        outputs.push_back(inputMass.index);
        outputs.push_back(mobileMass.index);
        outputs.push_back(deposition.index);
    }
    if (snowpoint::isEnergyBalanceMethod(method)) {
        outputs.push_back(snowTemp.index);
        outputs.push_back(surfTemp.index);
    }
    if (glacierGridsExist()) {
        outputs.push_back(firnMelt.index);
        outputs.push_back(iceMelt.index);
    }
    // With static glaciers just the three snow storages of the glacier exist for output. Dynamic
    // glaciers write them too, through the longer list below, so this branch excludes them to
    // avoid writing them twice.
    if (glacierGridsExist() && !isDynamicGlacier())
        for (const OwnedGrid* g : {&glacierSolid, &glacierLiquid, &glacierTotal}) outputs.push_back(g->index);
    if (isDynamicGlacier()) {
        writeStackOutput(firnSum.index);
        for (const OwnedGrid* g : {&massBalance, &oldMassBalance, &glacierSolid, &glacierLiquid, &glacierTotal,
                                 &snowMeltOnGlacier, &surfTempOnGlacier, &snowTempOnGlacier, &snowEvaporationOnGlacier})
            outputs.push_back(g->index);
    }
    // A grid that was not created for the chosen methods has no positive index and is skipped,
    // which is why the lists above may name grids that are absent.
    for (int index : outputs)
        if (index > 0) writeGridOutput(index, 1, false);
}

// The second half of a step, and its order is binding. Representatives are copied first so that
// slides and statistics see every cell; slides precede the mass balance, which includes the mass
// moved by them. The yearly turn comes after the statistics and the routing, so both still use the
// glacier shares under which the melt was computed.
void schneemodellklasse::finishTimeStep(int minute, int hour, int day, int month, int year) {
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
    if (!flowControl) return;
    copyRepresentativeCells();
    if (snowpoint::isSlideMethod(method) && !hruMode) runSlides();
    if (isDynamicGlacier()) updateGlacierMassBalance();
    accumulateStatistics();
    if (isDynamicGlacier()) accumulateDynamicStatistics();
    reduceStatistics(year, month, day, hour, minute);
    if (glacierGridsExist()) routeGlacierMelt(year, month, day, hour, minute);
    if (isDynamicGlacier() && isEvaluationStep(minute, hour, day, month)) runYearlyGlacierUpdate();
    // This runs in every step of a dynamic glacier, after a possible turn, because it reports the
    // stores with the new shares and clears the mark that a turn has taken place.
    if (isDynamicGlacier()) accumulateGlacierStores(year, month, day, hour, minute);
    // Grids are written last, so on the evaluation day they show the state after the turn.
    writeGridOutputs();
    for (int t = 1; t <= tracerCount; ++t) {
        tracerRecords[t].statistic->reduceZoneStatistics(year, month, day, hour, minute, 1);
        writeGridOutput(tracerRecords[t].storageGridIndex, 1, false);
    }
}
