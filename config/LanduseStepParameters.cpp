/*
 * Brings the vegetation parameter grids forward with the simulation date. Each call of
 * updateMultilayerParameters adds its step's share to the daily mean temperature; the call that
 * ends the day then runs the moving average, the phenology and the curves in that order, and
 * clears the daily mean afterwards. The phenology decides per cell when growth and leaf fall start
 * and writes these days into the state grids and fixpoint stacks of LanduseGridState.
 * LanduseStepState carries the temperature pointers and the number of averaged days from call to
 * call, so the same object has to be passed throughout a run.
 */
#include "config/LanduseStepParameters.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "config/LanduseTable.h"
#include "config/MessageText.h"
#include "config/ZoneTable.h"

namespace {


// Calls f(r, k) for every own cell of the instance's rows.
template <typename F>
void forOwnCells(const modelobject& mo, double** zone, F&& f) {
    for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r) {
        // The range starts out empty (0 to -1), so a row for which zoneColumnsOf sets no columns
        // is skipped.
        int first = 0, last = -1;
        zoneColumnsOf(mo, r, first, last);
        for (int k = first; k <= last; ++k)
            if (zone[r][k] > mo.geometry.nodata && mo.ownsCell(r, k)) f(r, k);
    }
}

// The per-layer vectors are indexed from 1, so layer layerCount can be used only if the size is
// greater than layerCount; an unused, empty vector fails this test.
bool layersExist(const LanduseStepInput& in) {
    const LanduseGridState& g = in.grids;
    return g.layerCount >= 1 && in.layerGrids && in.table &&
           static_cast<int>(g.parameters[ROOT_DEPTH].size()) > g.layerCount;
}

void lookUpTemperature(modelobject& mo, LanduseStepState& step) {
    const int p = mo.findGrid("temperature", false);
    if (p < 1 || p > 999 || !mo.gridTable[p].data) {
        fatalError(mo.diag,
                   messageText("FATAL: could not find grid with label \"", "temperature",
                               "\". \nThis grid must be present (either by interpolating ",
                               "or by reading or as standard grid) for using dynamic phenology")
                       .c_str(),
                   ErrorCode::MissingGrid);
    }
    // The pointer is kept in the step state, and the caller searches again only while it is null.
    step.temperature = mo.gridTable[p].data;
    // Soil moisture is optional: with a null meanTheta the phenology works with a stress factor of
    // 1.
    const int theta = mo.findGrid("MeanThetaInRootZone", false);
    step.meanTheta = theta > 0 ? mo.gridTable[theta].data : nullptr;
}

// Shifts the daily means by one level, puts today's into level 1 and averages. It needs the
// finished daily mean, so it has to run before temperatureAvg is cleared.
void movingAverage(modelobject& mo, double** zone, LanduseGridState& g, LanduseStepState& step) {
    // Until seven days have passed the divisor is the number of days seen. On the third day the
    // sum of three means is divided by 3, which is right only if the levels not yet filled hold 0.
    step.movingAverageDays = step.movingAverageDays + 1 > 7 ? 7 : step.movingAverageDays + 1;
    double*** stack = g.temperatureMovAvg7Stack;
    double** mean = g.temperatureMovAvg7;
    double** today = g.temperatureAvg;
    const double days = step.movingAverageDays;
    forOwnCells(mo, zone, [&](int r, int k) {
        double* level = stack[r][k];
        // Shifts from the top down so that no level is overwritten before it is copied. Level 0
        // stays out of it because updateDynamicPhenology keeps its cold-day counter there.
        for (int l = 7; l >= 2; --l) level[l] = level[l - 1];
        level[1] = today[r][k];
        double sum = 0.0;
        for (int l = 1; l <= 7; ++l) sum += level[l];
        mean[r][k] = sum / days;
    });
    mo.writeGridOutput(g.temperatureMovAvg7Position, 1, false);
}

