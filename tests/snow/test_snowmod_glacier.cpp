// Static glaciers in the snow model on the 3 x 2 test grid: the "[ice_firn]"
// settings and their failures, the melt of glacier cells, the glacier
// runoff through the linear storages into the subbasins' total runoff, and
// the snow model's section of the storage content file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/LanduseTable.h"
#include "snow/Snowmod.h"
#include "support/submodel_fixture.h"

namespace {

// Nodata marker of the test grids; it equals the nodata_value line that the state grid test writes
// into its files.
constexpr double ND = -9999.0;

// The text ends in a newline because build() appends the "[ice_firn]" heading straight after it.
// The 60 is the time step in minutes, so one model step is one hour, which the expected melts and
// recessions below rely on.
std::string snowSection() {
    return "[snow_model]\n1\n60\n1\n0 transzone\n1 T0R\n0 T0\n0.1 CWH\n0.25 CRFR\n48 DDF\n2 c0\n0.5 c1\n0.01 z0\n"
           "0.5 RMFMIN\n1.5 RMFMAX\n0.4 ALBsnow_min\n0.9 ALBsnow_max\n"
           "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\n"
           "albedo.stat 0\noutflow.asc\n0\noutflow.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
           "storage.stat 0\ntotal.asc\n0\n0 readgrid\n";
}

// Scalar parameters: DDFice 8, DDFfirn 6, DDFsnow 4, recession constants
// 240, 120 and 48 h, initial outflows 0.5, 0.25, 0.125.
const char* const SCALAR_PARAMETERS =
    "8 DDFice\n6 DDFfirn\n4 DDFsnow\n2 MF\n0.001 Aice_min\n0.003 Aice_max\n0.0005 Asnow_min\n0.0015 Asnow_max\n"
    "240 kice\n120 kfirn\n48 ksnow\n0.5 Qice\n0.25 Qfirn\n0.125 Qsnow\n";
// This block closes the static settings. In the dynamic form further lines follow it, so it stays
// the same for both.
const char* const GLACIER_OUTPUTS = "firn.asc\n0\nqfirn.stat 0\nice.asc\n0\nqice.stat 0\nqglac.stat 0\n";

// Holds all that the model points to: grids, land use table and runoff row. A test changes the
// grids first, then calls build(), then step() or the state file methods. TearDown() runs before
// the members are destroyed, so the model goes while they still exist.
class StaticGlacier : public ::testing::Test {
protected:
    SubmodelRun run;
    // Subbasin 3: an ice cell and a cell without glacier (G = 1/2);
    // subbasin 7: a firn cell and two cells without glacier (G = 1/3).
    TestGrid elevation{3, 2, 2500.0}, albedo{3, 2, 0.2}, landuse{3, 2, 1.0}, precipitation{3, 2, 0.0},
        temperature{3, 2, -5.0}, iceFirn{3, 2, 0.0}, subbasins{3, 2, 0.0};
    // The model's context gets a raw pointer into this vector, so it must not be resized while a
    // model is alive. Entry 1 matches the value 1.0 that fills the landuse grid; entry 0 is a
    // placeholder.
    std::vector<LanduseTableEntry> landuseTable;
    // Null until a build succeeds. A constructor that throws leaves it unchanged, and a test that
    // deletes the model itself has to set it back to null, or TearDown() would delete it a second
    // time.
    schneemodellklasse* snow = nullptr;
    // Total runoff by subbasin position, counted from 1: subbasin 3 is at position 1 and subbasin
    // 7 at position 2.
    std::vector<double> runoffRow = std::vector<double>(8, 0.0);
    double* runoffRows[1] = {nullptr};
    // setTotalRunoff() takes the address of this pointer. It is a member rather than a local of
    // build() because the tests read the runoff of steps that run long after build() has returned.
    double** runoff = nullptr;
    // Further grids as name and data, for inputs that just some tests need. They must be added
    // before build(), which registers them ahead of the model's construction.
    std::vector<std::pair<const char*, double**>> extraGrids;

    void SetUp() override {
        // Indices count from 1, row first. In "ice_firn" a 1 marks ice, a 2 firn and a 0 no
        // glacier; cell [2][2] gets nodata.
        iceFirn.data()[1][1] = 1.0;
        iceFirn.data()[2][1] = 2.0;
        iceFirn.data()[2][2] = ND;
        // The zones are copied so that a derived fixture can change the subbasins without touching
        // the run's own grid.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) subbasins.data()[r][c] = run.zoneGrid.data()[r][c];
    }

