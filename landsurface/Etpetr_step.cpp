// The per-step operations of the evapotranspiration module: the potential
// evapotranspiration of every own cell (the one OpenMP loop of the module),
// the evaporation from snow, and the real totals after the soil model's
// sub-steps.
#include <algorithm>
#include <cmath>

#include "config/HydrologicResponseUnits.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "framework/CellLoop.h"
#include "landsurface/Etpetr.h"
#include "landsurface/EvapotranspirationKernels.h"

namespace {

// A NaN fails both comparisons and comes back unchanged.
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

}  // namespace

// Finds the cell whose results stand in for this one. mr and mc may be written even when the
// answer is false, so callers use them only after true.
bool verdunstungsmodellklasse::representedBy(int r, int c, int& mr, int& mc) const {
    // A cell with a value in hruMasterGrid is computed itself; only those holding nodata take
    // their results from another cell.
    if (!hruMode || !hruMasterGrid || hruMasterGrid[r][c] != geometry.nodata) return false;
    const long unit = hruGrid ? static_cast<long>(hruGrid[r][c]) : -1;
    if (unit < 0 || unit >= static_cast<long>(hruMasterCells.size())) return false;
    mr = hruMasterCells[unit].first;
    mc = hruMasterCells[unit].second;
    // Only a representative among this instance's cells can be copied.
    return mr >= geometry.rowFrom && mr <= geometry.rowTo && ownsCell(mr, mc);
}

// A lake cell counts as a lake only while water stands on it; once dry, or if either grid is
// absent, it is treated as land.
bool verdunstungsmodellklasse::isLake(int r, int c) const {
    return lakeCodes && ponding && lakeCodes[r][c] > 0.0 && ponding[r][c] > 0.0;
}

double verdunstungsmodellklasse::glacierShare(int r, int c) const {
    return glacier ? clamp01(glacier[r][c]) : 0.0;
}

// Joins the values at the middles of two neighbouring months. The table is read from month - 1 to
// month + 1, so it needs filled entries 0 and 13 for early January and late December.
double verdunstungsmodellklasse::monthlyValue(const double* table, int day, int month, double before,
                                              double after) const {
    // before/after: the x of the previous and next month's middle.
    if (day <= 15) return etp::interpolate(before, table[month - 1], 15.0, table[month], day);
    // The x axis counts in days of the current month: with 30 days and after = 16, the next
    // month's middle lies at x = 46, and day 20 falls between 16 and 46.
    return etp::interpolate(16.0, table[month], monthLength[month] + after, table[month + 1], day);
}

// Fills the sun tables that all cells of the step share, before the cell loop reads them. It needs
// dayShare and noDaylight to be set already. Every early return leaves subIntervals at 0, which
// makes computeCell skip the clear-sky radiation.
void verdunstungsmodellklasse::prepareSun(int localHour) {
    subIntervals = 0;
    if (noDaylight || ((inputMask & 4) && (inputMask & 8))) return;
    const double h = timeInterval / 60.0 * dayShare;
    // The small deduction keeps rounding noise from opening an extra sub-interval: h = 1.0005
    // gives 1, while h = 2.5 gives 3 sub-intervals of 0.833 hours each.
    const int m = static_cast<int>(std::ceil(h - 0.001));
    if (m < 1) return;
    subIntervals = m;
    subHours = h / m;
    // Sized by the step: a step of more than a day has more daylight
    // sub-intervals than one day could.
    if (static_cast<int>(cosZenith.size()) < m + 1) {
        // The tables are indexed from 1, hence the extra element. They grow but never shrink, so
        // readers must go by subIntervals and not by the vector size.
        cosZenith.assign(m + 1, 0.0);
        clearSkyWeight.assign(m + 1, 0.0);
        clearSkyExponent.assign(m + 1, 0.0);
    }
    const int day = currentDate.day, month = currentDate.month;
    for (int i = 1; i <= m; ++i) {
        // Time at the middle of sub-interval i. With localHour 12, a 60-minute step, one
        // sub-interval and the two other offsets at 0, this is 12 - 1 + 0.5 = 11.5.
        const double t = localHour + hoursToIntEnd - timeInterval / 60.0 + hoursBeforeSunrise + (i - 0.5) * subHours;
        double azimuth = 0.0, elevation = 0.0;
        getSunPosition(day, month, latitude, longitude, t, azimuth, elevation);
        // The local elevation is the sun's angle in radians and hides the terrain grid of the same
        // name. The result is negative while the sun is below the horizon.
        cosZenith[i] = std::cos(pi / 2.0 - elevation);
    }
    // A yearly cosine around turbidity[0], with months taken as 30.5 days. For 21 June the
    // argument is 152.5 + 21 + 10 = 183.5 days, half a cycle, so turbidity[1] enters with about
    // -1; around 21 December it enters with about +1.
    transmissivity =
        turbidity[0] + turbidity[1] * std::cos(2.0 * pi / 365.0 * (30.5 * (month - 1) + day + 10.0));
    etp::clearSkyTerms(cosZenith.data(), m, subHours, transmissivity, clearSkyWeight.data(), clearSkyExponent.data());
}