// The parameter grids of every layer for the day of the step.
void recomputeLayers(modelobject& mo, double** zone, const LanduseStepInput& in, int day, int month, int year) {
    LanduseGridState& g = in.grids;
    const double nodata = mo.geometry.nodata;
    DiagStream* diag = mo.diag;
    double** elevation = mo.gridTable[2].data;
    const int D = LanduseTableEntry::dayOfYear(day, month, year);
    for (int n = 1; n <= g.layerCount; ++n) {
        double** layer = in.layerGrids[n];
        const LayerParameterGrids P(g, n);
        forOwnCells(mo, zone, [&](int r, int k) {
            if (layer[r][k] == nodata) {
                if (P.albedo) P.albedo[r][k] = nodata;
                if (P.evaporation) P.evaporation[r][k] = nodata;
                P.rootDepth[r][k] = P.lai[r][k] = P.coverage[r][k] = P.interception[r][k] = P.canopy[r][k] = nodata;
                P.roughness[r][k] = P.vegStart[r][k] = P.vegStop[r][k] = nodata;
                return;
            }
            // The layer grid holds positions in the land-use table, so the cell value is used
            // directly as the index.
            const LanduseTableEntry& E = in.table[static_cast<int>(layer[r][k])];
            const double h = elevation[r][k];
            const int mask = E.parameterMask;
            // Albedo and evaporation resistance exist for layer 1 only. Each is recomputed only if
            // the entry's mask has its bit; otherwise the grid keeps its value.
            if (n == 1) {
                if ((mask & LANDUSE_MASK_ALBEDO) && P.albedo) P.albedo[r][k] = E.getAlbedo(diag, D, h, 1, r, k);
                if ((mask & LANDUSE_MASK_EVAPORATION) && P.evaporation)
                    P.evaporation[r][k] = E.getEvaporationResistanceForDate(diag, day, month, year, h, 1, r, k);
            }
            computeLayerCurves(diag, E, P, D, day, month, year, h, n, r, k);
            // On the balance reset day both days go back to -1, which makes the two lookups below
            // fetch them anew in the same pass.
            if (D == E.JDVegetationResetForBalance) {
                P.vegStart[r][k] = -1.0;
                P.vegStop[r][k] = -1.0;
                P.vegDuration[r][k] = 0.0;
            }
            // Start and stop day are looked up only while unset, so a day found once stays until
            // the reset. A start of 0 counts as unset, a stop of 0 does not.
            if (P.vegStart[r][k] <= 0.0) P.vegStart[r][k] = E.getVegetationStartDay(diag, D, h, n, r, k);
            if (P.vegStop[r][k] < 0.0)
                P.vegStop[r][k] = E.getVegetationStopDayForDate(diag, day, month, year, h, n, r, k);
            // The limits come last so that they also hold for values the curves have just written.
            // Root depth and roughness stay above zero, and coverage stays between 0 and 1.
            if (P.rootDepth[r][k] < 0.01) P.rootDepth[r][k] = 0.01;
            if (P.coverage[r][k] < 0.0) P.coverage[r][k] = 0.0;
            if (P.coverage[r][k] > 1.0) P.coverage[r][k] = 1.0;
            if (P.lai[r][k] < 0.0) P.lai[r][k] = 0.0;
            if (P.interception[r][k] < 0.0) P.interception[r][k] = 0.0;
            if (P.roughness[r][k] <= 0.0) P.roughness[r][k] = 0.01;
        });
    }
}

// Only raises the request flags and never lowers them. The reset and write days come from the one
// record passed in, which the caller takes from table element 0.
void raiseVegetationRequests(modelobject& mo, const LanduseTableEntry& record, int day, int month, int year) {
    const int D = LanduseTableEntry::dayOfYear(day, month, year);
    const bool reset = D == record.JDVegetationResetForBalance;
    const bool write = D == record.JDVegetationWriteForBalance;
    if (!reset && !write) return;
    for (int p = 1; p < GRID_TABLE_SIZE - 1; ++p) {
        GridTableEntry& e = mo.gridTable[p];
        // The first entry without a name ends the used part of the grid table.
        if (!e.name || e.name[0] == '\0') break;
        if (reset) e.vegResetRequest = 1;
        if (write) e.vegOutputRequest = 1;
    }
}