    // Returns the construction's error code.
    int build(const std::string& glacierSection) {
        // Writes the control file, registers the input grids and constructs the model, in that
        // order, since the constructor depends on both. It may be called repeatedly in one test,
        // but a model from an earlier successful call must be deleted first, because the pointer
        // is overwritten.
        landuseTable.resize(2);
        landuseTable[1].parse(&run.diag,
                              "1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; "
                              "JulDays = 1 100 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 1 1 1; "
                              "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }",
                              "VariableDayCount");
        // Numbering restarts at 2 on every call, so a repeated build gives the same grid the same
        // index again.
        int index = 2;
        auto add = [&](const char* name, double** data) {
            run.registrar.registerGrid(index++, "", data, nullptr, 0, name, 0, 1, 3);
        };
        add("elevation", elevation.data());
        add("zonegrid_soilmodel", subbasins.data());
        add("albedo", albedo.data());
        add("landuse1", landuse.data());
        add("precipitation", precipitation.data());
        add("temperature", temperature.data());
        add("ice_firn", iceFirn.data());
        for (const auto& g : extraGrids) add(g.first, g.second);
        // The heading is added here, so callers pass just the lines that belong below it.
        SubmodelRun::writeControlFile(snowSection() + "[ice_firn]\n" + glacierSection);
        SubmodelContext context = run.context();
        context.landuseTable = landuseTable.data();
        int error = 0;
        try {
            // If the constructor throws, C++ frees the memory and the assignment does not take
            // place. The thrown int is what the tests compare; an exception of another type would
            // pass through and fail the test.
            snow = new schneemodellklasse(&error, context, nullptr, 0);
        } catch (int code) {
            return code;
        }
        snow->linkInputGrids(false);
        runoffRows[0] = runoffRow.data();
        runoff = runoffRows;
        snow->setTotalRunoff(&runoff);
        return 0;
    }
    // GoogleTest's ASSERT_ macros need a function that returns void, hence a helper without a
    // result. On failure the model's console text is shown with the message.
    void buildScalar() {
        ASSERT_EQ(build(std::string("1 Glacier-Method\n") + SCALAR_PARAMETERS + GLACIER_OUTPUTS), 0)
            << run.takeConsole();
    }
    // The null check covers tests in which every build is meant to fail. releaseAll() also appends
    // the storage section when a storage file name is set, so that name must be writable by the
    // time a test ends.
    void TearDown() override {
        if (snow) {
            snow->releaseTracers();
            snow->releaseAll();
            delete snow;
        }
    }
    // Searches the run's table by name, which also finds grids that build() did not register, such
    // as "melt_from_ice". An unknown name gives null, and the callers index the result at once, so
    // the spelling must match exactly.
    double** grid(const char* name) {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (run.table[i].name && std::string(run.table[i].name) == name) return run.table[i].data;
        return nullptr;
    }
    // Runs one hour with the same weather in all cells. k counts hours from 0, while the model's
    // hours run from 1 to 24: k = 23 is hour 24 of day 1, k = 24 is hour 1 of day 2.
    void step(int k, double T, double P) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                temperature.data()[r][c] = T;
                precipitation.data()[r][c] = P;
            }
        const int hour = k % 24 + 1, day = k / 24 + 1;
        snow->runTimeStep(0, hour, day, 6, 2001);
        snow->finishTimeStep(0, hour, day, 6, 2001);
    }
};

// Hourly steps at 5 °C on bare glaciers: ice melts 8 * 5 / 24 per step, firn
// 6 * 5 / 24, and the subbasin runoff follows the linear reservoir of the
// mean melt over the glacierized part, Q = r + (Q0 - r) exp(-t / k), times G.
TEST_F(StaticGlacier, BareIceAndFirnDrainThroughTheLinearStorages) {
    buildScalar();
    // About 1.667 mm of ice and 1.25 mm of firn per hour.
    const double ice = 8.0 * 5.0 / 24.0, firn = 6.0 * 5.0 / 24.0;
    // Glacier melt enters the reservoirs as the mean over the glacierized
    // part: all of a subbasin's glacier cells melt alike here.
    struct Storage {
        double G, inflow, Q0, k;
    };
    // The entries stand for ice, firn and snow storage. Subbasin 3 has no firn and no snow, so
    // those two storages get no inflow and just drain from their initial outflows, yet they still
    // count in the runoff.
    const Storage sub3[3] = {{0.5, ice, 0.5, 240.0}, {0.5, 0.0, 0.25, 120.0}, {0.5, 0.0, 0.125, 48.0}};
    const Storage sub7[3] = {{1.0 / 3.0, 0.0, 0.5, 240.0}, {1.0 / 3.0, firn, 0.25, 120.0}, {1.0 / 3.0, 0.0, 0.125, 48.0}};
    // With constant inflow the hourly recursion and the closed formula agree, so t can be the
    // number of steps done. For the ice storage of subbasin 3 the first step gives 1.667 - 1.167 *
    // exp(-1 / 240), about 0.505, before the factor G. G is the same in all three entries, so the
    // first one serves.
    auto expected = [](const Storage (&s)[3], int t) {
        double sum = 0.0;
        for (const Storage& x : s) sum += x.inflow + (x.Q0 - x.inflow) * std::exp(-t / x.k);
        return sum * s[0].G;
    };
    for (int k = 0; k < 48; ++k) {
        step(k, 5.0, 0.0);
        EXPECT_NEAR(grid("melt_from_ice")[1][1], ice, 1e-12);
        EXPECT_EQ(grid("melt_from_firn")[1][1], 0.0);
        EXPECT_NEAR(grid("melt_from_firn")[2][1], firn, 1e-12);
        EXPECT_EQ(grid("melt_from_ice")[2][1], 0.0);
        EXPECT_EQ(grid("melt_from_ice")[3][1], 0.0);
        // k + 1, because the runoff is read after step k has finished: the first comparison is
        // already one hour into the recession.
        EXPECT_NEAR(runoffRow[1], expected(sub3, k + 1), 1e-10) << "subbasin 3, step " << k;
        EXPECT_NEAR(runoffRow[2], expected(sub7, k + 1), 1e-10) << "subbasin 7, step " << k;
    }
    EXPECT_EQ(grid("GlacierizedCellsOld")[2][1], 2.0);
}