// Must run before the cell loop: by day computeCell adds to this grid, and without daylight it
// reads the grid as its sunshine value. daylightState tells which of the two meanings, sum or
// mean, the grid has at the moment.
void verdunstungsmodellklasse::prepareSunshineAccumulator() {
    // The daylight steps of a day collect the relative sunshine; the first
    // step without daylight turns the sum into the day's mean, which the
    // night steps use. Steps of 720 minutes and more follow the same rule,
    // so their sum never grows past one day.
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    double** acc = sunshineSum.data;
    if (dayShare > 0.05) {
        // Only the first daylight step after a night clears the sum; later ones keep adding to it.
        if (daylightState == 0) {
            forEachOwnCellInOrder(cells, [&](int r, int c) { acc[r][c] = 0.0; });
            daylightState = 1;
            daylightSteps = 0;
        }
        // Counted before the cell loop adds this step's sunshine, so sum and count agree again
        // once the step is done.
        ++daylightSteps;
    } else if (daylightState == 1) {
        const int n = daylightSteps;
        // Three daylight steps with 0.2, 0.5 and 0.8 leave 1.5 / 3 = 0.5. A count of 0 would
        // divide by zero, so the cell then takes 0.5 as a middle value.
        forEachOwnCellInOrder(cells, [&](int r, int c) { acc[r][c] = n < 1 ? 0.5 : acc[r][c] / n; });
        // Marks the grid as a mean. Without this the next night step would divide it by the count
        // again.
        daylightState = 0;
    }
    // Only steps longer than twelve hours have their temperature split into a day and a night
    // value in computeCell, so only they need these two terms.
    if (timeInterval > 720.0 && method == 1) {
        const int day = currentDate.day, month = currentDate.month;
        amplitudeOfDay = monthlyValue(amplitudes, day, month, -15.5, 15.0);
        annualShift = annualVariability * std::cos(2.0 * pi / 365.0 * dayOfYear(day, month));
    }
}

// Computes the potentials of one step. The order is binding: the daylight share first, then the
// sun tables and the accumulator that depend on it, then the cells, then the copies and
// statistics, and the output last.
void verdunstungsmodellklasse::runTimeStep(int minute, int hour, int day, int month, int year) {
    if (!flowControl) return;
    setTimeAndReport(minute, hour, day, month, year, "pot. evaptranspir.", nullptr);
    // The sun and the monthly tables work in local time, so currentDate carries the local hour
    // during the computation. The data hour is kept here and put back before statistics and grids
    // are written.
    const int dataHour = currentDate.hour;
    const int localHour = static_cast<int>(hour + localTimeShift);
    currentDate.hour = localHour;

    for (int l = 0; l <= layers; ++l) {
        potentialTranspirationStat[l]->reset();
        potentialInterceptionStat[l]->reset();
    }
    potentialEvaporationStat.reset();
    radiationStat.reset();
    cloudinessStat.reset();

    computeDaylightShare();
    // Methods 2 and 4 use no radiation, so their cells are sent past the whole radiation branch.
    // dayShare keeps its value, because HAMON still needs it.
    if (method == 2 || method == 4) noDaylight = 1;
    prepareSun(localHour);
    prepareSunshineAccumulator();

    // Cells may run in parallel, so computeCell may write only to the entries of its own cell and
    // must treat the shared tables as read-only.
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) { computeCell(r, c); });

    // Has to wait until the cell loop is complete, because represented cells copy results that may
    // belong to cells later in the order.
    addPotentialStatistics();
    currentDate.hour = dataHour;
    const ModelDate d = currentDate;
    for (int l = 0; l <= layers; ++l) {
        potentialTranspirationStat[l]->reduce(d);
        potentialInterceptionStat[l]->reduce(d);
        writeGridOutput(potentialTranspiration[l].index, 1, false);
        writeGridOutput(potentialInterception[l].index, 1, false);
    }
    potentialEvaporationStat.reduce(d);
    writeGridOutput(potentialEvaporation.index, 1, false);
    radiationStat.reduce(d);
    cloudinessStat.reduce(d);
}

