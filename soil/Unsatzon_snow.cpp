// The layered snow pack of the soil model: "[LayeredSnowModel]",
// "[LayeredSnowProperties]", the layered snow stacks, their start
// temperatures, and the pack's part of the cell solver (loading, the
// restructuring around the iteration of every water step and the
// write-back).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/SnowLayerProperties.h"
#include "framework/CellLoop.h"
#include "soil/LayeredSnowKernels.h"
#include "soil/SnowLayerRestructure.h"
#include "soil/SoilColumn.h"
#include "soil/SoilStartTemperature.h"
#include "soil/Unsatzon.h"

namespace {

// Longest piece one fgets call takes. A longer line isn't cut: the loop that looks for the closing
// brace fetches its remainder with the next call and appends it.
constexpr int LINE_LIMIT = 2400;

// Each row pairs the label for a stack's name with the label for its write code. The row number is
// the index into snowOutputs, which the rest of the code addresses by SnowOutputItem, so rows and
// enumerators must keep the same order. That order is also the order of the entries in the control
// file.
const char* const SNOW_OUTPUT_LABELS[10][2] = {
    {"name of the SWES-stack in ", "Writecode swes-stack in "},
    {"name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
    {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
    {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "},
};

}  // namespace

// --- sections ---

int unsatzonmodellklasse::readLayeredSnowModel() {
    // Cleared before the search, so a control file without the section leaves the pack switched
    // off and the method returns 0.
    layeredSnowSwitch = 0;
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    // The section is optional here, so a miss ends quietly. The properties section is searched
    // with true instead, because it is needed once the model is on.
    if (!findSection("[LayeredSnowModel]", false)) {
        closeControlFile();
        return 0;
    }
    char rest[TEXT_BUFFER];
    FILE* f = controlFile;
    readValue(f, "%d", &layeredSnowSwitch, "", rest);
    // This test relies on heatSwitch, so the heat transfer settings must have been read before
    // this method runs.
    if (layeredSnowSwitch > 0 && heatSwitch <= 0) {
        closeControlFileQuietly();
        fatalError(diag,
                   std::string("ERROR:\n-----------------\n Error in model configuration: when using "
                               "[LayeredSnowModel], [heat_transfer] must be used as well.\n") +
                       "It is currently not implemented to rout water through the snow without accounting\n" +
                       "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
                       "LayeredSnowModel off\n-----------------\n",
                   ErrorCode::LayeredSnowWithoutHeat);
    }
    // The values are read by position, so the order of these calls is the file format. With a
    // switch of 0 or below nothing after the switch is read, and the end of the section isn't
    // checked either.
    if (layeredSnowSwitch > 0) {
        readValue(f, "%d", &layeredSnowMethod, " method of layered snow model ", rest);
        readValue(f, "%lf", &dLayeredSnowMaxDensity, " dLayeredSnowMaxDensity", rest);
        readValue(f, "%lf", &layeredSnowItem4, " dLayeredSnowItem4 ", rest);
        readValue(f, "%lf", &dTOffsetFreshSnow, " dTOffsetFreshSnow", rest);
        readValue(f, "%lf", &waterSettings.drainageDensitySnow, " dDrainageDensitiySnow", rest);
        readValue(f, "%lf", &dWaterHoldingCapacity, " dWaterHoldingCapacity", rest);
        readValue(f, "%lf", &waterSettings.seEffectSnow, " dSEeffectiveness", rest);
        readValue(f, "%lf", &waterSettings.seEffectSoil, " dSEeffectivenessSoil", rest);
        SectionItemReader items(*this);
        for (int i = 0; i < SNOW_OUTPUTS; ++i)
            snowOutputs[i] = items.grid(SNOW_OUTPUT_LABELS[i][0], SNOW_OUTPUT_LABELS[i][1]);
        requireSectionEnd(*this, f, "[LayeredSnowModel]");
    }
    closeControlFile();
    return layeredSnowSwitch;
}

// Builds the 1-based table of snow types: each entry's text is collected up to its closing brace
// and parsed, then negative values are replaced by the model defaults and the saturation tables
// are built. The defaults and heatSettings.factor must therefore be set before the call.
void unsatzonmodellklasse::readLayeredSnowProperties() {
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    findSection("[LayeredSnowProperties]", true);
    char rest[TEXT_BUFFER];
    int types = 0;
    readValue(controlFile, "%d", &types, "number of snow types in [LayeredSnowProperties] ", rest);
    // A second call replaces the whole table, so a pointer obtained earlier from
    // getSnowLayerProperties must not be used after it.
    delete snowProperties;
    snowProperties = new SnowLayerProperties;
    std::vector<SoilTypeEntry>& t = snowProperties->types;
    // Slot 0 exists even for a count of 0 or less. It describes the table and not a snow type: its
    // code is the number of types, and initLayeredSnow later stores the largest layer count there.
    // Three types give four entries.
    t.resize(static_cast<std::size_t>(std::max(types, 0)) + 1);
    for (int i = 1; i <= types; ++i) t[i].setCode(i);
    t[0].setCode(types);
    std::vector<char> line(LINE_LIMIT + 2);
    for (int i = 1; i <= types; ++i) {
        std::string text;
        const long start = std::ftell(controlFile);
        // The offset is passed on counted from 1, so an entry at the very start of the file has
        // place 1; -1 marks a position that ftell could not give.
        const TableEntryPlace place{this, start < 0 ? -1 : start + 1};
        if (std::fgets(line.data(), LINE_LIMIT + 1, controlFile)) text = line.data();
        // Only the first line of the entry is tested, so one of the two words or the opening brace
        // has to stand on it.
        const bool block = text.find("MultipleHorizons") != std::string::npos ||
                           text.find("method") != std::string::npos || text.find('{') != std::string::npos;
        if (!block) {
            closeControlFileQuietly();
            fatalError(diag,
                       "FATAL: entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
                       "very-old-style soil table entries are allowed here\n\n",
                       ErrorCode::TableLine);
        }
        // Collects lines until the first closing brace or the end of the file. The brace ends the
        // entry wherever it stands, so an entry can't hold an inner pair of braces across several
        // lines.
        while (text.find('}') == std::string::npos && std::fgets(line.data(), LINE_LIMIT + 1, controlFile))
            text += line.data();
        try {
            t[i].parse(diag, text.c_str(), "MultipleHorizons", place);
        } catch (...) {
            closeControlFileQuietly();
            throw;
        }
        // Set again after parsing, so that the code equals the position in the table whatever the
        // entry's text held.
        t[i].setCode(i);
        // Comparing each type with the one before is enough to make all counts equal, and it
        // reports the first type that differs. The stacks are allocated with one common number of
        // layers.
        if (i > 1 && t[i].getLayerCount() != t[i - 1].getLayerCount()) {
            closeControlFileQuietly();
            fatalError(diag,
                       "FATAL: the numbers of snow layers has to be equal for all snow types\n(here: snow type " +
                           std::to_string(t[i].getCode()) + ": " + std::to_string(t[i].getLayerCount()) +
                           " layers, but snow type " + std::to_string(t[i - 1].getCode()) + ": " +
                           std::to_string(t[i - 1].getLayerCount()) + " layers)\n\n",
                       ErrorCode::TableLine);
        }
    }
    try {
        requireSectionEnd(*this, controlFile, "[LayeredSnowProperties]");
    } catch (...) {
        closeControlFileQuietly();
        throw;
    }
    closeControlFile();
    for (int i = 1; i <= types; ++i) {
        SoilTypeEntry& e = t[i];
        const int layers = e.getLayerCount();
        for (int j = 1; j <= layers; ++j) {
            // A negative value means that the entry gave none and takes the model default; a given
            // 0 is kept.
            if (e.getDryDensity(j) < 0.0) e.setDryDensity(j, dTModRhoDrySoil);
            if (e.getDryHeatCapacity(j) < 0.0) e.setDryHeatCapacity(j, dTModCDrySoil);
            if (e.getDryThermalConductivity(j) < 0.0) e.setDryThermalConductivity(j, dTModLamDrySoil);
        }
        if (e.getKMinFrozenSoil() < 0.0) e.setKMinFrozenSoil(dTModKmin);
        for (int j = 1; j <= layers; ++j) e.buildSaturationTables(j, heatSettings.factor);
    }
    // Every operation on the pack reads snow type 1.
    if (types < 1)
        fatalError(diag, "FATAL: [LayeredSnowProperties] holds no snow type; at least one is needed",
                   ErrorCode::TableLine);
}

// --- stacks ---

void unsatzonmodellklasse::initLayeredSnow() {
    // The position in this list is the index into found used below, so a new name belongs at the
    // end. A grid may be absent: the solver methods further down test the pointers they use for
    // null.
    const char* linked[] = {"surftemp",       "surftemp_onGlacier", "EnergyBalance",      "EnergyBalance_onGlacier",
                            "rain_fraction",  "snowstorage_solid",  "snowstorage_liquid", "snow_storage_total",
                            "melt_from_snowcover", "snowcover_outflow"};
    double** found[10] = {};
    for (int i = 0; i < 10; ++i) found[i] = optionalGrid(linked[i]);
    snowCoverOutflow = found[9];
    rainFraction = found[4];
    snowStorageSolid = found[5];
    snowStorageLiquid = found[6];
    snowStorageTotal = found[7];
    meltFromSnowcover = found[8];
    snowSurfaceTemperatureK = found[0];
    snowEnergyBalance = found[2];

    claimGridEntry(*this, 1, TABLE_FULL);
    std::vector<SoilTypeEntry>& types = snowProperties->types;
    int n = 0;
    // Layer 1 is the top of the pack and layer n lies on the soil. The stacks have a further level
    // 0, which serves as the upper boundary in the heights and as collector or total in the water
    // stacks.
    for (std::size_t i = 1; i < types.size(); ++i) n = std::max(n, types[i].getLayerCount());
    types[0].setLayerCount(n);
    snowLayerCount = n;
    const SoilTypeEntry& snow = types[1];
    snowNominalDensity.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // The restructuring takes the nominal density as a fraction, so a DryDensity of 250 becomes
    // 0.25. loadSnowLayers hands the undivided DryDensity to the loader, and the two must not be
    // mixed up.
    for (int l = 1; l <= n; ++l) snowNominalDensity[l] = snow.DryDensity[l] / 1000.0;
    const bool heat = heatSwitch > 0;
    const double nodata = geometry.nodata;
    const int r1 = geometry.rowFrom, r2 = geometry.rowTo;
    const int ncols = geometry.ncols;
    // Allocates a stack with levels 0 to n and fills it from a function of row, column and level.
    // Cells that aren't the process's own get nodata on all levels.
    auto stackWith = [&](auto&& ownValue) {
        double*** s = alloc3DMatrix(r1, r2, 1, ncols, n, geometry.nrows);
        for (int r = r1; r <= r2; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int l = 0; l <= n; ++l) s[r][c][l] = isOwn(r, c) ? ownValue(r, c, l) : nodata;
        return s;
    };
    auto keepSnow = [&](SnowOutputItem item, double*** s, const char* name) {
        return keepStack(snowOutputs[item].fileName, s, n, name, snowOutputs[item].writeCode, 0.0, nodata);
    };
    // With these two modes the pack continues from stored state; otherwise it is built as an empty
    // pack at residual water content.
    const int read = readgrid;
    if (read == 1 || read == 3) {
        // The first stack is read with its level count left open and then compared with n, which
        // gives a message naming the file and both numbers. The later stacks are read with n as
        // the expected count.
        auto readSnow = [&](SnowOutputItem item, const char* name, bool first) {
            const std::string& file = snowOutputs[item].fileName;
            if (!first) return keepSnow(item, readStateStack(file, n, false), name);
            double*** s = nullptr;
            const int levels = readStack(file.c_str(), &s, 0);
            if (levels != n) {
                // The stack isn't registered yet at this point, so it has to be freed here before
                // the error is raised.
                if (s) free3DMatrix(s, r1, r2);
                fatalError(diag,
                           "FATAL: wrong number of snow levels in stack " + file + " (there are " +
                               std::to_string(levels) + " level, it must be " + std::to_string(n),
                           ErrorCode::StackLevels);
            }
            return keepSnow(item, s, name);
        };
        snowTheta = readSnow(SNOW_THETA, "theta_Snow", true);
        snowGeodetic = readSnow(SNOW_HGEO, "geodetic_height_Snow", false);
        snowHeads = readSnow(SNOW_HHYD, "hydraulic_heads_Snow", false);
        snowSolid = readSnow(SNOW_SWES, "SnowWaterEquivalentSolid", false);
        snowLiquid = readSnow(SNOW_SWEL, "SnowWaterEquivalentLiquid", false);
        snowThickness = readSnow(SNOW_THICK, "SnowLayerThickness", false);
        snowDensity = readSnow(SNOW_DENS, "SnowDensity", false);
        // Without heat transfer the pointer isn't set here, and the methods below take a null
        // snowTemperature as the sign to leave temperatures out.
        if (heat) snowTemperature = readSnow(SNOW_TEMPER, "Temperature_Stack_Snow", false);
        double** upper = nullptr;
        readGrid(snowOutputs[SNOW_UPPER].fileName.c_str(), &upper, 1, 1, 1, static_cast<double>(n), 1, 0, 0, 0, 0);
        keep(snowOutputs[SNOW_UPPER].fileName, upper, nullptr, 0, "upperIndexSnow", snowOutputs[SNOW_UPPER].writeCode,
             r1, r2);
        upperIndexSnow = upper;
        // Temperatures read from a file are state and must not be replaced by start values.
        snowTemperatureToInitialise = false;
    } else {
        // All levels start at the height of the soil surface. Level n keeps it as the bottom of
        // the pack, which the loop after this builds on.
        snowGeodetic = keepSnow(SNOW_HGEO,
                                stackWith([&](int r, int c, int) { return geodeticHeads[r][c][0]; }),
                                "geodetic_height_Snow");
        for (int r = r1; r <= r2; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!isOwn(r, c)) continue;
                double* z = snowGeodetic[r][c];
                // z[l] is the lower boundary of layer l and the upper one of layer l + 1, so the
                // sum has to run from the soil upwards. With three layers of 0.1 and a soil
                // surface at 500, z[3] to z[0] become 500, 500.1, 500.2 and 500.3.
                for (int l = n - 1; l >= 0; --l) z[l] = z[l + 1] + snow.thickness[l + 1];
            }
        snowTheta = keepSnow(SNOW_THETA,
                             stackWith([&](int, int, int l) { return l == 0 ? 0.0 : snow.theta_res[l]; }),
                             "theta_Snow");
        snowHeads = keepSnow(SNOW_HHYD, stackWith([](int, int, int) { return 0.0; }), "hydraulic_heads_Snow");
        for (int r = r1; r <= r2; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!isOwn(r, c)) continue;
                double* h = snowHeads[r][c];
                const double* z = snowGeodetic[r][c];
                for (int l = n; l >= 1; --l)
                    h[l] = (z[l - 1] + z[l]) * 0.5 - snow.suctionFromTheta(l, snowTheta[r][c][l], -1.0, -1.0);
                // The upper boundary lies half a layer above the centre of layer 1, and its head
                // is raised by the same distance.
                if (n >= 1) h[0] = h[1] + 0.5 * snow.thickness[1];
            }
        auto zero = [](int, int, int) { return 0.0; };
        auto empty = [&](int, int, int) { return nodata; };
        snowSolid = keepSnow(SNOW_SWES, stackWith(zero), "SnowWaterEquivalentSolid");
        snowLiquid = keepSnow(SNOW_SWEL, stackWith(zero), "SnowWaterEquivalentLiquid");
        snowThickness = keepSnow(SNOW_THICK, stackWith(empty), "SnowLayerThickness");
        snowDensity = keepSnow(SNOW_DENS, stackWith(empty), "SnowDensity");
        upperIndexSnow = keepNewGrid(snowOutputs[SNOW_UPPER].fileName, "upperIndexSnow",
                                     snowOutputs[SNOW_UPPER].writeCode, HELD, static_cast<double>(n), nodata);
        if (heat) {
            snowTemperature = keepSnow(SNOW_TEMPER, stackWith(empty), "Temperature_Stack_Snow");
            // The stack holds nodata until snowLayerTemperatureInitLoop has filled it, which needs
            // the air and soil temperatures.
            snowTemperatureToInitialise = true;
        }
    }
    // The fluxes start at 0 after a state was read as well; they aren't among the stacks read
    // above.
    snowQDown = keepSnow(SNOW_QU, stackWith([](int, int, int) { return 0.0; }), "q_down_Snow");

    // Per-cell values of the cell solver (not in the grid table). They hold
    // over the sub-steps of a model step, so a river cell computed by its
    // link's owner carries them along (row 0 is left for the received row).
    auto ownGrid = [&](std::vector<double>& store, double**& rows) {
        // One block holds all rows, with ncols + 1 values each so that columns count from 1. For
        // r1 = 5 and 100 columns, row 5 starts at value 0 and row 6 at 101.
        store.assign(static_cast<std::size_t>(r2 - r1 + 1) * (ncols + 1), 0.0);
        snowRowPointers.emplace_back(static_cast<std::size_t>(r2 + 1), nullptr);
        std::vector<double*>& p = snowRowPointers.back();
        for (int r = r1; r <= r2; ++r) p[r] = store.data() + static_cast<std::size_t>(r - r1) * (ncols + 1);
        // The pointer stays valid when the second call adds another row table, because the buffer
        // of an inner vector doesn't move with the vector itself.
        rows = p.data();
    };
    ownGrid(snowCellValues[0], snowStepInput);
    ownGrid(snowCellValues[1], snowPackAtStart);
}

// Null tells the caller that the layered snow pack is off. The object remains the property of this
// class.
SnowLayerProperties* unsatzonmodellklasse::getSnowLayerProperties() {
    return layeredSnowSwitch > 0 ? snowProperties : nullptr;
}

// Start temperatures of the pack: from the air at the snow surface to the
// top soil layer, linear in depth and at most 0 deg C.
void unsatzonmodellklasse::snowLayerTemperatureInitLoop() {
    // Without heat transfer there is no temperature stack and nothing to start.
    if (!snowTemperature || !snowProperties) return;
    const int S = snowLayerCount;
    const double nodata = geometry.nodata;
    const SoilTypeEntry& snow = snowProperties->first();
    OwnCells own = ownCellsOf(*this, zoneGrid);
    forEachOwnCell(allCellsOfRows(own), [&](int r, int c) {
        double* T = snowTemperature[r][c];
        // The loop also visits cells of the rows that aren't owned, so that their levels hold
        // nodata instead of leftovers.
        if (!own.owns(r, c)) {
            for (int l = 0; l <= S; ++l) T[l] = nodata;
            return;
        }
        // A missing air or soil temperature grid counts as 0 deg C. Index 1 is the uppermost soil
        // layer.
        const double air = airTemperature ? airTemperature[r][c] : 0.0;
        const double soilTop = soilTemperature ? soilTemperature[r][c][1] : 0.0;
        // The helper fills T and returns the index of the uppermost snow layer, so this call sets
        // both grids and they agree.
        upperIndexSnow[r][c] = starttemp::snowStartTemperatures(S, snowSolid[r][c], snowThickness[r][c],
                                                                snow.thickness.data(), air, soilTop, nodata, T);
    });
}

// --- the pack in the cell solver ---

int unsatzonmodellklasse::loadSnowLayers(SoilColumn& col, int r, int c, int subStep) {
    // Copies the cell's pack into the solver's column, has the kernel load the snow's own state
    // over it, and returns the column index of the uppermost layer that takes part.
    const int S = snowLayerCount;
    const SoilTypeEntry& snow = snowProperties->first();
    const bool heat = snowTemperature != nullptr && col.hasUnfrozen;
    for (int j = 0; j <= S; ++j) {
        // The pack sits above the soil in the same arrays, at indices up to 0, and the soil begins
        // at 1. With S = 6, snow layer 6 goes to 0, layer 1 to -5 and the upper boundary to -6, so
        // the arrays must be addressable from -S.
        const int k = j - S;
        col.thickness[k] = snow.thickness[j];
        col.thetaSat[k] = snow.theta_sat[j];
        col.thetaRes[k] = snow.theta_res[j];
        col.tableThetaSat[k] = snow.theta_sat[j];
        col.theta[k] = snowTheta[r][c][j];
        col.heads[k] = snowHeads[r][c][j];
        col.geodetic[k] = snowGeodetic[r][c][j];
        col.flux[k] = snowQDown[r][c][j];
        if (heat) {
            col.temperature[k] = snowTemperature[r][c][j];
            col.dryConductivity[k] = snow.DryThermalConduct[j];
        }
    }
    // The step's input is fixed at the first sub-step: the water the snow
    // model released into the collector plus the rain; the pack's water
    // then is what its outflow over the step is measured against.
    if (subStep <= 1) {
        // Level 0 of the liquid stack is the collector at this point. Example: collector 2, rain
        // 3, snow cover outflow 5 and throughfall 4 give 2 + 3 + (4 - 5) = 4, the unit that stayed
        // on the leaves being taken off.
        double input = snowLiquid[r][c][0] + (rainFraction ? rainFraction[r][c] : 0.0);
        // Leaves that take their water from the snow cover's outflow (the
        // soil then reads their throughfall) kept part of the rain or gave
        // some back: the pack under them gets what passed the leaves, not
        // the rain the leaves hold already.
        if (snowCoverOutflow && waterInput && waterInput != snowCoverOutflow)
            input += waterInput[r][c] - snowCoverOutflow[r][c];
        snowStepInput[r][c] = input;
        // Level 0 is left out because it holds the collector's water, which already counts as
        // input; adding it here would count it twice in the balance of writeBackSnowLayers.
        double held = 0.0;
        for (int j = 1; j <= S; ++j) held += snowSolid[r][c][j] + snowLiquid[r][c][j];
        snowPackAtStart[r][c] = held;
    }
    snowpack::PackLoad p;
    p.S = S;
    // The load works through pointers into the cell's stacks and the column, without copies. The
    // temperature pointers are null when heat is off.
    p.solid = snowSolid[r][c];
    p.liquid = snowLiquid[r][c];
    p.density = snowDensity[r][c];
    p.thickness = snowThickness[r][c];
    p.temperature = heat ? snowTemperature[r][c] : nullptr;
    p.dryDensity = snow.DryDensity.data();
    p.dz = col.thickness;
    p.theta = col.theta;
    p.T = heat ? col.temperature : nullptr;
    upperIndexSnow[r][c] = snowpack::loadPack(p);
    // The liquid shares of the snow layers from their temperatures.
    for (int j = 1; j <= S; ++j) {
        const int k = j - S;
        // A layer counts as fully liquid when heat is off or when it holds no water. The shares
        // follow the load because they depend on the water content and temperature it works on.
        col.unfrozen[k] = 1.0;
        if (heat && col.theta[k] > 0.0)
            col.unfrozen[k] =
                snow.computeLiquidFraction(j, col.temperature[k], col.theta[k], snow.theta_res[j], snow.theta_sat[j]);
    }
    // The boundaries follow from the thicknesses, so they are stacked again after the load.
    snowpack::restackSnowBoundaries(S, col.thickness, col.geodetic);
    // With three snow layers the result is -2, and the column runs from -2 through 0 into the
    // soil. An empty pack gives 1, the top soil layer.
    return 1 - snowpack::countSnowLayers(S, snowSolid[r][c]);
}

// Restructures the layers around the iteration and brings the indices and heights that depend on
// them up to date. It returns the released water that the caller still has to place, and sets top
// to the column index of the uppermost snow layer.
double unsatzonmodellklasse::updateSnowLayersOfStep(SoilColumn& col, int r, int c, bool beforeIteration, int& top) {
    const int S = snowLayerCount;
    const SoilTypeEntry& snow = snowProperties->first();
    snowlayers::SnowPlaceTable table;
    table.nominalThickness = snow.thickness.data();
    table.nominalDensity = snowNominalDensity.data();
    table.parN = snow.Par_n.data();
    table.parM = snow.Par_m.data();
    table.alpha = snow.alpha.data();
    snowlayers::SnowRestructureSettings settings;
    settings.holdingCapacity = dWaterHoldingCapacity;
    settings.tModFactor = heatSettings.factor;
    settings.cWater = heatSettings.cWater;
    settings.cIce0 = heatSettings.cIce0;
    // The kernel gets the cell's water and density stacks directly and the rest through the
    // column, so both sides change together. writeBackSnowLayers copies the column's part to the
    // grids later.
    double released = snowlayers::restructureSnowLayers(S, snowSolid[r][c], snowLiquid[r][c], col.theta, col.thetaSat,
                                                         col.thickness, col.unfrozen, snowDensity[r][c],
                                                         col.temperature, table, settings);
    // Before the iteration the soil is offered the released water first, and only the part it
    // doesn't take is returned. After the iteration the full amount goes back to the caller.
    if (beforeIteration)
        released = snowpack::infiltrateReleasedWater(released, col.N, col.theta, col.thetaSat, col.thickness);
    // The collector's water now belongs to the layers. Level 0 is emptied so that a further
    // restructuring in the same step doesn't take it up again; writeBackSnowLayers later stores
    // the pack's totals there.
    snowSolid[r][c][0] = 0.0;
    snowLiquid[r][c][0] = 0.0;
    const int layers = snowpack::countSnowLayers(S, snowSolid[r][c]);
    // Both values name the same layer in the two countings: with S = 6 and two snow layers, top is
    // -1 and the pack index is 5. For an empty pack they are 1 and S + 1, both just below the
    // pack.
    top = 1 - layers;
    upperIndexSnow[r][c] = S + 1 - layers;
    snowpack::restackSnowBoundaries(S, col.thickness, col.geodetic);
    return released;
}

// Stores the column's snow part in the grids and closes the water balance of the pack. It must run
// after the last restructuring of the sub-step, because the totals are summed from the layers as
// they are then.
void unsatzonmodellklasse::writeBackSnowLayers(const SoilColumn& col, int r, int c, double snowExcess,
                                               int subStep) {
    const int S = snowLayerCount;
    double solid = 0.0, liquid = 0.0;
    int upper = 0;
    for (int j = 1; j <= S; ++j) {
        const int k = j - S;
        snowTheta[r][c][j] = col.theta[k];
        snowHeads[r][c][j] = col.heads[k];
        snowGeodetic[r][c][j] = col.geodetic[k];
        snowQDown[r][c][j] = col.flux[k];
        snowThickness[r][c][j] = col.thickness[k];
        if (snowTemperature) snowTemperature[r][c][j] = col.temperature[k];
        solid += snowSolid[r][c][j];
        liquid += snowLiquid[r][c][j];
        // Keeps the first layer from the top that holds ice. If none does, upper stays 0 and the
        // index grid keeps the value it has.
        if (upper == 0 && snowSolid[r][c][j] > 0.0) upper = j;
    }
    // The loop starts at layer 1, so the upper boundary of the pack is copied on its own.
    snowGeodetic[r][c][0] = col.geodetic[-S];
    snowSolid[r][c][0] = solid;
    snowLiquid[r][c][0] = liquid;
    if (upper > 0) upperIndexSnow[r][c] = upper;
    if (meltFromSnowcover) {
        // The storage grid still holds the total from before this sub-step, so this has to come
        // before the grid is overwritten below. A fall from 50 to 47 adds 3, a growing pack adds
        // 0. Without that grid the melt is 0.
        const double before = snowStorageTotal ? snowStorageTotal[r][c] : solid + liquid;
        const double melt = std::max(0.0, before - solid - liquid);
        // Summed over the sub-steps of the model step.
        meltFromSnowcover[r][c] = subStep <= 1 ? melt : meltFromSnowcover[r][c] + melt;
    }
    if (snowStorageSolid) snowStorageSolid[r][c] = solid;
    if (snowStorageLiquid) snowStorageLiquid[r][c] = liquid;
    if (snowStorageTotal) snowStorageTotal[r][c] = solid + liquid;
    // The outflow of the model step goes into the water input grid only
    // after its last sub-step: every sub-step reads the input fixed at the
    // first one. What left the pack over the step is what came in (the
    // collector and the rain, which the pack took up) less what it kept:
    // drainage from its bottom, water released into the soil or running off,
    // its lateral outflow and the input its surface turned away alike. The
    // rain is in the input already and must not be added again.
    // A difference below 1e-9 mm is the rounding of the layers' sums, not
    // water: a pack that only took up snow writes 0, not -1e-14.
    const int n = subStepCount > 0 ? subStepCount : 1;
    if (subStep >= n && waterInput) {
        // Input less the gain of the pack. With an input of 10 and a pack going from 100 to 104, 6
        // have left; with no input and a pack going from 100 to 97, 3 have left.
        const double left = snowStepInput[r][c] - (solid + liquid - snowPackAtStart[r][c]);
        waterInput[r][c] = std::fabs(left) < 1e-9 ? 0.0 : left;
    }
    // The excess is added in each sub-step, unlike the water input, which is replaced once at the
    // end of the step. The same amount goes into both grids, so they must not be summed as
    // separate waters.
    if (directflowGrid) directflowGrid[r][c] += snowExcess;
    if (infiltrationExcessGrid) infiltrationExcessGrid[r][c] += snowExcess;
}