// Snow on the glacier comes first: ice melts only once the glacier's snow
// is gone, less that step's snow melt; every millimetre of precipitation
// leaves each part of the cell again.
TEST_F(StaticGlacier, SnowOnTheGlacierMeltsBeforeTheIce) {
    buildScalar();
    // At -5 °C all 5 mm fall as snow, on the glacier's part and on the rest of the cell alike, so
    // both storages must show the full 5.
    step(0, -5.0, 5.0);
    double** gSolid = grid("SolidSnowStorage_onGlacier");
    double** onGlacier = grid("SnowMelt_onGlacier");
    EXPECT_EQ(gSolid[1][1], 5.0);
    EXPECT_EQ(grid("snowstorage_solid")[1][1], 5.0);
    // 6 °C: snow melts 4 * 6 / 24 = 1 per step, ice 8 * 6 / 24 = 2.
    double glacierOut = 0.0, cellOut = 0.0;
    // The 5 mm of snow last five steps. In step 5 the last millimetre melts and is taken off the
    // ice's 2, which leaves 1; from step 6 on the ice melts at its full rate.
    const double expectedIce[7] = {0, 0, 0, 0, 1, 2, 2};
    for (int k = 1; k <= 7; ++k) {
        step(k, 6.0, 0.0);
        EXPECT_DOUBLE_EQ(grid("melt_from_ice")[1][1], expectedIce[k - 1]) << "step " << k;
        glacierOut += onGlacier[1][1];
        cellOut += grid("snowcover_outflow")[1][1];
    }
    EXPECT_EQ(gSolid[1][1], 0.0);
    // Both sums equal the 5 mm that fell. The ice melt of 1 + 2 + 2 mm is kept in its own grid and
    // must not show up here.
    EXPECT_NEAR(glacierOut, 5.0, 1e-12);
    EXPECT_NEAR(cellOut, 5.0, 1e-12);
    // Cells without glacier keep to the snow model's own method.
    EXPECT_EQ(onGlacier[1][2], 0.0);
}

// Snow unloaded from the canopy reaches the part of a glacier cell without
// glacier as it reaches a cell without glacier; the glacier's own part
// lies below no canopy.
TEST_F(StaticGlacier, CanopyUnloadReachesTheSnowBesideTheGlacier) {
    TestGrid unload(3, 2, 3.0);
    extraGrids.push_back({"Snow_canopy_unload_solid", unload.data()});
    buildScalar();
    // Neither precipitation nor melt occurs in this step, so the 3 mm unloaded are the sole source
    // of the snow checked below.
    step(0, -5.0, 0.0);
    EXPECT_EQ(grid("snowstorage_solid")[1][1], 3.0);
    EXPECT_EQ(grid("snowstorage_solid")[1][2], 3.0);
    EXPECT_EQ(grid("SolidSnowStorage_onGlacier")[1][1], 0.0);
}

// Three different codes are told apart: 80 for a method number that is not accepted, 33 for a
// missing input grid and 17 for settings that end too early. No model comes into being here, so
// nothing has to be deleted between the builds.
TEST_F(StaticGlacier, MethodsOutsideTheListStop) {
    for (const char* m : {"3", "14", "103"}) {
        const int error = build(std::string(m) + " Glacier-Method\n" + SCALAR_PARAMETERS + GLACIER_OUTPUTS);
        EXPECT_EQ(error, 80) << "method " << m;
        // Taking the console text also empties it, so messages do not pile up from one round to
        // the next.
        run.takeConsole();
    }
    // Dynamic methods need the glacierized-share grid, which this run lacks.
    for (const char* m : {"11", "112"}) {
        const int error = build(std::string(m) + " Glacier-Method\n" + SCALAR_PARAMETERS + GLACIER_OUTPUTS);
        EXPECT_EQ(error, 33) << "method " << m;
        run.takeConsole();
    }
    // The section stops after two of the fourteen scalar parameters.
    const int error = build(std::string("1 Glacier-Method\n8 DDFice\n6 DDFfirn\n"));
    EXPECT_EQ(error, 17);
}