// Works out radiation and cloudiness first, then the demand. Method 1 computes day and night for
// each layer and sums them into layer 0; methods 2 to 4 give one demand for the whole cell, stored
// in layers 0 and 1.
void verdunstungsmodellklasse::computeCell(int r, int c) {
    const double dt = timeInterval;
    const double nodata = geometry.nodata;
    if (hruMode && hruMasterGrid && hruMasterGrid[r][c] == nodata) {
        // The cell is not computed itself. The nodata written here is replaced by the
        // representative's values in addPotentialStatistics.
        for (int l = 0; l <= layers; ++l) potentialTranspiration[l].data[r][c] = potentialInterception[l].data[r][c] = nodata;
        potentialEvaporation.data[r][c] = nodata;
        return;
    }
    const double z = elevation[r][c];
    // The temperature and radiation grids changed here are put back by the
    // driver at the top of the next step (framework/StepInputs.h): every
    // step starts from the grid's own value.
    double& tDay = temperature[r][c];
    // Kept apart because tDay refers to the grid itself and may be raised further down.
    const double dayBase = tDay;
    const double* cr = radiationCoefficients;

    // These starting values are also the results of a step without daylight: no radiation and a
    // cloudiness of 0.5.
    double q = 0.0, rs = 0.0, f, w = 0.0, cloud = 0.5;
    double albedoValue = 0.0;
    const bool lake = lakeSwitch > 0 && isLake(r, c);
    if (noDaylight) {
        f = sunshineSum.data[r][c];
    } else {
        // Without a pressure grid the pressure follows from height and temperature: at z = 0 it is
        // 1013, at z = 500 and 10 °C about 954.
        const double p = airPressure ? airPressure[r][c] : 1013.0 * std::exp(-z / (7991.0 + 29.33 * dayBase));
        double r0 = 0.0;
        const int m = subIntervals;
        // Tests the middle sub-interval (for m = 5 the third, for m = 1 the first). The limit of
        // 0.017 corresponds to a sun about one degree above the horizon; below it r0 stays 0.
        if (!((inputMask & 4) && (inputMask & 8)) && m >= 1 && cosZenith[m / 2 + 1] > 0.017)
            r0 = etp::clearSkyRadiation(clearSkyWeight.data(), clearSkyExponent.data(), m, p);
        f = 0.0;
        // Sunshine and the radiation ratio w are derived from each other: measured sunshine gives
        // w by a cubic; without it, measured radiation over clear-sky radiation gives w, and a
        // second cubic gives f. At or below the threshold f stays 0.
        if (sunshine) {
            f = sunshine[r][c];
            w = cr[0] + cr[1] * f + cr[2] * f * f + cr[3] * f * f * f;
        } else if (r0 > 0.0) {
            w = clamp01(radiation[r][c] / r0);
            if (w > sunshineThreshold) {
                const double* cs = sunshineCoefficients;
                f = cs[0] + cs[1] * w + cs[2] * w * w + cs[3] * w * w * w;
                if (f > 1.0) f = 1.0;
                if (f < 0.0) f = 0.0;
            }
        }
        if (radiation) {
            double& rg = radiation[r][c];
            // The correction grows with sunshine, since the diffuse part does not depend on slope:
            // a grid value of 1.2 with cr[0] = 0.2 and f = 0.5 gives 0.2 * 0.8 * 0.5 + 1 = 1.08.
            // rg refers to the grid, so later readers in this step see the corrected value.
            if (radiationCorrectionGrid) rg *= (radiationCorrectionGrid[r][c] - 1.0) * (1.0 - cr[0]) * f + 1.0;
            q = rg;
        } else if (radiationCorrectionGrid) {
            // Only the sunshine-dependent terms are corrected; the constant cr[0] is left as it
            // is. A correction of 1 gives the same result as w * r0 when sunshine is measured.
            q = ((cr[3] * f * f + cr[2] * f + cr[1]) * f * radiationCorrectionGrid[r][c] + cr[0]) * r0;
        } else {
            q = w * r0;
        }
        sunshineSum.data[r][c] += f;
        q = etp::capRadiation(q, dt, dayShare);
        // Without an albedo grid the value stays 0 and all of q counts as absorbed.
        if (albedo) albedoValue = lake ? albedoOpenWater : albedo[r][c];
        rs = (1.0 - albedoValue) * q;
        cloud = etp::cloudinessFromRatio(w);
    }
    correctedRadiation.data[r][c] = q;
    cloudiness.data[r][c] = cloud;

    double& ePot = potentialEvaporation.data[r][c];
    ePot = 0.0;
    realEvaporation.data[r][c] = 0.0;
    // Cleared here as well as in computeSnowEvaporation, since endSubSteps adds this grid to the
    // total even when the snow step does not run or its method leaves the grid untouched.
    snowEvaporation.data[r][c] = 0.0;
    double& p0 = potentialTranspiration[0].data[r][c];
    double& i0 = potentialInterception[0].data[r][c];
    double& real0 = realTranspiration[0].data[r][c];

    if (method == 1) {
        double tNight = nightTemperature[r][c];
        if (dt > 720.0) {
            const double nightBase = tNight;
            // The daily temperature range shrinks with height and with a cloudier sky, that is, a
            // smaller w.
            const double u = std::exp(-z / heightScale) * w * amplitudeOfDay;
            const double up = (dayFraction + annualShift) * u;
            // The two shifts always add up to u: with u = 10, dayFraction 0.4 and annualShift 0.05
            // the day rises by 4.5 and the night falls by 5.5.
            const double down = ((1.0 - dayFraction) - annualShift) * u;
            tDay = dayBase + up;
            // Both names may point at one grid. Writing the night value there would overwrite the
            // day value just set, so tNight then keeps what was read before.
            if (nightTemperature != temperature) {
                tNight = nightBase - down;
                nightTemperature[r][c] = tNight;
            }
        }
        p0 = i0 = real0 = 0.0;
        etp::LayerState state;
        etp::LayerPart part;
        part.stepMinutes = dt;
        part.elevation = z;
        part.hasPressure = airPressure != nullptr;
        part.pressure = airPressure ? airPressure[r][c] : 0.0;
        part.hasVapour = vapour != nullptr;
        part.vapour = vapour ? vapour[r][c] : 0.0;
        part.humidity = humidity ? humidity[r][c] : 0.0;
        part.hasNetRadiation = netRadiation;
        part.netRadiation = netRadiation ? radiation[r][c] : 0.0;
        part.shortwave = rs;
        part.sunshine = f;
        part.diffuse = cr[0];
        part.wind = wind[r][c];
        part.rsoil = soilResistance[r][c];
        part.tiles = arcVeg > 0;
        part.z0Water = z0OpenWater;
        // Tiles and single-layer runs do not use the multilayer table, so landuse0 is read as an
        // index only here.
        if (layers > 1 && arcVeg == 0) {
            const MultilayerLanduseEntry& e = multilayerTable[static_cast<int>(landuse0[r][c])];
            part.extinction = e.k_extinct;
            part.laiScale = e.LAI_scale;
        }
        int lowestPresent = 0;
        // Layer 1 is the top one, so the search from the highest index down stops at the lowest
        // layer that exists.
        for (int l = layers; l >= 1; --l)
            if (landuse[l][r][c] > nodata) {
                lowestPresent = l;
                break;
            }
        // With layers 1 and 3 present and 2 absent, layer 3 is shaded by the leaf area of layer 1,
        // and the gap adds nothing.
        int previousPresent = 0;
        for (int l = 1; l <= layers; ++l) {
            double& pl = potentialTranspiration[l].data[r][c];
            double& il = potentialInterception[l].data[r][c];
            if (!(landuse[l][r][c] > nodata)) {
                pl = il = 0.0;
                continue;
            }
            // Only layers that exist shade and shelter the ones below.
            if (previousPresent > 0) state.laiAbove += lai[previousPresent][r][c];
            // Tiles lie side by side, so each of them is a top layer; otherwise only the first
            // layer present is.
            part.top = l == 1 || arcVeg > 0 || previousPresent == 0;
            part.lowest = l == lowestPresent;
            part.lake = l == lowestPresent && arcVeg == 0 && lake;
            part.noExtinction = arcVeg < 0 && part.top;
            part.coverage = coverage[l][r][c];
            part.lai = lai[l][r][c];
            part.rc = canopyResistance[l][r][c];
            part.z0 = roughness[l][r][c];
            part.ri = interceptionResistance[l][r][c];
            etp::LayerResult night, daylight;
            // A part of the day below one percent is left out. A step wholly in the day or in the
            // night thus calls the kernel once per layer.
            if (nightShare >= 0.01) {
                part.day = false;
                part.T = tNight;
                part.share = nightShare;
                night = etp::penmanMonteith(part, state);
            }
            if (dayShare >= 0.01) {
                part.day = true;
                part.T = tDay;
                part.share = dayShare;
                daylight = etp::penmanMonteith(part, state);
            }
            // Tiles count by their share of the cell; stacked layers each cover the whole cell and
            // count fully.
            const double weight = arcVeg > 0 ? tileFraction[l][r][c] : 1.0;
            pl = std::max(weight * (night.transpiration + daylight.transpiration), 0.0);
            il = std::max(weight * (night.interception + daylight.interception), 0.0);
            ePot += weight * (night.soil + daylight.soil);
            realTranspiration[l].data[r][c] = 0.0;
            p0 += pl;
            i0 += il;
            previousPresent = l;
        }
        // Done after the loop, when the soil evaporation of all layers is complete. Layer 0 thus
        // holds transpiration plus soil evaporation.
        p0 += ePot;
        return;
    }

    double e = 0.0;
    const double tCell = tDay;
    if (method == 2) {
        const double pec = monthlyValue(hamonCoefficients, currentDate.day, currentDate.month, -15.0, 16.0);
        e = etp::hamon(tCell, dayShare, pec, dt);
        const int position = static_cast<int>(landuse[1][r][c]);
        const double factor = (landuseTable && position >= 1) ? landuseTable[position].getETPHamonFactor() : 1.0;
        // A land use factor other than 1 takes precedence; the open-water factor applies only if
        // the land use leaves the demand unchanged.
        if (factor != 1.0)
            e *= factor;
        else if (lakeSwitch > 0 && ponding && lakeCodes && ponding[r][c] > 5.0 && lakeCodes[r][c] != nodata)
            e *= openWaterHamonFactor;
    } else if (method == 3) {
        e = etp::wendling(q, albedoValue, coastFactor, tCell, dt);
    } else if (method == 4) {
        const double es = etp::haudeSaturation(tCell);
        // Humidity is preferred; without it the vapour grid is read unchecked, so method 4 needs
        // one of the two.
        const double rh = humidity ? clamp01(humidity[r][c]) : clamp01(vapour[r][c] / es);
        e = etp::haude(tCell, rh, haudeCoefficients[currentDate.month], dt);
    }
    p0 = e;
    // A negative potential (WENDLING below -22 °C) would hand the soil a
    // negative demand, that is water.
    ePot = std::max((1.0 - coverage[1][r][c]) * e, 0.0);
    p0 = std::max(p0, 0.0);
    // Interception and transpiration start from the same demand here, so these are two views of
    // one amount and must not be added.
    i0 = p0;
    real0 = 0.0;
    realTranspiration[1].data[r][c] = 0.0;
    potentialTranspiration[1].data[r][c] = p0;
    potentialInterception[1].data[r][c] = i0;
}