void countVegetationDuration(modelobject& mo, double** zone, const LanduseGridState& g) {
    const GridGeometry& geo = mo.geometry;
    for (int n = 1; n <= g.layerCount; ++n) {
        double** start = g.parameters[VEGETATION_START][n];
        double** stop = g.parameters[VEGETATION_STOP][n];
        double** duration = g.parameters[VEGETATION_DURATION][n];
        forOwnCells(mo, zone, [&](int r, int k) {
            // A step counts while the start day is set and the stop day is not above 0. The caller
            // runs this on every step, not just at the end of the day.
            if (start[r][k] >= 0.0 && stop[r][k] <= 0.0) duration[r][k] += 1.0;
        });
        // Goes over all columns, not just the own cells, so that cells outside the zones hold
        // nodata as well.
        for (int r = geo.rowFrom; r <= geo.rowTo; ++r)
            for (int k = 1; k <= geo.ncols; ++k)
                if (zone[r][k] <= geo.nodata) duration[r][k] = geo.nodata;
    }
}

}  // namespace

// Zero up to the base temperature tb, then an S-curve towards 28.4. At tb + 18.4 the exponent is 0
// and the rate is half of that, 14.2.
double sigmoidForcingRate(double t, double tb) {
    return t > tb ? 28.4 / (1.0 + std::exp(-0.185 * (t - tb - 18.4))) : 0.0;
}

// A triangle: 0 at offset1, 1 at chillBase and 0 again at offset2. With -5, 5 and 15, both t = 0
// and t = 10 give 0.5. The order of the tests keeps both divisors different from zero.
double chillingUnit(double t, double offset1, double chillBase, double offset2) {
    if (t <= offset1) return 0.0;
    if (t <= chillBase && t < offset2) return (t - offset1) / (chillBase - offset1);
    if (chillBase < t && t < offset2) return (t - offset2) / (chillBase - offset2);
    return 0.0;
}

void updateMultilayerParameters(modelobject& mo, const LanduseStepInput& in, LanduseStepState& step, int minute,
                                int hour, int day, int month, int year, int intervalMinutes) {
    LanduseGridState& g = in.grids;
    double** zone = mo.gridTable ? mo.gridTable[1].data : nullptr;
    if (!zone) return;
    const bool dynamic = g.dynamicPhenologyUsed && g.temperatureAvg;
    if (dynamic) {
        if (!step.temperature) lookUpTemperature(mo, step);
        double** t = step.temperature;
        double** avg = g.temperatureAvg;
        // Weights the temperature by the step's part of the day: 24 steps of 60 minutes add 1/24
        // each and give the daily mean.
        const double share = intervalMinutes / 1440.0;
        forOwnCells(mo, zone, [&](int r, int k) { avg[r][k] += share * t[r][k]; });
    }
    const bool layers = layersExist(in);
    // True for the step that reaches midnight: hour 23, minute 0 and one hour to the interval end
    // give 60 + 0 + 1380 = 1440.
    const bool endOfDay = static_cast<int>(mo.hoursToIntEnd * 60.0 + minute) + 60 * hour == 1440;
    if (endOfDay) {
        // Reports only if the interval divides the day evenly: 6 hours (360 minutes) does, 5 hours
        // (300 minutes) leaves a remainder of 240.
        if (mo.reportIntervalHours > 0 && 1440 % (60 * mo.reportIntervalHours) == 0 && hour != 0 && mo.diag) {
            char head[32];
            std::snprintf(head, sizeof head, "%20s", "actual parameters");
            std::string line = std::string("INFO: ") + head + " " + std::to_string(day) + "." +
                               std::to_string(month) + "." + std::to_string(year) + " " + std::to_string(hour);
            if (intervalMinutes >= 1 && intervalMinutes <= 59)
                line += ":" + std::to_string(minute) + " h ";
            else
                line += ". h ";
            *mo.diag << line << "(time of meteo data)" << "[end-entry]";
        }
        if (dynamic && g.temperatureMovAvg7Stack) movingAverage(mo, zone, g, step);
        if (layers) {
            mo.currentDate.hour = hour;
            mo.currentDate.day = day;
            mo.currentDate.month = month;
            mo.currentDate.year = year;
            // Day of the year from the month lengths: 1 March after months of 31 and 28 days is
            // 60.
            int D = day;
            for (int m = 1; m < month && m <= 12; ++m) D += mo.monthLength[m];
            // Has to precede recomputeLayers, so that the curves find today's phenology state in
            // the grids attached to the table entries.
            if (dynamic) updateDynamicPhenology(mo, in, step, D, g.layerCount);
            recomputeLayers(mo, zone, in, day, month, year);
        }
        // Cleared only after the moving average and the phenology have read it; the next step
        // starts a new daily mean.
        if (dynamic) forOwnCells(mo, zone, [&](int r, int k) { g.temperatureAvg[r][k] = 0.0; });
        if (in.table) raiseVegetationRequests(mo, in.table[0], day, month, year);
    }
    if (layers) countVegetationDuration(mo, zone, g);
}