TEST_F(StaticGlacier, SectionMissingStops) {
    SubmodelRun::writeControlFile(snowSection());
    EXPECT_EQ(build(""), 17);
}

// Dynamic glaciers: the settings after the static ones are read and
// checked; glacier 4 lies in subbasin 3, glacier 5 in subbasin 7.
class DynamicGlacierSettings : public StaticGlacier {
protected:
    TestGrid share{3, 2, 0.0}, codes{3, 2, 0.0};
    // The base class comes first because it fills the subbasins and the static grids. The extra
    // grids are passed as pointers, so a test can still change share and codes after this and the
    // next build() sees the new values.
    void SetUp() override {
        StaticGlacier::SetUp();
        share.data()[1][1] = 1.0;
        share.data()[3][2] = 0.5;
        codes.data()[1][1] = 4.0;
        codes.data()[3][2] = 5.0;
        extraGrids = {{"GlacierizedCells", share.data()}, {"GlacierCodes", codes.data()}};
    }
    // Builds a complete section for method 11 from four variable parts. The first three are single
    // lines without their newline; the last is optional and must bring its own newline or be
    // empty. The line "0 read" is the read switch, off by default.
    static std::string items(const std::string& firn, const std::string& day, const std::string& scaling,
                             const std::string& last) {
        std::string s = std::string("11 Glacier-Method\n") + SCALAR_PARAMETERS + GLACIER_OUTPUTS +
                        "qsgl.stat 0\n0 read\n" + firn + "\n" + day + "\n" + scaling + "\n" +
                        "firn.mpi\n0\nfirn.stat 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.stat 0\ngmb2.stat 0\n"
                        "1.0 debris\nnoglac.stat 0\n";
        for (int k = 0; k < 7; ++k) s += "g" + std::to_string(k) + ".asc\n0\n";
        return s + last;
    }
};