// Completes the represented cells and then feeds the statistics. Masters held by other instances
// are fetched first, then local ones are copied, so that each cell is whole before it is counted.
void verdunstungsmodellklasse::addPotentialStatistics() {
    bool any = potentialEvaporationStat.active() || radiationStat.active() || cloudinessStat.active();
    for (int l = 0; l <= layers; ++l)
        any = any || potentialTranspirationStat[l]->active() || potentialInterceptionStat[l]->active();
    // With response units the copying is needed even if no statistic is active, because later
    // parts of the step read these grids cell by cell.
    if (!any && !hruMode) return;
    const double nodata = geometry.nodata;
    if (hruMode && hruRecords) {
        std::vector<double**> copied = {potentialEvaporation.data, correctedRadiation.data, cloudiness.data};
        for (int l = 0; l <= layers; ++l) {
            copied.push_back(potentialTranspiration[l].data);
            copied.push_back(potentialInterception[l].data);
        }
        copyFromDistantMasters(*this, *hruRecords, hruGrid, hruMasterGrid, copied);
    }
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        int mr = 0, mc = 0;
        if (representedBy(r, c, mr, mc)) {
            for (int l = 0; l <= layers; ++l) {
                potentialTranspiration[l].data[r][c] = potentialTranspiration[l].data[mr][mc];
                potentialInterception[l].data[r][c] = potentialInterception[l].data[mr][mc];
            }
            potentialEvaporation.data[r][c] = potentialEvaporation.data[mr][mc];
            correctedRadiation.data[r][c] = correctedRadiation.data[mr][mc];
            cloudiness.data[r][c] = cloudiness.data[mr][mc];
        }
        if (!any) return;
        if (method == 1) {
            for (int l = 1; l <= layers; ++l) {
                // An absent layer is counted as 0 rather than skipped, so a zone's mean refers to
                // its whole area.
                const bool present = landuse[l][r][c] > nodata;
                potentialTranspirationStat[l]->add(*this, r, c, present ? potentialTranspiration[l].data[r][c] : 0.0, 1.0);
                potentialInterceptionStat[l]->add(*this, r, c, present ? potentialInterception[l].data[r][c] : 0.0, 1.0);
            }
        }
        potentialTranspirationStat[0]->add(*this, r, c, potentialTranspiration[0].data[r][c], 1.0);
        potentialInterceptionStat[0]->add(*this, r, c, potentialInterception[0].data[r][c], 1.0);
        potentialEvaporationStat.add(*this, r, c, potentialEvaporation.data[r][c], 1.0);
        radiationStat.add(*this, r, c, correctedRadiation.data[r][c], 1.0);
        cloudinessStat.add(*this, r, c, cloudiness.data[r][c], 1.0);
    });
}

