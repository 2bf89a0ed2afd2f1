// Exposure correction on one instance: the section and its failures (a full
// grid table among them), which grids each set-up registers and releases,
// the step interval, steps in the dark and the spin-up without shadow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/Errors.h"
#include "framework/ModuleServices.h"
#include "meteo/expokorr_fixture.h"

using namespace expo;

namespace {

// Builds the exposure-correction module from a written control section and checks what it
// registers, computes and gives back. Each test sets up an ExpoRun with its grids, writes a
// Section, calls build() with a context and then inspects the grid table, the console text or the
// module's own grids. A successful build is followed by optional time steps and then destroy(),
// which must free the module's table entries; a failed build returns null and must leave none
// behind. Grid checks are 1-based in rows and columns.
constexpr int NROWS = 8, NCOLS = 6;

bool allData(int, int) { return true; }
// The mask returns true where a cell has data, so only cell (1, 1) is without.
bool cornerMissing(int r, int c) { return !(r == 1 && c == 1); }

// Returns the first entry with this name, or 0 if there is none. The search starts at 1, so 0
// cannot be mistaken for a hit; entries with a null name are free and are skipped before strcmp.
int entryNamed(ExpoRun& run, const char* name) {
    for (int i = 1; i < GRID_TABLE_SIZE; ++i)
        if (run.table[i].name && std::strcmp(run.table[i].name, name) == 0) return i;
    return 0;
}

}  // namespace