TEST_F(DynamicGlacierSettings, BadSettingsStopNamingThem) {
    // Valid lines; each case below replaces one of them. Three cases drop a number from the line,
    // two keep the count but set the firn levels or the elevation bands to 0.
    const std::string firn = "3 2800 1.8", day = "30 9", scaling = "0.033 1.36 4 2", last = "1000 0.25\n";
    struct Case {
        std::string section, message;
    } cases[] = {
        {items("3 2800", day, scaling, last), "Could not read the three parameters firn_levels (int),\n"
                                              "firn_base (double), and deltafirnper100m (double)  \n"},
        {items(firn, "30", scaling, last), "Could not read the two parameters GMBEvalDay (int 1...31)\n"
                                           "and GMBEvalMonth (int 1..12) for dynamic glacier modelling "},
        {items(firn, day, "0.033 1.36 4", last),
         "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n"
         "for Volume-Area-Relation in dynamic glacier modelling "},
        {items("0 2800 1.8", day, scaling, last), "firn_levels must be 1 or more"},
        {items(firn, day, "0.033 1.36 0 2", last), "numElevBands must be 1 or more"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(build(k.section), 80) << k.message;
        const std::string console = run.takeConsole();
        EXPECT_NE(console.find(k.message), std::string::npos) << console;
    }
    // The last line is optional: without it a warning and the defaults.
    ASSERT_EQ(build(items(firn, day, scaling, "")), 0);
    EXPECT_NE(run.takeConsole().find("Could not read the two optional parameters maxSnowPackToCreateGlacier"),
              std::string::npos);
    // The defaults are the same 1000 and 0.25 that other tests write in the last line. The second
    // build therefore uses 800 and 0.5, which proves that the values are read and not just
    // defaulted.
    EXPECT_EQ(snow->maxSnowPackToCreateGlacier, 1000.0);
    EXPECT_EQ(snow->relSizeNewGlacier, 0.25);
    // The first model has to go before the next build() overwrites the pointer, and the pointer is
    // cleared in case that build fails.
    snow->releaseAll();
    delete snow;
    snow = nullptr;
    ASSERT_EQ(build(items(firn, day, "0.033 1.36 4 2", "800 0.5\n")), 0);
    EXPECT_EQ(run.takeConsole().find("optional parameters"), std::string::npos);
    EXPECT_EQ(snow->maxSnowPackToCreateGlacier, 800.0);
    EXPECT_EQ(snow->relSizeNewGlacier, 0.5);
}

// One glacier code in two subbasins stops the start-up.
TEST_F(DynamicGlacierSettings, GlacierInTwoSubbasinsStops) {
    // Cell [1][1] in subbasin 3 already has code 4, so the same code in row 3, column 2 puts
    // glacier 4 into subbasin 7 as well.
    codes.data()[3][2] = 4.0;
    EXPECT_EQ(build(items("3 2800 1.8", "30 9", "0.033 1.36 4 2", "1000 0.25\n")), 84);
    EXPECT_NE(run.takeConsole().find("glacier 4 is located in more than one subbasin:\nFirst cell was found in "
                                     "subbasin 3,\nwhereas the cell in row 3 and col 2 belongs to subbasin 7."),
              std::string::npos);
}

TEST_F(DynamicGlacierSettings, GlacierGridsAreCheckedOnTheWholeGrid) {
    const std::string section = items("3 2800 1.8", "30 9", "0.033 1.36 4 2", "1000 0.25\n");
    // The digits in the names are row and column. First case: a glacierized cell without a valid
    // code. Second: codes but no glacierized share at all. Third: shares, but codes that are all
    // 0, which the model reports like nodata.
    struct Case {
        double share21, code21, code11, code32, share11, share32;
        const char* message;
    } cases[] = {
        {0.3, ND, 4, 4, 1, 0.5, "no valid value in \nGlacierCodes (must be an integer ID for each separate "
                                "glacier) at row 2 and col 1"},
        {0, 0, 4, 4, 0, 0, "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
        {0, 0, 0, 0, 1, 0.5, "The GlacierCodes grid ()contains nodata values only. \n"},
    };
    for (const auto& k : cases) {
        // Every case sets all six values, so nothing is carried over from the case before.
        share.data()[2][1] = k.share21;
        codes.data()[2][1] = k.code21;
        codes.data()[1][1] = k.code11;
        codes.data()[3][2] = k.code32;
        share.data()[1][1] = k.share11;
        share.data()[3][2] = k.share32;
        EXPECT_EQ(build(section), 80) << k.message;
        const std::string console = run.takeConsole();
        EXPECT_NE(console.find(k.message), std::string::npos) << console;
    }
}

// Read switch 1: the firn stack sets the number of firn levels and the
// glacier state grids come from their files.
TEST_F(DynamicGlacierSettings, StateGridsAreReadWhenAsked) {
    // Writes an ASCII grid whose first text row becomes row 1 in memory, so v[0][1] is later found
    // at [1][2].
    auto writeGrid = [](const char* name, const double (&v)[3][2]) {
        std::ofstream f(name);
        f << "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n";
        for (const auto& row : v) f << row[0] << " " << row[1] << "\n";
    };
    // The two mass balance files differ in the second column, -40 against -30 and 12 against 7, so
    // files that were swapped or read twice would be noticed.
    writeGrid("gmb.asc", {{250, -40}, {0, ND}, {0, 12}});
    writeGrid("gmbold.asc", {{250, -30}, {0, ND}, {0, 7}});
    writeGrid("g0.asc", {{5, 0}, {0, ND}, {0, 2}});
    writeGrid("g1.asc", {{1, 0}, {0, ND}, {0, 0}});
    writeGrid("g2.asc", {{6, 0}, {0, ND}, {0, 2}});
    TestGrid level0(3, 2, 0.0), level1(3, 2, 0.0), level2(3, 2, 0.0);
    // One block of 3 rows, 3 columns and 3 levels, reached as rows[r][c][level]. Rows and columns
    // count from 1, so column 0 and rows[0] stay unused. rows[3][2][1], for example, is cells[25],
    // the last entry but one.
    std::vector<double> cells(3 * 3 * 3, 0.0);
    std::vector<double*> columns(3 * 3);
    std::vector<double**> rows(4);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 0; c <= 2; ++c) columns[(r - 1) * 3 + c] = &cells[((r - 1) * 3 + c) * 3];
        rows[r] = &columns[(r - 1) * 3];
    }
    const double firn[3][2][2] = {{{100, 50}, {0, 0}}, {{0, 0}, {ND, ND}}, {{0, 0}, {30, 0}}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) {
            rows[r][c][1] = firn[r - 1][c - 1][0];
            rows[r][c][2] = firn[r - 1][c - 1][1];
            // Level 0 holds the sum of the firn levels, 100 + 50 = 150 in cell [1][1]. Nodata has
            // to be passed on explicitly: adding two markers would give -19998, which no longer
            // counts as nodata.
            rows[r][c][0] = rows[r][c][1] == ND ? ND : rows[r][c][1] + rows[r][c][2];
        }
    run.registrar.writeStack("firn.mpi", rows.data(), 2, true, false, false);
    std::string section = items("3 2800 1.8", "30 9", "0.033 1.36 4 2", "1000 0.25\n");
    // The newlines on both sides tie the match to a whole line; with them the text searched for is
    // 8 characters long.
    section.replace(section.find("\n0 read\n"), 8, "\n1 read\n");
    ASSERT_EQ(build(section), 0) << run.takeConsole();
    // The section asks for 3 levels, but the stack in the file has 2, and the file decides.
    EXPECT_EQ(snow->firn_levels, 2);
    double** gmb = grid("GlacierMassBalance");
    double** old = grid("OldGlacierMassBalance");
    EXPECT_EQ(gmb[1][1], 250.0);
    EXPECT_EQ(old[1][1], 250.0);
    EXPECT_EQ(gmb[1][2], -40.0);
    EXPECT_EQ(old[1][2], -30.0);
    EXPECT_EQ(gmb[3][2], 12.0);
    EXPECT_EQ(old[3][2], 7.0);
    EXPECT_EQ(grid("SolidSnowStorage_onGlacier")[1][1], 5.0);
    EXPECT_EQ(grid("TotalSnowStorage_onGlacier")[3][2], 2.0);
    // The grid found under this name is the total over the levels, not a single level.
    EXPECT_EQ(grid("firn_WE_stack")[1][1], 150.0);
    EXPECT_EQ(grid("firn_WE_stack")[3][2], 30.0);
}