// The receiver is optional. It gets row, column and the evaporation taken from the snow outside
// the glacier, and 0 for cells that only copy their values.
void verdunstungsmodellklasse::setSnowEvaporationTaken(std::function<void(int, int, double)> taken) {
    snowEvaporationTaken = std::move(taken);
}

// With HAMON, WENDLING and HAUDE layer 1 carries the cell's whole demand E
// and the potential evaporation is the soil's share (1 - c)·E of that same
// demand (c the coverage of layer 1), not a second demand on top of it: the
// soil may take its share of what layer 1 has left of E after interception
// and snow. Water standing on the ground may pay layer 1's demand within
// the soil model's steps; the soil model then cuts this share by the same
// rule (evaporationInLayerOne tells it to), and of the rest takes at most c
// as transpiration, so the real total stays within E.
double verdunstungsmodellklasse::soilDemandLeft(int r, int c, double layerOneLeft, double ePot) const {
    if (method < 2 || method > 4) return ePot;
    const double cover = std::min(1.0, std::max(0.0, coverage[1][r][c]));
    // With a coverage of 0.6, 3.0 left in layer 1 and ePot = 2.0, the soil keeps min(2.0, 0.4 *
    // 3.0) = 1.2. The result never exceeds ePot, so the cut can be applied again later in the
    // step.
    return std::min(ePot, (1.0 - cover) * std::max(layerOneLeft, 0.0));
}