// Expects to be called once per day with a complete daily mean, because each call adds one day's
// forcing and chilling.
void updateDynamicPhenology(modelobject& mo, const LanduseStepInput& in, const LanduseStepState& step, int D,
                            int L) {
    LanduseGridState& g = in.grids;
    LanduseTableEntry* table = in.table;
    const int entryCount = table[0].code;
    for (int e = 1; e <= entryCount; ++e) {
        LanduseTableEntry& E = table[e];
        // From its dormancy start day on, an entry of method 4 or 6 leaves the fixed threshold
        // FStar and uses the threshold derived from its own chilling sum. Nothing here sets the
        // flag again.
        if ((E.method == 4 && E.DP2_t0_dorm == D) || (E.method == 6 && E.DP4_t0_dorm == D)) E.useFStar = 0;
    }
    const double nodata = mo.geometry.nodata;
    double** zone = mo.gridTable[1].data;
    double** temperatureAvg = g.temperatureAvg;
    double** movingMean = g.temperatureMovAvg7;
    double*** movingStack = g.temperatureMovAvg7Stack;
    double** leaveFall = g.startDayOfLeaveFall;
    double** theta = step.meanTheta;
    for (int n = 1; n <= L && n < static_cast<int>(g.phenology[FORCING_SUM].size()); ++n) {
        double** layer = in.layerGrids[n];
        double** forcing = g.phenology[FORCING_SUM][n];
        double** phenoStart = g.phenology[PHENOLOGY_START][n];
        double** chilling = g.phenology[CHILLING_SUM][n];
        double** threshold = g.phenology[FORCING_THRESHOLD][n];
        double*** fixpoints = g.multipleStartTimesUsed && n < static_cast<int>(g.multipleStartTimes.size())
                                  ? g.multipleStartTimes[n]
                                  : nullptr;
        forOwnCells(mo, zone, [&](int r, int k) {
            if (layer[r][k] == nodata) return;
            LanduseTableEntry& E = table[static_cast<int>(layer[r][k])];
            const int fc = E.fixpointCount;
            const double T = temperatureAvg[r][k];
            double s = 0.0;
            // Rises linearly from 0 at HReduDry to 1 at 150. With HReduDry 50 and theta 100, s is
            // 0.5, and a StressFactorDynPhen of 0.2 gives a factor of 1.1 on the day's forcing.
            if (theta && theta[r][k] >= E.HReduDry) s = (theta[r][k] - E.HReduDry) / (150.0 - E.HReduDry);
            const double stress = E.StressFactorDynPhen > 0.0 ? E.StressFactorDynPhen * s + 1.0 : 1.0;
            double* q = fixpoints ? fixpoints[r][k] : nullptr;
            // The fixpoint the cell is in; never past the entry's own
            // fixpoints, whatever lies in the levels beyond them.
            int kk = 1;
            // Moves on to the first fixpoint whose day has not passed or is still open (-1). With
            // days 1, 110, 150, 250 and D = 120, kk becomes 3.
            if (q && D > q[1])
                while (kk < fc && D > q[kk] && q[kk] > 0.0 && q[kk + 1] > nodata + 1.0) ++kk;
            const bool nextExists = kk + 1 <= fc;

            if (E.method == 3 || E.useFStar) {
                // A negative start day means growth has not begun, so forcing stops adding up once
                // the day is stored.
                if (phenoStart[r][k] < 0.0 && D >= E.DP1_t1_dorm) {
                    forcing[r][k] += sigmoidForcingRate(T, E.DP1_T_Bf) * stress;
                    if (forcing[r][k] > E.FStar) {
                        phenoStart[r][k] = D;
                        if ((E.method == 5 || E.method == 6) && q) {
                            q[kk] = D;
                            // Here JulDays of the next fixpoint counts as days after the start: a
                            // start on day 110 and a value of 35 give day 145.
                            if (nextExists) q[kk + 1] = D + E.JulDays[kk + 1];
                        }
                    }
                }
                // Comes after the accumulation, so the forcing of the reset day itself is dropped
                // too.
                if (D == E.JDReset_TStart) {
                    forcing[r][k] = 0.0;
                    phenoStart[r][k] = -1.0;
                    if (leaveFall) leaveFall[r][k] = 0.0;
                    if (q)
                        for (int m = 1; m <= fc; ++m)
                            q[m] = E.method == 5 && E.ForcingThreshold[m] >= 0.0 && D < E.JulDays[m] ? -1.0
                                                                                                   : E.JulDays[m];
                }
            } else if (E.method == 4) {
                if (phenoStart[r][k] < 0.0 && D >= E.DP2_t1_dorm) {
                    forcing[r][k] += sigmoidForcingRate(T, E.DP2_T_Bf) * stress;
                    if (forcing[r][k] > threshold[r][k]) phenoStart[r][k] = D;
                }
                // The chilling period runs across the turn of the year: with 305 and 32 it covers
                // days 305 to the year's end and 1 to 31.
                if (D >= E.DP2_t0_dorm || D < E.DP2_t1_dorm)
                    chilling[r][k] += chillingUnit(T, E.DP2_Offset_1, E.DP2_T_Bc, E.DP2_Offset_2);
                if (D == E.JDReset_TStart) {
                    forcing[r][k] = 0.0;
                    phenoStart[r][k] = -1.0;
                }
                if (D + 1 == E.DP2_t0_dorm) chilling[r][k] = 0.0;
                // Fixed on the eve of t1_dorm, just before forcing starts to count. With a = 200,
                // b = -0.01 and a chilling sum of 50 the threshold is 200 * exp(-0.5), about 121.
                if (D + 1 == E.DP2_t1_dorm) threshold[r][k] = E.DP2_Par_a * std::exp(chilling[r][k] * E.DP2_Par_b);
            } else if (E.method == 5 && q) {
                const bool inRange = kk >= 1 && kk <= fc;
                const double levelThreshold = inRange ? E.ForcingThreshold[kk] : -1.0;
                // The calendar day is the latest date for a fixpoint with a positive threshold;
                // enough forcing before it can bring the fixpoint forward below.
                if (inRange && E.JulDays[kk] <= D && levelThreshold > 0.0) {
                    q[kk] = E.JulDays[kk];
                    q[0] = levelThreshold;
                }
                forcing[r][k] += (T - E.DP1_T_Bf > 0.0 ? T - E.DP1_T_Bf : 0.0) * stress;
                if (q[kk] < 0.0 && !(levelThreshold > forcing[r][k])) {
                    q[kk] = D;
                    q[0] = levelThreshold;
                }
                // Starts the year afresh: fixpoints with a threshold and a day after 1 become open
                // (-1), the others take their calendar day.
                if (D == 1) {
                    forcing[r][k] = 0.0;
                    q[0] = 0.0;
                    for (int m = 1; m <= fc; ++m)
                        q[m] = E.ForcingThreshold[m] >= 0.0 && E.JulDays[m] > 1 ? -1.0 : E.JulDays[m];
                }
            } else if (E.method == 6) {
                if (phenoStart[r][k] < 0.0 && D >= E.DP4_t1_dorm) {
                    forcing[r][k] += (T >= E.DP4_T1 ? T - E.DP4_T1 : 0.0) * stress;
                    if (forcing[r][k] > threshold[r][k]) {
                        phenoStart[r][k] = D;
                        if (q) {
                            q[kk] = D;
                            if (nextExists) q[kk + 1] = E.JulDays[kk + 1] + D;
                        }
                    }
                }
                // Counts cold days, not degrees. A start stored just above already ends the count
                // today, unless t0_dorm has been reached.
                if ((D >= E.DP4_t0_dorm || phenoStart[r][k] < 0.0) && T <= E.DP4_T0) chilling[r][k] += 1.0;
                if (D == E.JDReset_TStart) {
                    forcing[r][k] = 0.0;
                    phenoStart[r][k] = -1.0;
                    if (leaveFall) leaveFall[r][k] = 0.0;
                    if (q)
                        for (int m = 1; m <= fc; ++m) q[m] = E.JulDays[m];
                }
                if (D + 1 == E.DP4_t0_dorm) chilling[r][k] = 0.0;
                // Renewed daily until growth starts, and after today's comparison, so it takes
                // effect tomorrow. Without chilling the logarithm is undefined and Par_a alone is
                // used.
                if (D >= E.DP4_t1_dorm - 1 && phenoStart[r][k] < 0.0)
                    threshold[r][k] =
                        chilling[r][k] > 0.0 ? E.DP4_Par_a + E.DP4_Par_b * std::log(chilling[r][k]) : E.DP4_Par_a;
                if (leaveFall && movingStack && D >= E.DP4_t_xs1 && leaveFall[r][k] <= 0.0 && phenoStart[r][k] > 0.0) {
                    double& counter = movingStack[r][k][0];
                    // Counts consecutive days with a moving mean below the limit; one warmer day
                    // sets it back to 0.
                    counter = movingMean[r][k] < E.DP4_T_xylstop ? counter + 1.0 : 0.0;
                    const int sp = E.DP4_SPSLF;
                    const bool spInRange = sp >= 0 && sp <= fc;
                    // The range test stands before the JulDays access so that an sp outside the
                    // table is never used as an index; such an entry gets its leaf fall at once.
                    if (counter >= 5.0 || !spInRange || D >= E.JulDays[sp]) {
                        if (spInRange && q) {
                            // Keeps the distance to the following fixpoint, so it must read q[sp]
                            // before that is overwritten: 280 and 300 with D = 270 become 270 and
                            // 290.
                            if (sp + 1 <= fc) q[sp + 1] = D + (q[sp + 1] - q[sp]);
                            q[sp] = D;
                            // Earlier fixpoints that are open, out of order or later than D move
                            // to the day before leaf fall.
                            for (int m = 1; m <= sp - 1; ++m)
                                if (q[m] > D || q[m] < 0.0 || q[m] < q[m - 1]) q[m] = D - 1;
                        }
                        // A positive day closes this block until the reset day sets it back to 0.
                        leaveFall[r][k] = D;
                    }
                }
            }
        });
    }
}
