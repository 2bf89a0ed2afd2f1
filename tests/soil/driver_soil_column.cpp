// soil_column CASE: runs one soil column through water steps (and heat
// steps) with the column kernels, for the shell tests.
//
// CASE holds "key = value" lines: soil (one soil-table entry in block form,
// may continue over lines until its braces close), table (groundwater
// distance, m <= 0: equilibrium start profile) or theta (one content for
// every layer; level layer = bottom layer, table = column bottom), input
// (downward surface input, m/s), step (water-step length, s; or "rule":
// the model's dynamic water-step rule within model steps of "modelstep"
// seconds, default 3600, with the minimum water step "minstep", default 0 s),
// hours, heat (heat method, 0 = off), tstart, tsurface, tlower (degrees C),
// and any item of "[heat_transfer]" or "[unsatzon_tuning]" by its name.
//
// Output: one line per layer "k theta liquid-share temperature",
// "water_mm START END infiltrated_mm I passes P" and
// "water_steps W ponded_steps D rejected_mm R" (R: input the surface did not
// take, the direct runoff of the model).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/SoilTable.h"
#include "soil/SoilColumn.h"
#include "soil/SoilHeat.h"
#include "soil/SoilStartKernels.h"
#include "soil/SoilTypeHydraulics.h"
#include "soil/SoilWaterFlow.h"
#include "soil/SoilWaterStep.h"

namespace {

// Bad input stops with its message on stderr and a non-zero status.
[[noreturn]] void fail(const std::string& message, int code) {
    // The function is declared not to return, so fatalError must leave by throwing or exiting; an
    // int thrown on the way becomes the exit status in main.
    std::cerr << message << "\n";
    fatalError(nullptr, message, code);
}

// A string of blanks only gives an empty string; past that test at least one other character
// exists, so the search from the end must succeed.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Holds the raw text of each key. A key given twice keeps its last value, because readCase assigns
// instead of inserting.
struct Case {
    std::map<std::string, std::string> items;

    bool has(const std::string& key) const { return items.count(key) > 0; }
    // A missing key gives the fallback, but a key that is present must be a number as a whole:
    // "3600 s" stops the run because "s" is left after strtod, an empty value because nothing was
    // converted, and "inf" or "nan" because of isfinite.
    double number(const std::string& key, double fallback) const {
        const auto it = items.find(key);
        if (it == items.end()) return fallback;
        char* end = nullptr;
        const double v = std::strtod(it->second.c_str(), &end);
        if (end == it->second.c_str() || trim(end).size() > 0 || !std::isfinite(v))
            fail("FATAL: soil_column: value of \"" + key + "\" is not a number: " + it->second,
                       ErrorCode::MissingValue);
        return v;
    }
};

Case readCase(const char* path) {
    std::ifstream in(path);
    if (!in) fail(std::string("FATAL: soil_column: cannot open ") + path, ErrorCode::MissingValue);
    Case c;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        // Only the first '=' separates key and value, so a soil entry keeps the '=' signs inside
        // its braces.
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            fail("FATAL: soil_column: line without '=': " + t, ErrorCode::MissingValue);
        const std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        if (key == "soil") {
            // Counts open braces to find where the entry ends. "1 loam {" gives depth 1, so lines
            // are appended until a "}" brings it back to 0. The first brace must stand on the
            // key's own line, otherwise depth is 0 and nothing is appended. Lines inside the block
            // skip the blank and '#' tests above, and the end of the file also ends the loop.
            int depth = 0;
            for (char ch : value) depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
            while (depth > 0 && std::getline(in, line)) {
                value += " " + trim(line);
                for (char ch : line) depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
            }
        }
        c.items[key] = value;
    }
    return c;
}

// Content times thickness in metres times 1000 gives mm: a layer of 0.1 m at content 0.3 holds 30
// mm. Entry 0 of the arrays is not a layer and stays out of the sum.
double columnWaterMm(const SoilColumn& c) {
    double sum = 0.0;
    for (int k = 1; k <= c.N; ++k) sum += c.theta[k] * c.thickness[k] * 1000.0;
    return sum;
}

