/*
 * Records one soil column at the start of a water step, tests it after the step, builds the name,
 * bytes and readable text of a dump, and pulls flagged values back into range. A Snapshot must
 * first be shaped for an Extent, because takeSnapshot and takeSnowSnapshot then write into its
 * vectors by index without resizing them. The Flags from testStep steer both fileName and repair,
 * and the last two share one rule for what a layer's temperature is compared with. binaryImage and
 * textImage return strings and leave the writing to the caller.
 */
#include "soil/SoilDump.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace soildump {

namespace {

// These three bounds serve both testStep and repair. The range tests are strict, so a temperature
// set to exactly 70 or a baseflow set to exactly 10 is not flagged by them again.
constexpr double LIMIT_T = 70.0;
constexpr double EXTREME = 0.001;
constexpr double LIMIT_BASEFLOW = 10.0;

// The references of layer k: its old value, the layers above and below
// (old and new), with `topReference` above the top layer and `lowerReference`
// below the bottom one.
struct References {
    // Five slots are the most referencesOf fills: the layer's own old value, two from above and
    // two from below. add does not check the bound, so a further reference needs a larger array.
    double v[5];
    int count = 0;
    void add(double x) { v[count++] = x; }
};

// The two branches also keep k - 1 and k + 1 inside the column. With top = 1 and N = 3, layer 1
// gets four references (its old value, topReference, old and new of layer 2), while layer 3 gets
// five, the last two both lowerReference. Repeating a value does not alter either extreme test.
References referencesOf(int k, int top, int N, const double* oldT, const double* newT, double topReference,
                        double lowerReference) {
    References r;
    r.add(oldT[k]);
    if (k <= top) {
        r.add(topReference);
    } else {
        r.add(oldT[k - 1]);
        r.add(newT[k - 1]);
    }
    if (k >= N) {
        r.add(lowerReference);
        r.add(lowerReference);
    } else {
        r.add(oldT[k + 1]);
        r.add(newT[k + 1]);
    }
    return r;
}

// The value must exceed each reference by more than the margin: against a largest reference of
// 2.0, 2.0005 is no maximum but 2.002 is. The comparison is negated so that a NaN on either side
// ends in false.
bool strictMaximum(double t, const References& r) {
    for (int i = 0; i < r.count; ++i)
        if (!(t > r.v[i] + EXTREME)) return false;
    return true;
}

bool strictMinimum(double t, const References& r) {
    for (int i = 0; i < r.count; ++i)
        if (!(t < r.v[i] - EXTREME)) return false;
    return true;
}

// The fixed-width copy pins the field to the four bytes that binarySize counts, whatever the width
// of int.
void putInt(std::string& out, int v) {
    const std::int32_t x = v;
    out.append(reinterpret_cast<const char*>(&x), sizeof x);
}

void putDouble(std::string& out, double v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

void putDoubles(std::string& out, const std::vector<double>& v) {
    for (double x : v) putDouble(out, x);
}

// Both bounds are inclusive and index straight into values, so a caller may pass a pointer shifted
// to layer 0 and a negative from. If to is below from, only the label and the line end are
// written.
void textLine(std::string& out, const char* label, const double* values, int from, int to) {
    out += label;
    char number[64];
    for (int k = from; k <= to; ++k) {
        std::snprintf(number, sizeof number, "%g\t", values[k]);
        out += number;
    }
    out += '\n';
}

}  // namespace

// Adds up the fields in the order binaryImage writes them, so the two must change together. For N
// = 2, S = 0, V = 1 without heat or snow: 28 bytes of head, 16 of transpiration, 14 * 3 * 8 = 336
// of layers, then 4 + 8 + 16 + 20, which makes 428.
std::size_t binarySize(const Extent& e) {
    const std::size_t d = sizeof(double), i = sizeof(std::int32_t);
    const std::size_t layers = static_cast<std::size_t>(e.layers());
    std::size_t n = i + 3 * d;
    n += static_cast<std::size_t>(e.V + 1) * d;
    n += LAYER_VECTORS * layers * d;
    if (e.heat) n += HEAT_VECTORS * layers * d + d;
    if (e.snow) n += SNOW_STACKS * static_cast<std::size_t>(e.S + 1) * d + 4 * d;
    n += i;
    n += static_cast<std::size_t>(e.V) * d;
    n += 4 * i;
    n += 2 * d + i;
    if (e.heat) n += d + i + 2 * d;
    return n;
}

// Parts that are switched off get vectors of length zero, so their elements must not be addressed
// unless extent.heat or extent.snow is set. Calling this again also resets the vectors to 0, but
// leaves the scalar members as they were.
void Snapshot::shape(const Extent& e) {
    extent = e;
    const std::size_t layerCount = static_cast<std::size_t>(e.layers());
    realTranspiration.assign(static_cast<std::size_t>(e.V + 1), 0.0);
    for (auto& v : layers) v.assign(layerCount, 0.0);
    for (auto& v : heatLayers) v.assign(e.heat ? layerCount : 0, 0.0);
    for (auto& v : snow) v.assign(e.snow ? static_cast<std::size_t>(e.S + 1) : 0, 0.0);
}

// Loop bounds come from the snapshot's extent, not from the column, so the column's arrays must
// reach from -S to N for that same extent. v.realTranspiration is read without a null test and
// needs V + 1 values.
void takeSnapshot(Snapshot& s, const SoilColumn& c, const StepValues& v) {
    const Extent& e = s.extent;
    s.deepest = v.deepest;
    s.drainage = v.drainage;
    s.infiltration = v.infiltration;
    s.baseflow = v.baseflow;
    for (int l = 0; l <= e.V; ++l) s.realTranspiration[static_cast<std::size_t>(l)] = v.realTranspiration[l];
    // The position in this list is the index in LayerVector and the place in the binary file; a
    // swap here would silently mislabel data. The nullptr holds the place of FIELD_CAPACITY, which
    // comes from the step's values rather than the column.
    const double* from[LAYER_VECTORS] = {c.riverIn,  c.riverOut,     c.thetaNew, c.thetaIter, c.thetaStart,
                                         c.heads,    c.geodetic,     c.flux,     c.interflowOut, c.thetaSat,
                                         c.thickness, nullptr,       c.thetaRes, c.theta};
    for (int i = 0; i < LAYER_VECTORS; ++i)
        for (int k = -e.S; k <= e.N; ++k) {
            // Field capacity exists for soil layers from 1 on, so layers -S..0 keep this zero, as
            // do all layers when no array was given.
            double x = 0.0;
            if (from[i])
                x = from[i][k];
            else if (k >= 1 && v.fieldCapacity)
                x = v.fieldCapacity[k];
            s.at(i, k) = x;
        }
    if (e.heat) {
        // Same rule as for the layer vectors: the order must follow HeatVector, since textImage
        // picks the old values by that enum.
        const double* heat[HEAT_VECTORS] = {c.unfrozen,      c.temperature, c.conductivity, c.unfrozenSlope,
                                            c.heatCapacity, c.heatFlux,    c.tempNew};
        for (int i = 0; i < HEAT_VECTORS; ++i)
            for (int k = -e.S; k <= e.N; ++k) s.heatAt(i, k) = heat[i][k];
        s.heatStep = v.heatStep;
        s.heatSteps = v.heatSteps;
        s.heatPerWater = v.heatPerWater;
        s.airTemperature = v.airTemperature;
        s.surfaceTemperature = v.surfaceTemperature;
    }
    s.soilType = v.soilType;
    s.hour = v.hour;
    s.day = v.day;
    s.month = v.month;
    s.year = v.year;
    s.waterSteps = v.waterSteps;
    s.delta = v.delta;
    s.topOffset = v.top - 1;
}

void takeSnowSnapshot(Snapshot& s, const SnowNow& pack, double upperIndexSnow, double solid, double liquid,
                      double total) {
    if (!s.extent.snow) return;
    // File order: solid, liquid, density, thickness.
    const double* from[SNOW_STACKS] = {pack.solid, pack.liquid, pack.density, pack.thickness};
    for (int i = 0; i < SNOW_STACKS; ++i)
        for (int l = 0; l <= s.extent.S; ++l) s.snow[i][static_cast<std::size_t>(l)] = from[i][l];
    s.upperIndexSnow = upperIndexSnow;
    s.snowSolid = solid;
    s.snowLiquid = liquid;
    s.snowTotal = total;
}

// Each layer test stops at its first hit, so a flag names the uppermost bad layer and says nothing
// of those below. The four tests are independent, and several flags can be set at once.
Flags testStep(const ColumnNow& now, const double* oldTemperature) {
    Flags f;
    const int first = 1 - now.S;
    const double b = now.baseflow;
    f.dgw = b < -LIMIT_BASEFLOW || b > LIMIT_BASEFLOW || std::isnan(b);
    for (int l = first; l <= now.N; ++l) {
        const double th = now.theta[l];
        // Contents at or below NODATA_LIMIT mark layers without data and are not counted as
        // negative: -0.01 is flagged, -9999 is not.
        if ((th < 0.0 && th > NODATA_LIMIT) || th > now.thetaSat[l] + EXTREME || std::isnan(th)) {
            f.theta = true;
            f.thetaLayer = l;
            break;
        }
    }
    // Starts one layer below the first, because each layer is compared with the one above it; with
    // S = 0 or S = 1 the loop does not run.
    for (int l = 2 - now.S; l <= 0; ++l)
        if (now.theta[l] <= NODATA_LIMIT && now.theta[l - 1] > 0.0) {
            f.thetaSnow = true;
            f.snowLayer = l;
            break;
        }
    if (now.temperature && oldTemperature) {
        const double* T = now.temperature;
        for (int l = first; l <= now.N; ++l) {
            if (!(T[l] > NODATA_LIMIT)) continue;
            bool bad = T[l] < -LIMIT_T || T[l] > LIMIT_T;
            if (!bad) {
                // Layers at or above the top take the surface value in place of an upper
                // neighbour. The max keeps layer 1 - S from reading index -S, which lies outside
                // the range these arrays are addressed in.
                const References r = referencesOf(l, std::max(now.top, first), now.N, oldTemperature, T,
                                                  now.surfaceTemperature * now.nFactor, now.lowerTemperature);
                bad = strictMaximum(T[l], r) || strictMinimum(T[l], r);
            }
            if (bad) {
                f.heat = true;
                f.heatLayer = l;
                break;
            }
        }
    }
    return f;
}

// Heat in layer 3 plus dgw for instance 0, row 4, column 5, substep 2 on 2001-01-02 at hour 3
// gives MPI_0_heat(3)_dgw_dump_row_4_col_5_substep_2_2001010203.dmp. The zero padding keeps the
// date part at a fixed width for four-digit years.
std::string fileName(int instance, const Flags& f, int row, int col, int waterStep, int year, int month, int day,
                     int hour) {
    char part[96];
    std::snprintf(part, sizeof part, "MPI_%d_", instance);
    std::string name = part;
    if (f.heat) {
        std::snprintf(part, sizeof part, "heat(%d)_", f.heatLayer);
        name += part;
    }
    if (f.theta) {
        std::snprintf(part, sizeof part, "theta(%d)_", f.thetaLayer);
        name += part;
    }
    if (f.dgw) name += "dgw_";
    if (f.thetaSnow) {
        std::snprintf(part, sizeof part, "thetasnow(%d)_", f.snowLayer);
        name += part;
    }
    std::snprintf(part, sizeof part, "dump_row_%d_col_%d_substep_%d_%d%02d%02d%02d.dmp", row, col, waterStep, year,
                  month, day, hour);
    name += part;
    return name;
}

// The file carries no tags or lengths, so a reader must know N, S, V and the two switches to find
// a field. Any change of order or type here alters the format.
std::string binaryImage(const Snapshot& s, const double* landuse, double surfaceTemperature) {
    const Extent& e = s.extent;
    std::string out;
    out.reserve(binarySize(e));
    putInt(out, s.deepest);
    putDouble(out, s.drainage);
    putDouble(out, s.infiltration);
    putDouble(out, s.baseflow);
    putDoubles(out, s.realTranspiration);
    for (const auto& v : s.layers) putDoubles(out, v);
    if (e.heat) {
        for (const auto& v : s.heatLayers) putDoubles(out, v);
        putDouble(out, s.heatStep);
    }
    if (e.snow) {
        for (const auto& v : s.snow) putDoubles(out, v);
        putDouble(out, s.upperIndexSnow);
        putDouble(out, s.snowSolid);
        putDouble(out, s.snowLiquid);
        putDouble(out, s.snowTotal);
    }
    putInt(out, s.soilType);
    // Zeros stand in when no land use is given, so the fields after it keep their offsets.
    for (int l = 1; l <= e.V; ++l) putDouble(out, landuse ? landuse[l] : 0.0);
    putInt(out, s.hour);
    putInt(out, s.day);
    putInt(out, s.month);
    putInt(out, s.year);
    putDouble(out, s.waterSteps);
    putDouble(out, s.delta);
    putInt(out, s.topOffset);
    if (e.heat) {
        putDouble(out, s.heatSteps);
        putInt(out, s.heatPerWater);
        putDouble(out, s.airTemperature);
        putDouble(out, surfaceTemperature);
    }
    return out;
}

std::string textImage(const Snapshot& s, const double* theta, const double* const* heatNow, const SnowNow* snowNow,
                      double surfaceTemperature) {
    const Extent& e = s.extent;
    std::string out = "this file contains some values in human readabel format for layered snow model and heat "
                      "transfer model\n";
    if (e.snow && snowNow) {
        // Lines are printed with thickness before density, the reverse of the snapshot, hence the
        // crossed indices 3 and 2 in the next array. Level 0 is left out of the text, though the
        // binary file has it.
        const double* now[4] = {snowNow->solid, snowNow->liquid, snowNow->thickness, snowNow->density};
        // The snapshot keeps solid, liquid, density, thickness (file order).
        const std::vector<double>* old[4] = {&s.snow[0], &s.snow[1], &s.snow[3], &s.snow[2]};
        const char* labels[4][2] = {{"     swes ", "dump.swes "},
                                    {"     swel ", "dump.swel "},
                                    {"     thickSnow ", "dump.thickSnow "},
                                    {"     densSnow ", "dump.densSnow "}};
        for (int i = 0; i < 4; ++i) {
            textLine(out, labels[i][0], now[i], 1, e.S);
            textLine(out, labels[i][1], old[i]->data(), 1, e.S);
        }
    }
    if (e.heat && heatNow) {
        const int from = 1 - e.S, to = e.N;
        // Snapshot vectors start at layer -S; shifting the pointer by S lets them be addressed by
        // layer number like the current arrays.
        auto oldOf = [&](const std::vector<double>& v) { return v.data() + e.S; };
        struct Pair {
            const char* now;
            const char* old;
            const double* current;
            const double* snapshot;
        };
        const Pair pairs[] = {
            {"     theta_sl ", "dump.theta_sl ", theta, oldOf(s.layers[THETA])},
            {"     SE_sl ", "dump.SE_sl ", heatNow[UNFROZEN], oldOf(s.heatLayers[UNFROZEN])},
            {"     temper_sl ", "dump.temper_sl ", heatNow[TEMPERATURE], oldOf(s.heatLayers[TEMPERATURE])},
            {"     lambda_sl ", "dump.lambda_sl ", heatNow[CONDUCTIVITY], oldOf(s.heatLayers[CONDUCTIVITY])},
            {"     dEOverdT_sl ", "dump.dEOverdT_sl ", heatNow[LATENT], oldOf(s.heatLayers[LATENT])},
            {"     heatcap_sl ", "dump.heatcap_sl ", heatNow[HEAT_CAPACITY], oldOf(s.heatLayers[HEAT_CAPACITY])},
        };
        for (const Pair& p : pairs) {
            textLine(out, p.now, p.current, from, to);
            textLine(out, p.old, p.snapshot, from, to);
        }
        // A single number is printed by treating its address as an array with the one index 0.
        textLine(out, "    Tsurf ", &surfaceTemperature, 0, 0);
        textLine(out, "dump.Tsurf ", &s.surfaceTemperature, 0, 0);
    }
    return out;
}

// Works in place on the soil layers only, so a flag raised by a layer at or above 0 still starts
// the pass over 1..N but leaves that layer unchanged. Each flag covers all soil layers, not just
// the one it names.
double repair(const Flags& f, int N, double* theta, const double* thetaSat, double* temperature,
              const double* oldTemperature, double baseflow, double airTemperature, double nFactor,
              double lowerTemperature) {
    if (f.dgw) baseflow = baseflow < -LIMIT_BASEFLOW ? -LIMIT_BASEFLOW : LIMIT_BASEFLOW;
    if (f.theta)
        for (int k = 1; k <= N; ++k) {
            if (theta[k] < 0.0 || std::isnan(theta[k]))
                theta[k] = 0.0;
            else if (theta[k] > thetaSat[k] + EXTREME)
                theta[k] = thetaSat[k];
        }
    // Runs from the top down on the array it changes: the new value of layer k - 1 is already
    // repaired when layer k is judged, while that of k + 1 is not.
    if (f.heat && temperature && oldTemperature)
        for (int k = 1; k <= N; ++k) {
            double& t = temperature[k];
            if (t < -LIMIT_T) {
                t = -LIMIT_T;
                continue;
            }
            if (t > LIMIT_T) {
                t = LIMIT_T;
                continue;
            }
            const References r =
                referencesOf(k, 1, N, oldTemperature, temperature, airTemperature * nFactor, lowerTemperature);
            if (strictMaximum(t, r)) {
                // Takes the largest reference, so the value moves just far enough to stop being an
                // extreme: 5.0 against references 1, 2, 3 and 2 becomes 3.
                double m = r.v[0];
                for (int i = 1; i < r.count; ++i) m = std::max(m, r.v[i]);
                t = m;
            } else if (strictMinimum(t, r)) {
                double m = r.v[0];
                for (int i = 1; i < r.count; ++i) m = std::min(m, r.v[i]);
                t = m;
            }
        }
    return baseflow;
}

}  // namespace soildump