TEST(ExposureCorrectionSection, FailuresStopWithTheirCodes) {
    struct Case {
        const char* what;
        int valueCount, splittings;
        bool withoutAspect;
        int code;
        const char* text;
    };
    // The section has ten values, and each count stops just before the one named in the message: 9
    // leaves out the tenth, 2 the third. A splitting number of 0 or below is refused even though
    // all ten values are present.
    const Case cases[] = {
        {"tenth value missing", 9, 1, false, 17, "number of splittings for "},
        {"third value missing", 2, 1, false, 17, "Writegrid EXKORR for "},
        {"no sub-step", 10, 0, false, 17, "at least 1 sub-step"},
        {"negative number of splittings", 10, -3, false, 17, "at least 1 sub-step"},
        {"aspect grid missing", 10, 1, true, 33, "slope_aspect not found"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ExpoRun run(rowStrips(NROWS, NCOLS, 1, allData));
        // Entry 4 holds the aspect grid in this set-up; releasing it before the build makes the
        // lookup by name fail.
        if (k.withoutAspect) run.registrar.releaseGrid(4);
        Section s;
        s.valueCount = k.valueCount;
        s.splittings = k.splittings;
        writeControlFile(s);
        // Starts at a value that is neither success nor an expected code, so a build that leaves
        // it unset is noticed.
        int code = -1;
        expokorrklasse* m = build(&code, run.context());
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_NE(run.console.str().find(k.text), std::string::npos) << run.console.str();
        EXPECT_EQ(entryNamed(run, "radiation_correction"), 0) << "nothing registered before the failure";
    }
}

// A table that runs full between two claims stops the start-up; the driver
// never releases a module that did not start, so the grids registered
// before the stop must be given back by the module itself.
TEST(ExposureCorrectionSection, FullTableBetweenClaimsLeavesNothingRegistered) {
    struct Case {
        const char* what;
        int method, interval;
        int freeEntries;  // the last ones before the refused entry
    };
    // Entries are claimed in the order factor, shadow, Ieff_max, then a temperature grid. With 1
    // free entry the factor fits and the shadow grid is refused; with 3 the fourth claim is
    // refused. Method 3 has no corrected temperature, so its fourth claim in daily steps is the
    // night temperature.
    const Case cases[] = {
        {"no entry for the shadow grid", 2, 60, 1},
        {"no entry for the corrected temperature", 2, 60, 3},
        {"no entry for the night temperature", 3, 1440, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ExpoRun run(rowStrips(NROWS, NCOLS, 1, allData));
        run.fill(run.addInput("temperature"), [](int, int) { return 4.0; });
        // Fills the table from the first unused entry up to the last k.freeEntries ones, so the
        // module finds exactly that many.
        for (int i = run.next; i < GRID_ENTRY_END - k.freeEntries; ++i)
            run.registrar.registerGrid(i, "x.asc", nullptr, nullptr, 0, "taken", 0, 1, NROWS);
        Section s;
        s.method = k.method;
        s.interval = k.interval;
        writeControlFile(s);
        int code = -1;
        expokorrklasse* m = build(&code, run.context());
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(code, ErrorCode::GridTableFull);
        EXPECT_NE(run.console.str().find("FATAL: no free grid left"), std::string::npos) << run.console.str();
        // Only the entries that were free before the build are checked; the ones filled above keep
        // their name.
        for (int i = GRID_ENTRY_END - k.freeEntries; i < GRID_ENTRY_END; ++i)
            EXPECT_EQ(run.table[i].name, nullptr) << "entry " << i << " left registered";
    }
}

// Which grids each set-up registers, under which file names, and that the
// release frees their entries again.
TEST(ExposureCorrectionSection, GridsOfEachSetUp) {
    struct Case {
        const char* what;
        int flowControl, interval, method;
        bool temperature, routingOnly;
        bool factor, corrected, night, handedOn;
    };
    // The corrected temperature needs an active correction, a temperature input and a method other
    // than 3. The night temperature needs daily steps and a temperature input, but not an active
    // correction. Flow control 2 computes the factor yet returns no grid to the caller.
    const Case cases[] = {
        {"method 2 with temperature", 1, 60, 2, true, false, true, true, false, true},
        {"method 7 behaves as method 2", 1, 60, 7, true, false, true, true, false, true},
        {"method 4 with temperature", 1, 60, 4, true, false, true, true, false, true},
        {"method 3: no corrected temperature", 1, 60, 3, true, false, true, false, false, true},
        {"method 2 without temperature", 1, 60, 2, false, false, true, false, false, true},
        {"flow control 2: computed, not handed on", 2, 60, 2, true, false, true, true, false, false},
        {"daily steps: night temperature", 1, 1440, 2, true, false, true, true, true, true},
        {"switched off, daily: night temperature only", 0, 1440, 2, true, false, false, false, true, false},
        {"switched off, 720 minutes: nothing", 0, 720, 2, true, false, false, false, false, false},
        {"daily steps without temperature: no night grid", 1, 1440, 2, false, false, true, false, false, true},
        {"routing only: off", 1, 60, 2, true, true, false, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ExpoRun run(rowStrips(NROWS, NCOLS, 1, cornerMissing));
        if (k.temperature) run.fill(run.addInput("temperature"), [](int r, int c) { return r + 0.1 * c; });
        // Read after the temperature input has taken its entry, so this is the first one the
        // module can claim; its three basic grids must follow from here without a gap.
        const int firstFree = run.next;
        Section s;
        s.flowControl = k.flowControl;
        s.interval = k.interval;
        s.method = k.method;
        writeControlFile(s);
        SubmodelContext context = run.context();
        context.routingOnly = k.routingOnly;
        int code = -1;
        expokorrklasse* m = build(&code, context);
        ASSERT_EQ(code, 0) << run.console.str();
        EXPECT_EQ(m->isActive() != 0, k.factor);
        EXPECT_EQ(m->getCorrectionGrid() != nullptr, k.handedOn);
        if (k.factor) {
            EXPECT_EQ(m->method, k.method == 7 ? 2 : k.method);
            EXPECT_EQ(entryNamed(run, "radiation_correction"), firstFree);
            EXPECT_EQ(entryNamed(run, "Shadow"), firstFree + 1);
            EXPECT_EQ(entryNamed(run, "Ieff_max"), firstFree + 2);
            EXPECT_STREQ(run.table[firstFree].fileName, "exkorr.asc");
            EXPECT_STREQ(run.table[firstFree + 1].fileName, "shape.asc");
            EXPECT_STREQ(run.table[firstFree + 2].fileName, "Ieff_max");
            // The factor grid is initialised during the build: NODATA where the mask has no data,
            // 0 elsewhere, before any step has run.
            EXPECT_EQ(run.table[firstFree].data[1][1], NODATA);
            EXPECT_EQ(run.table[firstFree].data[1][2], 0.0);
        } else {
            EXPECT_EQ(entryNamed(run, "radiation_correction"), 0);
        }
        const int corrected = entryNamed(run, "corr_temperature");
        EXPECT_EQ(corrected != 0, k.corrected);
        if (corrected) {
            EXPECT_STREQ(run.table[corrected].fileName, "tkorr.asc");
        }
        const int night = entryNamed(run, "temperature_night");
        EXPECT_EQ(night != 0, k.night);
        if (night) {
            EXPECT_STREQ(run.table[night].fileName, "$$temperature_night$$");
            // Also runs with the correction switched off, so the step must fill the night grid
            // without the factor grids. Cell (3, 2) then holds the input temperature 3 + 0.1 * 2 =
            // 3.2.
            m->runTimeStep(0, 24, 10, 5, 2003);
            EXPECT_DOUBLE_EQ(run.table[night].data[3][2], 3.2);
            EXPECT_EQ(run.table[night].data[1][1], NODATA);
        }

        // Comes after the grid checks because it frees the entries they read through the table.
        destroy(m);
        for (const char* name : {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature",
                                 "temperature_night"})
            EXPECT_EQ(entryNamed(run, name), 0) << name << " left registered";
    }
}

// Every third step is computed; the grids keep their values in between. A
// step wholly in the dark gives factor 0 and leaves the temperature as it is.
TEST(ExposureCorrectionStep, EveryNthStepAndStepsInTheDark) {
    ExpoRun run(rowStrips(NROWS, NCOLS, 1, allData));
    double** t = run.addInput("temperature");
    run.fill(t, [](int, int) { return 4.0; });
    // One cell is tilted to the south and the others are flat, so a flat cell serves as reference:
    // its factor is 1 in the light and its temperature stays at 4.
    run.fill(run.slope, [](int r, int c) { return r == 3 && c == 3 ? 30.0 : 0.0; });
    run.fill(run.aspect, [](int, int) { return 180.0; });
    Section s;
    s.stepInterval = 3;
    writeControlFile(s);
    int code = -1;
    expokorrklasse* m = build(&code, run.context());
    ASSERT_EQ(code, 0) << run.console.str();

    double A, E;
    sunAt(DEC21, 12.0, 47.5, A, E);
    const double south = slopeRatio(30, 180, A, E);
    // Makes sure the sloped cell differs clearly from the flat factor 1; otherwise the later
    // comparisons could pass without any slope effect.
    ASSERT_GT(south, 1.5);
    struct Step {
        int hour;
        double factor;   // of the south-facing cell
    };
    // Noon is computed; 2 and 3 o'clock are skipped and keep noon's values;
    // 4 o'clock, in the dark, is computed again.
    const Step steps[] = {{12, south}, {2, south}, {3, south}, {4, 0.0}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.hour);
        m->runTimeStep(30, st.hour, 21, 12, 2004);
        // The tolerance is 1 percent of the expected factor. The small constant keeps it above
        // zero for the dark step, where the expected factor is 0.
        EXPECT_NEAR(m->factorGrid[3][3], st.factor, 0.01 * st.factor + 1e-12);
        EXPECT_EQ(m->factorGrid[5][5], st.factor > 0 ? 1.0 : 0.0);
        EXPECT_EQ(m->correctedTemperature[5][5], 4.0);
        if (st.factor > 0) {
            EXPECT_GT(m->correctedTemperature[3][3], 4.0);
        } else {
            EXPECT_EQ(m->correctedTemperature[3][3], 4.0) << "no sun: the temperature stays";
        }
    }
    EXPECT_EQ(m->horizontalSum, 0.0);
    destroy(m);
}

// In the spin-up no shadow is cast, and only master cells are computed.
TEST(ExposureCorrectionStep, SpinUpComputesMasterCellsWithoutShadow) {
    ExpoRun run(rowStrips(NROWS, NCOLS, 1, allData));
    double A, E;
    sunAt(DEC21, 12.0, 47.5, A, E);
    // A wall of height H casts a shadow of H / tan(E), of which the share |cos(A)| runs
    // north-south. This height makes that share 3.5 cells, so from row 7 it covers rows 6, 5 and 4
    // and ends before the centre of row 3. Half a cell of margin on either side absorbs small
    // differences in the sun's position.
    const double wall = 3.5 * std::tan(E) / std::fabs(std::cos(A)) * ExpoRun::CELLSIZE;
    run.fill(run.dem, [&](int r, int) { return r == 7 ? wall : 0.0; });
    double** master = run.addInput("MasterHydrologicResponseUnits");
    // Cell (5, 2) is the only one that is not a master cell. It lies in the shaded rows, so it
    // expects factor 0 in both runs, for different reasons: shade in the normal run, not being
    // computed in the spin-up.
    run.fill(master, [](int r, int c) { return r == 5 && c == 2 ? NODATA : 1.0; });
    Section s;
    s.method = 1;
    writeControlFile(s);
    for (int spinUp : {0, 1}) {
        SCOPED_TRACE(spinUp);
        SubmodelContext context = run.context();
        context.spinUpSwitch = spinUp;
        int code = -1;
        expokorrklasse* m = build(&code, context);
        ASSERT_EQ(code, 0) << run.console.str();
        m->runTimeStep(30, 12, 21, 12, 2004);
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) {
                SCOPED_TRACE(testing::Message() << r << "," << c);
                const bool shaded = spinUp == 0 && r >= 4 && r <= 6;
                EXPECT_EQ(m->shadowGrid[r][c], shaded ? 1.0 : 0.0);
                const bool computed = spinUp == 0 || !(r == 5 && c == 2);
                // In the spin-up an unshaded cell gets 1 when computed, so the 0 at (5, 2) next to
                // neighbours with 1 shows that it was skipped.
                EXPECT_EQ(m->factorGrid[r][c], computed ? (shaded ? 0.0 : 1.0) : 0.0);
            }
        // Each pass builds a new module in the same run, so the entries of this one must be free
        // before the next build.
        destroy(m);
    }
}