// Reads the case, fills the settings, builds the column with its start profile, then walks through
// the model steps and prints. All input checks come before the first step, and results go to
// stdout only at the end.
int run(const char* path) {
    const Case cs = readCase(path);
    if (!cs.has("soil")) fail("FATAL: soil_column: no \"soil\" given", ErrorCode::MissingValue);
    // Equality of the two flags catches both wrong cases at once: neither key given, or both.
    if (cs.has("table") == cs.has("theta"))
        fail("FATAL: soil_column: give either \"table\" or \"theta\"", ErrorCode::MissingValue);

    // Text written to this stream is held back and shown on stderr only when parsing throws, which
    // keeps it out of the results on stdout.
    std::ostringstream console;
    DiagStream diag("soil_column_diag.xml", 4, console);
    SoilTypeEntry soil;
    try {
        soil.parse(&diag, cs.items.at("soil").c_str(), "MultipleHorizons");
    } catch (...) {
        std::cerr << console.str();
        fail("FATAL: soil_column: soil entry cannot be read", ErrorCode::TableEntry);
    }

    // Each setting passes its own default as the fallback, so a case needs to name only the items
    // it changes.
    HeatSettings h;
    h.method = static_cast<int>(cs.number("heat", 0));
    h.lamWater = cs.number("dTModLamWat", h.lamWater);
    h.lamIce = cs.number("dTModLamIce", h.lamIce);
    h.cWater = cs.number("dTModCWater", h.cWater);
    h.cIce20 = cs.number("dTModCIce20", h.cIce20);
    h.cIce0 = cs.number("dTModCIce0", h.cIce0);
    h.latHeat = cs.number("dTModLatHeat", h.latHeat);
    h.rhoWater = cs.number("dTModRhoWater", h.rhoWater);
    h.factor = cs.number("dTModFactor", h.factor);
    h.seForStat = cs.number("dTModSEForStat", h.seForStat);
    h.shortestStep = cs.number("dTModShortestStep", h.shortestStep);
    h.longestStep = cs.number("dTModLongestStep", h.longestStep);
    h.nFactorFreezing = cs.number("dTModNFactorFreezing", h.nFactorFreezing);
    h.nFactorThawing = cs.number("dTModNFactorThawing", h.nFactorThawing);
    const bool heat = h.method > 0;
    if (heat) {
        const double rhoDry = cs.number("dTModRhoDrySoil", 1500.0);
        const double cDry = cs.number("dTModCDrySoil", 800.0);
        const double lamDry = cs.number("dTModLamDrySoil", 0.58);
        const double kMin = cs.number("dTModKmin", 1e-10);
        for (int l = 1; l <= soil.layerCount; ++l) {
            // The negated comparison is true for negative values and for NaN, so both count as not
            // given, while an explicit 0 from the soil entry is kept.
            if (!(soil.DryDensity[l] >= 0.0)) soil.DryDensity[l] = rhoDry;
            if (!(soil.DryHeatCapacity[l] >= 0.0)) soil.DryHeatCapacity[l] = cDry;
            if (!(soil.DryThermalConduct[l] >= 0.0)) soil.DryThermalConduct[l] = lamDry;
        }
        if (!(soil.KMinFrozenSoil >= 0.0)) soil.KMinFrozenSoil = kMin;
        for (int l = 0; l <= soil.layerCount; ++l) soil.buildSaturationTables(l, h.factor);
    }

    WaterFlowSettings ws;
    ws.maxError = cs.number("max_error", ws.maxError);
    ws.maxIterations = cs.number("max_iterations", ws.maxIterations);
    const double input = cs.number("input", 0.0);
    // With "rule" the text of "step" must never reach number(), which would stop on it; the
    // interval length then comes from "modelstep" and is divided into water steps inside the loop.
    const bool rule = cs.has("step") && cs.items.at("step") == "rule";
    const double step = rule ? cs.number("modelstep", 3600.0) : cs.number("step", 3600.0);
    const double minStep = cs.number("minstep", 0.0);
    const double hours = cs.number("hours", 1.0);
    if (!(step >= 1.0) || !(hours >= 0.0) || !(minStep >= 0.0))
        fail("FATAL: soil_column: \"step\" (\"modelstep\") must be at least 1 s, \"hours\" and \"minstep\" not "
             "negative",
             ErrorCode::MissingValue);
    const double tStart = cs.number("tstart", 0.0);
    const double tSurface = cs.number("tsurface", 0.0);
    const double tLower = cs.number("tlower", 0.0);

    const int N = soil.layerCount;
    SoilColumn c(N, 0);
    c.hasUnfrozen = heat;
    c.geodetic[0] = 0.0;
    for (int k = 1; k <= N; ++k) {
        c.thickness[k] = soil.thickness[k];
        // Elevations start at 0 at the surface and fall downward: layers of 0.1 m give 0, -0.1,
        // -0.2. Layer k lies between entries k - 1 and k.
        c.geodetic[k] = c.geodetic[k - 1] - soil.thickness[k];
        c.thetaSat[k] = soil.theta_sat[k];
        c.thetaRes[k] = soil.theta_res[k];
        c.tableThetaSat[k] = soil.theta_sat[k];
        c.dryConductivity[k] = soil.DryThermalConduct[k];
        c.unfrozen[k] = 1.0;
        c.temperature[k] = heat ? tStart : NODATA;
    }
    WaterFlowCell cell;
    if (cs.has("table")) {
        const double distance = cs.number("table", 0.0);
        if (distance > 0.0)
            fail("FATAL: soil_column: \"table\" must be 0 or below", ErrorCode::MissingValue);
        // The start kernels the program uses; beyond the column the table
        // elevation itself is the reference.
        const double theta0 = c.theta[0];
        // The reference elevation is the surface plus the negative distance, so "table = -0.5"
        // puts the table at -0.5 m. The kernel gets the whole content array, hence entry 0 is
        // saved before the call and restored after it.
        soilstart::equilibriumProfile(
            N, soilstart::layersAboveTable(c.geodetic, N, distance), c.geodetic, c.thickness, c.thetaSat,
            c.geodetic[0] + distance, [&](int j, double psi) { return soil.thetaFromSuction(j, psi, -1.0, -1.0); },
            c.theta);
        c.theta[0] = theta0;
        // The level is searched in the finished profile and must therefore follow it, while the
        // table elevation is taken directly from the given distance.
        cell.groundwaterLayer = soilstart::groundwaterFromProfile(N, c.geodetic, c.theta, c.thetaSat).level;
        cell.tableElevation = c.geodetic[0] + distance;
    } else {
        const double theta = cs.number("theta", 0.0);
        if (!(theta >= 0.0 && theta <= 1.0))
            fail("FATAL: soil_column: \"theta\" must lie in [0, 1]", ErrorCode::MissingValue);
        for (int k = 1; k <= N; ++k) c.theta[k] = theta;
        cell.groundwaterLayer = N;
        cell.tableElevation = c.geodetic[N];
    }

    const SoilTypeHydraulics hyd(soil);
    const SoilTypeThermal thermal(soil);
    soilheat::ImplicitBoundary lower;
    lower.lowerTemperature = tLower;
    lower.waterTemperature = tSurface;
    if (heat) soilheat::computeHeatParameters(c, thermal, h, 0);

    const double waterStart = columnWaterMm(c);
    double infiltrated = 0.0;
    double rejected = 0.0;
    long passes = 0;
    long waterStepsMade = 0;
    long pondedSteps = 0;
    std::vector<double> conductivity(N + 1, 0.0);
    // The number of intervals is rounded to the nearest whole one: 1 hour with a step of 1800 s
    // gives 2, with 2500 s it gives 1 (from 1.44), so the simulated time can differ from "hours".
    // With 0 hours the loop is skipped and the start state is printed.
    const long intervals = std::lround(hours * 3600.0 / step);
    for (long n = 0; n < intervals; ++n) {
        int heatSteps = 1;
        int waterSteps = 1;
        // Stays 0 without heat, so the heat loop below does not run.
        int heatPerWater = 0;
        if (rule) {
            // As the model: saturated conductivities while water comes in,
            // otherwise those of the contents (frozen share at least 0.5).
            for (int k = 1; k <= N; ++k) {
                const double liquid = heat ? std::max(c.unfrozen[k], 0.5) : 1.0;
                conductivity[k] = input != 0.0 ? soil.ksat[k]
                                               : soil.relativeConductivity(k, c.theta[k], liquid, c.thetaRes[k],
                                                                           c.thetaSat[k]) *
                                                     soil.ksat[k];
            }
            // Worked out anew in each model step, because the groundwater level and, without
            // input, the conductivities follow the current state of the column.
            waterSteps = waterstep::dynamicWaterSteps(step, minStep, 1, cell.groundwaterLayer, c.thickness,
                                                      conductivity.data());
        }
        if (heat) {
            heatSteps = soilheat::trialHeatSteps(c, thermal, h, 0, tSurface, tSurface, 1.0, tLower, step);
            // The heat loop runs waterSteps * heatPerWater times with a length of step /
            // heatSteps. The interval is covered exactly when heatSteps equals that product, for
            // example 6 heat steps as 3 in each of 2 water steps, so heatStep may be computed only
            // after this call.
            heatPerWater = soilheat::alignSteps(heatSteps, waterSteps);
        }
        const double waterStep = step / waterSteps;
        const double heatStep = step / heatSteps;
        for (int j = 0; j < waterSteps; ++j) {
            // Clears the fluxes and exchange terms so that a water step starts without those of
            // the step before.
            for (int k = 0; k <= N; ++k) {
                c.flux[k] = 0.0;
                c.interflowOut[k] = 0.0;
                c.riverIn[k] = 0.0;
                c.riverOut[k] = 0.0;
            }
            // Heat goes first, so the water step works with the temperatures and liquid shares
            // these heat steps leave behind.
            for (int i = 0; i < heatPerWater; ++i)
                soilheat::runHeatStep(c, thermal, h, 0, tSurface, tSurface, 1.0, lower, heatStep);
            const soilwater::IterationResult r = soilwater::iterateWaterStep(c, hyd, ws, cell, 1, input, waterStep);
            passes += r.passes;
            ++waterStepsMade;
            if (r.endOfStepConductivity) ++pondedSteps;
            // Upward flux is positive, so water entering the surface has a negative flux[0]. With
            // input 1e-5 m/s, flux[0] = -4e-6 and a step of 60 s, 0.24 mm infiltrate and (1e-5 -
            // 4e-6) * 60 * 1000 = 0.36 mm are rejected; the two always add up to the input.
            infiltrated += -c.flux[0] * waterStep * 1000.0;
            rejected += (input + c.flux[0]) * waterStep * 1000.0;
        }
    }
    // The last water step came after the last heat step and changed the contents, so the heat
    // parameters are computed again before the output.
    if (heat) soilheat::computeHeatParameters(c, thermal, h, 0);

    for (int k = 1; k <= N; ++k) {
        // Without heat the line still has four columns, with liquid share 1 and NODATA as
        // temperature, so a reader can rely on the positions.
        std::printf("%d %.9g %.9g %.9g\n", k, c.theta[k], heat ? c.unfrozen[k] : 1.0,
                    heat ? c.temperature[k] : NODATA);
    }
    std::printf("water_mm %.9g %.9g infiltrated_mm %.9g passes %ld\n", waterStart, columnWaterMm(c), infiltrated,
                passes);
    std::printf("water_steps %ld ponded_steps %ld rejected_mm %.9g\n", waterStepsMade, pondedSteps, rejected);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: soil_column CASE\n");
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (int code) {
        return code;
    }
}