// Lets snow pay part of the demand before the soil model sees it: what the snow gives is taken
// from the store and from the potentials. It therefore belongs after runTimeStep and before
// beginSubSteps.
void verdunstungsmodellklasse::computeSnowEvaporation(int minute, int hour, int day, int month, int year) {
    if (!flowControl || !solidSnowStorage) return;
    setTimeAndReport(minute, hour, day, month, year, "snow_evaporation", nullptr);
    if (!glacierSnowLookedUp) {
        glacierSnowLookedUp = true;
        const int e = findGrid("SnowEvaporation_onGlacier", true);
        const int t = findGrid("TotalSnowStorage_onGlacier", true);
        const int s = findGrid("SolidSnowStorage_onGlacier", true);
        // The glacier grids are used only if all three exist; otherwise both pointers stay unset
        // and the glacier part is skipped below.
        if (e > 0 && t > 0 && s > 0) {
            glacierSnowEvaporation = gridTable[e].data;
            glacierSolidSnow = gridTable[s].data;
        }
    }
    snowEvaporationStat.reset();
    const double nodata = geometry.nodata;
    const bool blocking = snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        if (hruMode && hruMasterGrid && hruMasterGrid[r][c] == nodata) return;
        double& s = solidSnowStorage[r][c];
        double& eSnow = snowEvaporation.data[r][c];
        double& ePot = potentialEvaporation.data[r][c];
        const double d = glacierShare(r, c);
        if (blocking) {
            // With these snow methods any snow on the cell stops the demand of its layers and of
            // the soil, and nothing is taken from the snow.
            if (s > 0.0) {
                for (int l = 1; l <= layers; ++l)
                    if (landuse[l][r][c] > nodata) potentialTranspiration[l].data[r][c] = 0.0;
                ePot = 0.0;
            }
        } else {
            eSnow = 0.0;
            if (glacierSnowEvaporation) glacierSnowEvaporation[r][c] = 0.0;
            // Moves as much as the store can give. Demand 2 and store 5 leave 0 and 3; demand 5
            // and store 2 leave 3 and 0. What taken gains is exactly what demand and store each
            // lose.
            auto serve = [](double& demand, double& store, double& taken) {
                if (demand <= store) {
                    taken += demand;
                    store -= demand;
                    demand = 0.0;
                } else {
                    taken += store;
                    demand -= store;
                    store = 0.0;
                }
            };
            // A cell fully covered by glacier has no snow outside it to evaporate. Layers are
            // served from the top down, so upper ones have first claim on the snow.
            if (d < 1.0 && s > 0.0) {
                for (int l = 1; l <= layers; ++l)
                    if (landuse[l][r][c] > nodata) serve(potentialTranspiration[l].data[r][c], s, eSnow);
                // The soil's share must shrink before it is served; otherwise it would claim snow
                // for a demand that layer 1 has already met.
                ePot = soilDemandLeft(r, c, potentialTranspiration[1].data[r][c], ePot);
                serve(ePot, s, eSnow);
            }
            // The glacier part serves copies: it does not lower the
            // potentials. Without the glacier snow grids there is nothing
            // to take from.
            if (d > 0.0 && glacierSnowEvaporation && glacierSolidSnow) {
                double& sg = glacierSolidSnow[r][c];
                double& eg = glacierSnowEvaporation[r][c];
                double layerOne = 0.0;
                for (int l = 1; l <= layers; ++l)
                    if (landuse[l][r][c] > nodata) {
                        double copy = potentialTranspiration[l].data[r][c];
                        serve(copy, sg, eg);
                        // Layer 1's remainder is kept so that the soil's share on the glacier
                        // follows what this snow has paid, not the grid value.
                        if (l == 1) layerOne = copy;
                    }
                double copy = soilDemandLeft(r, c, layerOne, ePot);
                serve(copy, sg, eg);
            }
            if (snowEvaporationTaken) snowEvaporationTaken(r, c, eSnow);
        }
    });
    // The snow stores are copied along with the potentials, because the loop above lowered them
    // only in cells that are computed themselves.
    if (hruMode && hruRecords) {
        std::vector<double**> copied = {potentialEvaporation.data, snowEvaporation.data, solidSnowStorage};
        for (int l = 0; l <= layers; ++l) {
            copied.push_back(potentialTranspiration[l].data);
            copied.push_back(potentialInterception[l].data);
        }
        if (glacierSnowEvaporation) copied.push_back(glacierSnowEvaporation);
        if (glacierSolidSnow) copied.push_back(glacierSolidSnow);
        copyFromDistantMasters(*this, *hruRecords, hruGrid, hruMasterGrid, copied);
    }
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        int mr = 0, mc = 0;
        if (hruMode && hruRecords && takesFromDistantMaster(*this, *hruRecords, hruGrid, hruMasterGrid, r, c)) {
            // The cell took nothing from its own snow; its values came from the master, so 0 is
            // reported to avoid counting the evaporation twice.
            if (snowEvaporationTaken) snowEvaporationTaken(r, c, 0.0);
        } else if (representedBy(r, c, mr, mc)) {
            for (int l = 0; l <= layers; ++l) {
                potentialTranspiration[l].data[r][c] = potentialTranspiration[l].data[mr][mc];
                potentialInterception[l].data[r][c] = potentialInterception[l].data[mr][mc];
            }
            potentialEvaporation.data[r][c] = potentialEvaporation.data[mr][mc];
            snowEvaporation.data[r][c] = snowEvaporation.data[mr][mc];
            solidSnowStorage[r][c] = solidSnowStorage[mr][mc];
            if (glacierSnowEvaporation) glacierSnowEvaporation[r][c] = glacierSnowEvaporation[mr][mc];
            if (glacierSolidSnow) glacierSolidSnow[r][c] = glacierSolidSnow[mr][mc];
            if (snowEvaporationTaken) snowEvaporationTaken(r, c, 0.0);
        }
        snowEvaporationStat.add(*this, r, c, snowEvaporation.data[r][c], 1.0);
    });
    snowEvaporationStat.reduce(currentDate);
    writeGridOutput(snowEvaporation.index, 1, false);
}