// A deep pack in a subbasin without glacier becomes a glacier on the
// evaluation day (24:00 of 30 September); from then on the subbasin's
// glacier melt reaches its linear storages and its runoff.
TEST_F(DynamicGlacierSettings, NewGlacierInASubbasinWithoutOneIsRouted) {
    // Removes glacier 5, which leaves subbasin 7 without a glacier at the start; glacier 4 in
    // subbasin 3 remains, so the check for an entirely empty grid does not stop the build.
    share.data()[3][2] = 0.0;
    codes.data()[3][2] = ND;
    ASSERT_EQ(build(items("3 2800 1.8", "30 9", "0.033 1.36 4 2", "1000 0.25\n")), 0) << run.takeConsole();
    // The deep snowfall goes to cell [3][1] alone, so no other cell can pass the limit of 1000 mm.
    auto setWeather = [&](double T, double deep) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                temperature.data()[r][c] = T;
                precipitation.data()[r][c] = r == 3 && c == 1 ? deep : 0.0;
            }
    };
    setWeather(-5.0, 1500.0);
    for (int hour : {22, 23}) {
        snow->runTimeStep(0, hour, 30, 9, 2001);
        snow->finishTimeStep(0, hour, 30, 9, 2001);
        // 23:00 is not the end of the evaluation day.
        EXPECT_EQ(share.data()[3][1], 0.0);
        // Stops the snowfall after the first hour, so that the pack stays at 1500 mm.
        setWeather(-5.0, 0.0);
    }
    snow->runTimeStep(0, 24, 30, 9, 2001);
    snow->finishTimeStep(0, 24, 30, 9, 2001);
    EXPECT_EQ(share.data()[3][1], 0.25);
    EXPECT_EQ(codes.data()[3][1], 5.0);
    EXPECT_EQ(grid("snow_storage_total")[3][1], 1000.0);
    // The water is conserved. The new glacier covers a quarter of the cell and turns its own 1500
    // mm into firn; the other three quarters give up the 500 mm above the limit, which is 3 * 500
    // mm on the glacier's area. Check: 0.75 * 1000 + 0.25 * 3000 = 1500.
    EXPECT_EQ(grid("firn_WE_stack")[3][1], 1500.0 + 3.0 * 500.0);
    // Subbasin 7 (position 2): three cells, a quarter of one glacierized.
    setWeather(5.0, 0.0);
    snow->runTimeStep(0, 1, 1, 10, 2001);
    snow->finishTimeStep(0, 1, 1, 10, 2001);
    const double firn = 6.0 * 5.0 / 24.0;
    EXPECT_DOUBLE_EQ(grid("melt_from_firn")[3][1], firn);
    const double G = 0.25 / 3.0;
    // Just one step of recession from the initial outflows: the storages of subbasin 7 did not
    // drain in the three hours before it had a glacier.
    const double qIce = 0.5 * std::exp(-1.0 / 240.0), qSnow = 0.125 * std::exp(-1.0 / 48.0);
    // One step of the linear storage with inflow: the firn melt enters with weight 1 - exp(-1 /
    // 120), the old outflow 0.25 remains with exp(-1 / 120).
    const double qFirn = (1.0 - std::exp(-1.0 / 120.0)) * firn + std::exp(-1.0 / 120.0) * 0.25;
    EXPECT_NEAR(snow->Qfirn_els[2], qFirn, 1e-12);
    EXPECT_NEAR(runoffRow[2], (qIce + qFirn + qSnow) * G, 1e-12);
}

TEST_F(StaticGlacier, DynamicMethodWithoutItsGridsIsRefused) {
    EXPECT_EQ(build(std::string("12 Glacier-Method\n") + SCALAR_PARAMETERS + GLACIER_OUTPUTS), 33);
    EXPECT_NE(run.takeConsole().find("GlacierizedCells"), std::string::npos);
}

// Five subbasins (codes 1 to 5) for the table form.
class GlacierTables : public StaticGlacier {
protected:
    // Overwrites the zones copied by the base class. Five subbasins in six cells let a table name
    // some codes and leave gaps between them.
    void SetUp() override {
        StaticGlacier::SetUp();
        const double codes[3][2] = {{1, 2}, {3, ND}, {4, 5}};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) subbasins.data()[r][c] = codes[r - 1][c - 1];
    }
    // The table form has 16 rows below the line of codes, one column per code. All rows are alike
    // here, so whichever parameter a test looks at has the same expected values.
    std::string tables(const std::string& codeLine, const std::string& row) {
        std::string s = "101 Glacier-Method\n" + codeLine + "\n";
        for (int k = 0; k < 16; ++k) s += row + "\n";
        return s + GLACIER_OUTPUTS;
    }
};

TEST_F(GlacierTables, CodesInheritFromTheCodeBefore) {
    ASSERT_EQ(build(tables("1\t5", "5.0\t6.0")), 0) << run.takeConsole();
    // Codes 2, 3 and 4 are not in the table and take the column of code 1; code 5 has its own.
    // Entry 0 is unused, as positions count from 1.
    const double expected[6] = {0, 5, 5, 5, 5, 6};
    for (int p = 1; p <= 5; ++p) {
        EXPECT_EQ(snow->DDFice[p], expected[p]) << p;
        EXPECT_EQ(snow->deltafirnper100m[p], expected[p]) << p;
    }
}

TEST_F(GlacierTables, AFirstCodeAboveTheFirstSubbasinCoversTheOnesBelow) {
    ASSERT_EQ(build(tables("3 5", "7 9")), 0) << run.takeConsole();
    // Codes 1 and 2 lie below the first code 3 and take its value 7, code 4 inherits it from 3,
    // and code 5 has 9.
    const double expected[6] = {0, 7, 7, 7, 7, 9};
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(snow->kice_els[p], expected[p]) << p;
}

// The number of the control file's line "[ice_firn]", 0 when none.
int iceFirnLine() {
    std::ifstream f("control.txt");
    std::string line;
    for (int n = 1; std::getline(f, line); ++n)
        if (line == "[ice_firn]") return n;
    return 0;
}

TEST_F(GlacierTables, UnreadableTablesStopWithTheirMessage) {
    // below: the line named, counted from "[ice_firn]" (the method is 1
    // below it, the codes 2).
    struct Case {
        std::string section, message;
        int below;
    };
    // A row with one value for two codes fails at the second, code 5, in the first table row, 3
    // lines below the heading. A code without a subbasin and an unreadable code both fail in the
    // line of codes; the index in "code[1]" counts from 0.
    const Case cases[] = {
        {tables("1 5", "5.0"), "error reading kelsqd[5] for snow_model", 3},
        {tables("1 9", "5.0 6.0"), "error! there is no code 9 (from control.txt) for a subbasin in snow_model", 2},
        {tables("1 x", "5.0 6.0"), "error reading code[1] for snow_model", 2},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(build(k.section), 10) << k.message;
        const std::string console = run.takeConsole();
        // Must come after build(), which writes the control file that iceFirnLine() searches.
        const std::string place =
            " (control file \"control.txt\", line " + std::to_string(iceFirnLine() + k.below) + ")\n";
        EXPECT_NE(console.find(k.message + place + "possible error"), std::string::npos) << console;
        EXPECT_NE(console.find("1\t8\n5.0\t6.0\n"), std::string::npos);
    }
}

TEST(GlacierSnowStatistic, NameTakesTheMarkBeforeTheExtension) {
    // The mark goes before the last dot of the file name. A dot in a directory, as in "run.2",
    // does not count as an extension; without one the mark goes to the end.
    const std::pair<const char*, const char*> cases[] = {
        {"qglac.stat", "qglac_qsgl_.stat"},
        {"out/run.2/qglac.stat", "out/run.2/qglac_qsgl_.stat"},
        {"out/run.2/qglac", "out/run.2/qglac_qsgl_"},
        {"qglac", "qglac_qsgl_"},
        {"a.b.c", "a.b_qsgl_.c"},
    };
    for (const auto& k : cases) EXPECT_EQ(glacierSnowStatisticName(k.first), k.second) << k.first;
}

// ---------------------------------------------------------------- storage section