// Prepares the totals for the soil model's sub-steps. It must come after interception and snow
// have lowered the demands.
void verdunstungsmodellklasse::beginSubSteps(int minute, int hour, int day, int month, int year, int) {
    if (!flowControl) return;
    setTimeAndReport(minute, hour, day, month, year, "real evapotranspir.", nullptr);
    // The grid may not exist yet on the first call, so the search is repeated each step until it
    // is found.
    if (!interceptionEvaporation) {
        const int i = findGrid("interception_evaporation0", true);
        if (i > 0) interceptionEvaporation = gridTable[i].data;
    }
    for (int l = 0; l <= layers; ++l) realTranspirationStat[l]->reset();
    realEvaporationStat.reset();
    // Interception (and snow, when the snow model runs) have lowered the
    // demand of layer 1 by now; the soil's share follows it.
    if (method >= 2 && method <= 4)
        forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
            double& ePot = potentialEvaporation.data[r][c];
            ePot = soilDemandLeft(r, c, potentialTranspiration[1].data[r][c], ePot);
        });
}

// Nothing is done within a sub-step; endSubSteps works on what the grids hold after the last one.
void verdunstungsmodellklasse::runSubStep(int, int, int, int, int, int) {}

// Builds the cell totals and their statistics. It must run once per step, since one branch below
// adds to the total already in the grid.
void verdunstungsmodellklasse::endSubSteps(int minute, int hour, int day, int month, int year, int) {
    if (!flowControl) return;
    currentDate = ModelDate{minute, hour, day, month, year};
    const double nodata = geometry.nodata;
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const double d = glacierShare(r, c);
        double sum = 0.0;
        for (int l = 1; l <= layers; ++l) {
            const double t = realTranspiration[l].data[r][c];
            const bool present = landuse[l][r][c] > nodata;
            // The two entries together weigh 1: with t = 2 and a glacier share of 0.25 the cell
            // counts as 1.5, as the glacier part transpires nothing.
            realTranspirationStat[l]->add(*this, r, c, present ? t : 0.0, 1.0 - d);
            realTranspirationStat[l]->add(*this, r, c, 0.0, d);
            sum += t;
        }
        double& t0 = realTranspiration[0].data[r][c];
        const double eSnow = snowEvaporation.data[r][c];
        // With the interception grid the total is built afresh from its four parts; without it
        // only the snow evaporation is added to what layer 0 already holds.
        if (interceptionEvaporation)
            t0 = interceptionEvaporation[r][c] + eSnow + realEvaporation.data[r][c] + sum;
        else
            t0 += eSnow;
        const double glacierPart = glacierSnowEvaporation ? glacierSnowEvaporation[r][c] : eSnow;
        // Weighted by area: with d = 0.25, t0 = 2 and a glacier part of 0.4 this is 1.5 + 0.1 =
        // 1.6. The grid itself keeps t0, the value outside the glacier.
        realTranspirationStat[0]->add(*this, r, c, (1.0 - d) * t0 + d * glacierPart, 1.0);
        realEvaporationStat.add(*this, r, c, realEvaporation.data[r][c], 1.0 - d);
        realEvaporationStat.add(*this, r, c, 0.0, d);
    });
    for (int l = 0; l <= layers; ++l) {
        realTranspirationStat[l]->reduce(currentDate);
        writeGridOutput(realTranspiration[l].index, 1, false);
    }
    realEvaporationStat.reduce(currentDate);
    writeGridOutput(realEvaporation.index, 1, false);
}