std::string readFile(const char* name) {
    std::ifstream f(name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(StaticGlacier, StorageSectionIsWrittenAsLaidOut) {
    buildScalar();
    // Read code 0 loads nothing here but gives the model the name of the file that
    // writeStateFile() appends to.
    snow->readStateFile("storage_out.txt", 0);
    // Because writing appends, a file left from an earlier run would spoil the exact comparison.
    std::remove("storage_out.txt");
    snow->writeStateFile(false);
    // Compared character by character, tabs and closing blank line included. The first column
    // holds the positions 1 and 2, not the subbasin codes 3 and 7; each position has its ice, firn
    // and snow value in that order.
    EXPECT_EQ(readFile("storage_out.txt"),
              "[snow_model_v2]\n2 (number of subasins)\n60 (timestep in minutes)\n"
              "1\t0.5(TG code and Qice_slr value)\n1\t0.25(TG code and Qfirn_slr value)\n"
              "1\t0.125(TG code and Qsnow_slr value)\n"
              "2\t0.5(TG code and Qice_slr value)\n2\t0.25(TG code and Qfirn_slr value)\n"
              "2\t0.125(TG code and Qsnow_slr value)\n\n");
    // The end of the run appends it once more.
    snow->releaseAll();
    delete snow;
    snow = nullptr;
    const std::string twice = readFile("storage_out.txt");
    // The search starts at 1 to skip the heading at 0. A second heading exactly halfway means two
    // sections of equal length.
    EXPECT_EQ(twice.find("[snow_model_v2]", 1), twice.size() / 2);
}

TEST_F(StaticGlacier, StorageSectionIsReadScaledByTheIntervals) {
    buildScalar();
    struct Case {
        const char* what;
        std::string content;
        double ice1, snow2;
    };
    // The first file has an interval of 1440 minutes against 60 in the run, so values are
    // multiplied by 60 / 1440: 24 becomes 1 and 72 becomes 3. Its "#" line shows that the heading
    // must not be found inside other text. The old form has no interval line, so 4 and 9 are taken
    // unchanged.
    const Case cases[] = {
        {"daily file in an hourly run",
         "[unsatzon_model_v2]\n1 2 3\n# old [snow_model_v2] kept here\n2 (n)\n1440.000 (dt)\n"
         "1\t24.0(x)\n1\t48(x)\n1\t2.4(x)\n2\t1(x)\n2\t2(x)\n2\t72(x)\n\n",
         1.0, 3.0},
        {"old form unscaled", "[snow_model]\n2\n1 4(x)\n1 5\n1 6\n2 7\n2 8\n2 9\n", 4.0, 9.0},
    };
    for (const Case& k : cases) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the model reads it.
        std::ofstream("storage_in.txt") << k.content;
        snow->readStateFile("storage_in.txt", 1);
        EXPECT_NEAR(snow->Qice_els[1], k.ice1, 1e-12) << k.what;
        EXPECT_NEAR(snow->Qsnow_els[2], k.snow2, 1e-12) << k.what;
    }
    EXPECT_NE(run.takeConsole().find("INFORMATION: couldn't find section [snow_model_v2], looking now for "
                                     "[snow_model] in storage_in.txt"),
              std::string::npos);
}

TEST_F(StaticGlacier, StorageSectionMismatchesStop) {
    buildScalar();
    const char* head = "[snow_model_v2]\n2 (n)\n60 (dt)\n";
    struct Case {
        const char* what;
        std::string content;
        const char* message;
    };
    // In the second case the fifth value line has 3 where position 2 is due. In the third the
    // second line of position 1 is unreadable, and the message names the firn value because the
    // order is ice, firn, snow.
    const Case cases[] = {
        {"subbasin count", "[snow_model_v2]\n3\n60\n", "reading number of subbasins:\nvalue in actual control is:   2\n"
                                                      "but value in storage file is: 3"},
        {"position", std::string(head) + "1 1\n1 1\n1 1\n2 1\n3 1\n2 1\n", "reading subbasin code:\nvalue in actual "
                                                                           "control is:   2\nbut value in storage file is: 3"},
        {"unreadable value", std::string(head) + "1 1\n1 x\n", "cannot read Qfirn_els of subbasin position 1"},
        {"no section", "[unsatzon_model_v2]\n1\n", "neither the section [snow_model_v2] nor the section [snow_model]"},
    };
    for (const Case& k : cases) {
        std::ofstream("storage_bad.txt") << k.content;
        int code = 0;
        try {
            snow->readStateFile("storage_bad.txt", 3);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 71) << k.what;
        const std::string console = run.takeConsole();
        EXPECT_NE(console.find(k.message), std::string::npos) << k.what << ": " << console;
    }
}

TEST_F(StaticGlacier, StorageFileReadCodesAndMissingFile) {
    buildScalar();
    std::remove("storage_none.txt");
    snow->readStateFile("storage_none.txt", 1);
    EXPECT_NE(run.takeConsole().find("glacier model will be run with cold start initialization values"),
              std::string::npos);
    // A missing file is no error: the initial outflow from the control file stays in force.
    EXPECT_EQ(snow->Qice_els[1], 0.5);
    // Read code 2 keeps no name: nothing is written at the end.
    schneemodellklasse* other = snow;
    other->readStateFile("storage_never.txt", 2);
    // Removed first, so that the file's absence afterwards shows that writeStateFile() did not
    // create it.
    std::remove("storage_never.txt");
    other->writeStateFile(true);
    EXPECT_FALSE(std::ifstream("storage_never.txt").good());
    // A storage file that cannot be opened for appending stops the run.
    std::filesystem::create_directories("storage_dir.txt");
    // A directory bears this name, so opening it for appending fails.
    snow->readStateFile("storage_dir.txt", 0);
    int code = 0;
    try {
        snow->writeStateFile(true);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 28);
    // Gives the model a writable name again; otherwise releaseAll() in TearDown() would try to
    // append to the directory and throw.
    snow->readStateFile("storage_out2.txt", 0);
}

}  // namespace
