// The silting-up model on the small sub-model fixture (3 x 2 cells, zones
// 3 and 7, one cell without data): what its section sets and how each bad
// section fails, the grids it registers, and whole steps whose cells are
// checked against hand values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/LanduseTable.h"
#include "config/SoilTable.h"
#include "config/HydrologicResponseUnits.h"
#include "config/tracer_ini_class.h"
#include "siltingup/siltingup.h"
#include "statistics/zonalstatistic.h"
#include "support/submodel_fixture.h"

namespace {

const double NODATA = -9999.0;

const std::string LANDUSE_ITEMS =
    "RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 110 140 250 280; "
    "Albedo = 0.25 0.2 0.2 0.25; rsc = 80 60 60 80; LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4; "
    "VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0; ";

// The section up to the rain pause table and behind it.
std::string section(const std::string& methodLine, const std::string& pauseRows = "3 7\n5 0\n",
                    const std::string& tail = "") {
    return "[SiltingUpModel]\n1 flow control\n60 time interval\n" + methodLine +
           "sdisp.stat 2001 disposition statistics\nqdsu.stat 2001 runoff statistics\n"
           "disp.asc\n0\npause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n" +
           pauseRows + "0 read control parameter\n" + tail;
}

// The fixture's run with what the model reads: a tilled arable land use
// (tillage on days 100 and 250) and an untilled meadow, a soil of pure sand
// and one of the default mixture, and the grids of the cells.
class SiltingUp : public ::testing::Test {
protected:
    SiltingUp()
        : landuse(3, 2), coverage(3, 2), soils(3, 2), store(3, 2), water(3, 2), elevationGrid(3, 2, 400.0) {
        landuseTable.resize(3);
        landuseTable[0].setCode(2);
        landuseTable[1].parse(&run.diag, ("1 arable { method = VariableDayCount; " + LANDUSE_ITEMS +
                                          "SoilTillage = 100 250; SR_ResidCovrg = 0 0 0 0; }").c_str(),
                              "VariableDayCount");
        landuseTable[2].parse(&run.diag, ("2 meadow { method = VariableDayCount; " + LANDUSE_ITEMS + "}").c_str(),
                              "VariableDayCount");
        soilTable.resize(3);
        soilTable[0].setCode(2);
        const double sand[7] = {1, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 7; ++k) soilTable[1].grainSize[k] = sand[k];
        soilTable[1].siltingUpParameters[1] = 100.0;  // A of the expressions
        // Cells: (1,1) arable, (1,2) meadow, (2,1) arable in zone 7, (3,1)
        // arable on the default soil, (3,2) no land use; (2,2) has no zone.
        const double landuses[3][2] = {{1, 2}, {1, NODATA}, {1, NODATA}};
        const double soilTypes[3][2] = {{1, 1}, {1, NODATA}, {2, 1}};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                landuse.data()[r][c] = landuses[r - 1][c - 1];
                soils.data()[r][c] = soilTypes[r - 1][c - 1];
            }
        run.registrar.registerGrid(2, "dem.asc", elevationGrid.data(), nullptr, 0, "[elevation_model]", 0, 1, 3);
        run.registrar.registerGrid(3, "lu.asc", landuse.data(), nullptr, 0, "landuse1", 0, 1, 3);
        run.registrar.registerGrid(4, "vcf.asc", coverage.data(), nullptr, 0, "vegetation_coverage_degree1", 0, 1, 3);
        run.registrar.registerGrid(5, "soil.asc", soils.data(), nullptr, 0, "soil_types", 0, 1, 3);
        run.registrar.registerGrid(6, "store.asc", store.data(), nullptr, 0, "SurfStorSiltingUp", 0, 1, 3);
        run.registrar.registerGrid(7, "p.asc", water.data(), nullptr, 0, "precipitation", 0, 1, 3);
    }
    ~SiltingUp() override {
        if (model) model->releaseAll();
    }

    // Constructs the model from the control text; the thrown code (0: none).
    int construct(const std::string& controlText, HruList* units = nullptr) {
        SubmodelRun::writeControlFile(controlText);
        SubmodelContext c = run.context();
        c.spinUpSwitch = units ? 1 : 0;
        c.hruRecords = units;
        c.landuseTable = landuseTable.data();
        c.soilTable = soilTable.data();
        c.zoneCount = static_cast<int>(run.zones.size()) - 1;
        c.maxZoneCode = static_cast<int>(run.zoneIndex.size()) - 1;
        int error = -1;
        try {
            model.reset(new siltingupclass(&error, c, registry, STATISTIC_REGISTRY_CAPACITY));
        } catch (int code) {
            EXPECT_EQ(code, error);
            return code;
        }
        EXPECT_EQ(error, 0);
        model->selectWaterInputGrid(false);
        return 0;
    }
    // Eight subbasins with the codes 1..8, in that order.
    void eightZones() {
        run.zones.assign(9, ZoneRecord());
        run.zoneIndex.assign(9, 0);
        for (int k = 1; k <= 8; ++k) {
            run.zones[k].code = k;
            run.zoneIndex[k] = k;
        }
    }
    void rain(double mm) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) water.data()[r][c] = mm;
    }
    double grid(siltingupclass::OwnGrid g, int r, int c) const { return model->ownGrids[g][r][c]; }
    bool said(const std::string& text) { return run.console.str().find(text) != std::string::npos; }

    SubmodelRun run;
    std::vector<LanduseTableEntry> landuseTable;
    std::vector<SoilTypeEntry> soilTable;
    TestGrid landuse, coverage, soils, store, water, elevationGrid;
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];
    std::unique_ptr<siltingupclass> model;
};

TEST_F(SiltingUp, SectionSettings) {
    struct Case {
        const char* what;
        std::string text;
        int method;
        double A, H;
        std::vector<std::string> expressions;
    };
    const std::string block = "SiltingUpExpressions { Z = 2*A ;\n W=0; V = 1 }\n";
    const Case cases[] = {
        {"no method line: method 1", section(""), 1, 65, -0.19, {}},
        {"method line with its text", section("  3 use expressions\n", "3 7\n5 0\n", block), 3, 65, -0.19,
         {"Z=2*A", "W=0"}},
        {"method 2 reads A..H", section("2\n", "3 7\n5 0\n", "1\n2\n3\n4\n5\n6\n7\n8 parameter H\n"), 2, 1, 8, {}},
        {"method 1 with parameter lines behind: not read", section("1\n", "3 7\n5 0\n", "1\n2\n"), 1, 65, -0.19, {}},
        {"lines before the keyword are passed over; a block without \";\" gives nothing",
         section("3\n", "3 7\n5 0\n", "some text\nSiltingUpExpressions { }\nSiltingUpExpressions\n  \t{\nZ=1;\n;\nX\n}\n"),
         3, 65, -0.19, {"Z=1", ""}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(construct(c.text), 0) << c.what << run.takeConsole();
        EXPECT_EQ(model->method, c.method) << c.what;
        EXPECT_EQ(model->parameters.A, c.A) << c.what;
        EXPECT_EQ(model->parameters.H, c.H) << c.what;
        EXPECT_EQ(model->expressions, c.expressions) << c.what;
        model->releaseAll();
        model.reset();
    }
}

TEST_F(SiltingUp, MinimumRainPauseInheritance) {
    eightZones();
    struct Case {
        const char* codes;
        const char* values;
        std::vector<double> expected;  // zone indices 1..8
    };
    const Case cases[] = {
        {"1 3 8", "5 10 2", {5, 5, 10, 10, 10, 10, 10, 2}},
        {"3 8", "10 2", {10, 10, 10, 10, 10, 10, 10, 2}},
        {"1\n2 4\n8", "1 2 4\n8", {1, 2, 2, 4, 4, 4, 4, 8}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(construct(section("", std::string(c.codes) + " codes\n" + c.values + " values\n")), 0)
            << c.codes << run.takeConsole();
        const std::vector<double> got(model->minimumRainPause.begin() + 1, model->minimumRainPause.end());
        EXPECT_EQ(got, c.expected) << c.codes;
        model->releaseAll();
        model.reset();
    }
}

TEST_F(SiltingUp, BadSections) {
    const std::string hint = "Then, to all subcatchments with zone-codes ranging from 1 to 7 the \nparameters of "
                             "subbasin 1 will be assigned!";
    struct Case {
        std::string text;
        int code;
        std::vector<std::string> messages;
    };
    const std::string full = section("");
    const std::string noRunoffStatistics = "[SiltingUpModel]\n1\n60\nsdisp.stat 2001\n";
    std::string noWriteCode = full;
    noWriteCode.replace(noWriteCode.find("ekin.asc\n0"), 10, "ekin.asc\nx");
    const Case cases[] = {
        {noRunoffStatistics, 17,
         {"error in control file, name of the statistics for direct runoff from silting up model "
          "(QDSU) ; SiltingUpModelnot found!"}},
        {"[SiltingUpModel]\n1\n60\n3\n", 17,
         {"name of the statistics for silting disposition SDISP ; SiltingUpModelnot found!"}},
        {noWriteCode, 17, {"Writegrid for EKIN-grid, ; SiltingUpModelnot found!"}},
        {section("2\n", "3 7\n5 0\n", "1\n2\n3\n4\n5\n6\n7\n"), 17, {"parameter H for method 2 (C_v) ; "}},
        // The rain-pause table: the codes on line 16, the values on 17.
        {section("", "3 5\n1 2\n"), 10,
         {"\n-----------------error------------\nerror! there is no code 5 (from control.txt) for a "
          "subbasin in SiltingUpModel (control file \"control.txt\", line 16)\npossible error by using the same "
          "parameters",
          hint}},
        {section("", "3 x\n1 2\n"), 10,
         {"error reading code[3] for SiltingUpModel (control file \"control.txt\", line 16)\npossible error", hint}},
        {section("", "3 7\n1 y\n"), 10,
         {"error reading RainPause[7] for SiltingUpModel (minimum rainpause) (control file \"control.txt\", line "
          "17)\npossible error",
          hint}},
        {section("", "3 7\n1\ninf\n"), 10,
         {"error reading RainPause[7] for SiltingUpModel (minimum rainpause) (control file \"control.txt\", line "
          "18)\npossible error"}},
        // The values read as codes: the line the reading was at.
        {section("", "3\n1 2\n"), 10,
         {"error! there is no code 1 (from control.txt) for a subbasin in SiltingUpModel (control file "
          "\"control.txt\", line 17)\n"}},
        {section("3\n", "3 7\n5 0\n", "text\n\nSiltingUpExpressions { Z=1; }\n"), 402,
         {"no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file "
          "\"control.txt\""}},
        {section("3\n", "3 7\n5 0\n", "SiltingUpExpressions\nZ=1; {\n}\n"), 400,
         {"error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file "
          "\"control.txt\""}},
        {section("3\n", "3 7\n5 0\n", "SiltingUpExpressions\n"), 400, {"opening bracket"}},
        {section("3\n", "3 7\n5 0\n", "SiltingUpExpressions {\nZ=1;\n"), 401,
         {"error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file "
          "\"control.txt\""}},
        {section("3\n", "3 7\n5 0\n", "SiltingUpExpressions {\nZ=1;\n}"), 401, {"closing bracket"}},
    };
    for (const Case& c : cases) {
        run.takeConsole();
        EXPECT_EQ(construct(c.text), c.code) << c.text;
        const std::string console = run.takeConsole();
        for (const std::string& m : c.messages) EXPECT_NE(console.find(m), std::string::npos) << m << "\n" << console;
        model.reset();
    }
}

TEST_F(SiltingUp, RequiredAndForbiddenGrids) {
    run.registrar.releaseGrid(6);  // no "SurfStorSiltingUp"
    run.registrar.registerGrid(6, "other.asc", store.data(), nullptr, 0, "other", 0, 1, 3);
    EXPECT_EQ(construct(section("")), 33);
    EXPECT_TRUE(said("SurfStorSiltingUp not found in memory,\nThese data are needed within SiltingUpModel"));

    run.registrar.registerGrid(8, "g.asc", store.data(), nullptr, 0, "GlacierCodes", 0, 1, 3);
    EXPECT_EQ(construct(section("")), 2);
    EXPECT_TRUE(said("error: Silting-Up module cannot be used when glacier model is active. Remove grids "
                     "for glacier codes and glaciated cell fractions from the grid list"));
}

TEST_F(SiltingUp, GridsTakeFreeEntriesOnly) {
    // Entry 9 is in use behind the free entry 8: the five grids go to 8,
    // 10, 11, 12, 13 and entry 9 keeps its grid.
    run.registrar.registerGrid(9, "live.asc", store.data(), nullptr, 0, "live", 0, 1, 3);
    ASSERT_EQ(construct(section("")), 0) << run.takeConsole();
    const char* names[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                           "DirectRunoffSiltingUp"};
    const int expected[] = {8, 10, 11, 12, 13};
    for (int g = 0; g < siltingupclass::OWN_GRIDS; ++g) {
        EXPECT_EQ(model->ownGridIndex[g], expected[g]);
        EXPECT_STREQ(run.table[expected[g]].name, names[g]);
        // 0 on the cells of a zone, nodata elsewhere.
        EXPECT_EQ(model->ownGrids[g][1][1], 0.0);
        EXPECT_EQ(model->ownGrids[g][2][2], NODATA);
    }
    EXPECT_STREQ(run.table[9].name, "live");
    EXPECT_EQ(run.table[9].data, store.data());
    model->releaseAll();
    model.reset();
    for (int i : expected) EXPECT_EQ(run.table[i].name, nullptr);
}

TEST_F(SiltingUp, FullTableStopsBetweenGridsAndGivesTheirEntriesBack) {
    // Only 8 and 9 are free: two grids are registered before the third
    // finds no entry, and a start-up that stops there must free them and
    // give both entries back.
    for (int i = 10; i < 1000; ++i)
        run.registrar.registerGrid(i, "", nullptr, nullptr, 0, ("filler" + std::to_string(i)).c_str(), 0, 1, 1);
    EXPECT_EQ(construct(section("")), 12);
    EXPECT_TRUE(said("no free grid left, allowed number of grids is (contact the author)1000!"));
    EXPECT_EQ(model, nullptr);
    for (int i : {8, 9}) EXPECT_EQ(run.table[i].name, nullptr) << i;
    EXPECT_STREQ(run.table[10].name, "filler10");
}

TEST_F(SiltingUp, BuiltInParametersOverTwoSteps) {
    // Zone 3 keeps adding rain energy (minimum pause 5 days), zone 7 (0
    // days) replaces it every step.
    ASSERT_EQ(construct(section("")), 0) << run.takeConsole();
    for (int c = 1; c <= 2; ++c) coverage.data()[3][c] = 0.5;
    // Day 110 of 2001: 10 days after tillage. 50 mm in one hour.
    rain(50.0);
    model->runTimeStep(0, 1, 20, 4, 2001);

    // Hand values of pure sand: I_inf 13.56625 mm/h, C_v 0.00445736,
    // e(50 mm/h) 26.72201 J/(m²·mm).
    const double Iinf = 13.56625, Cv = 0.00445736, e50 = 26.72201, e10 = 20.62;
    const double E1 = e50 * 50;  // no cover
    const double V1 = Iinf + (65 - Iinf) * std::exp(-Cv * E1);
    EXPECT_NEAR(grid(siltingupclass::TillageTime, 1, 1), 10.0, 1e-12);
    EXPECT_NEAR(grid(siltingupclass::Disposition, 1, 1), Cv, 1e-8);
    EXPECT_NEAR(grid(siltingupclass::KineticEnergy, 1, 1), E1, 1e-3);
    EXPECT_NEAR(grid(siltingupclass::DirectRunoff, 1, 1), 50 - V1, 1e-4);
    EXPECT_NEAR(V1, 13.69955, 1e-4);
    // The runoff leaves the water input; the surface store holds the
    // step's water.
    EXPECT_NEAR(water.data()[1][1], V1, 1e-4);
    EXPECT_EQ(store.data()[1][1], 50.0);
    EXPECT_EQ(grid(siltingupclass::RainPause, 1, 1), 0.0);

    // Untilled meadow and a cell without land use: nothing runs off.
    for (int r : {1, 3}) {
        const int c = 2;
        EXPECT_EQ(water.data()[r][c], 50.0) << r;
        EXPECT_EQ(store.data()[r][c], 50.0) << r;
        EXPECT_EQ(grid(siltingupclass::TillageTime, r, c), 0.0) << r;
        EXPECT_EQ(grid(siltingupclass::KineticEnergy, r, c), 0.0) << r;
        EXPECT_EQ(grid(siltingupclass::Disposition, r, c), 0.0) << r;
        EXPECT_EQ(grid(siltingupclass::DirectRunoff, r, c), 0.0) << r;
    }
    // Half covered: half the energy.
    EXPECT_NEAR(grid(siltingupclass::KineticEnergy, 3, 1), E1 / 2, 1e-3);
    // The cell without a zone is left alone.
    EXPECT_EQ(water.data()[2][2], 50.0);
    EXPECT_EQ(grid(siltingupclass::DirectRunoff, 2, 2), NODATA);

    // Second hour: 10 mm.
    rain(10.0);
    model->runTimeStep(0, 2, 20, 4, 2001);
    const double E2 = E1 + e10 * 10;
    const double V2 = Iinf + (65 - Iinf) * std::exp(-Cv * E2);
    EXPECT_NEAR(grid(siltingupclass::KineticEnergy, 1, 1), E2, 2e-3);
    EXPECT_NEAR(grid(siltingupclass::KineticEnergy, 2, 1), e10 * 10, 1e-3);
    EXPECT_NEAR(grid(siltingupclass::DirectRunoff, 1, 1), std::max(0.0, 10 - V2), 1e-4);
    EXPECT_NEAR(water.data()[1][1], std::min(10.0, V2), 1e-4);

    // A dry hour: the pause grows by one hour and the energy stays.
    rain(0.0);
    model->runTimeStep(0, 3, 20, 4, 2001);
    EXPECT_NEAR(grid(siltingupclass::RainPause, 1, 1), 1.0 / 24, 1e-12);
    EXPECT_NEAR(grid(siltingupclass::KineticEnergy, 1, 1), E2, 2e-3);
    EXPECT_EQ(grid(siltingupclass::DirectRunoff, 1, 1), 0.0);
}

TEST_F(SiltingUp, ExpressionsSetTheCell) {
    // "AV=Q/1000" holds "V=": the second pass starts there, after Q took
    // the new energy (10 J/(m²·mm) · 50 mm = 500 J/m² on bare soil).
    const std::string block = "SiltingUpExpressions {\n Z = K/1000 + O + A;\n W = L*P/5;\n AV = Q/1000;\n"
                              " V = AV + R/60;\n}\n";
    ASSERT_EQ(construct(section("3\n", "3 7\n5 0\n", block)), 0) << run.takeConsole();
    rain(50.0);
    model->runTimeStep(0, 1, 20, 4, 2001);
    EXPECT_NEAR(grid(siltingupclass::Disposition, 1, 1), 354.9708 / 1000 + 10 + 100, 1e-6);
    EXPECT_NEAR(grid(siltingupclass::KineticEnergy, 1, 1), 500.0, 1e-9);
    EXPECT_NEAR(grid(siltingupclass::DirectRunoff, 1, 1), 50 - 1.5, 1e-9);
    EXPECT_NEAR(water.data()[1][1], 1.5, 1e-9);
    // Untilled: no energy and no runoff, whatever the expressions say.
    EXPECT_EQ(grid(siltingupclass::KineticEnergy, 1, 2), 0.0);
    EXPECT_EQ(water.data()[1][2], 50.0);
}

TEST_F(SiltingUp, ExpressionErrorsStopAtTheFirstComputedCell) {
    struct Case {
        const char* block;
        const char* message;
    };
    const Case cases[] = {
        {"SiltingUpExpressions { Z=S; V=1; }\n",
         "\n-----------------error------------\nin instance SiltingUpModel\nexpression Z=S could not be "
         "parsed correctly. Parser message: Error: Unknown variable S (col 3)"},
        {"SiltingUpExpressions { Z=1;; V=1; }\n", "expression  could not be parsed correctly. Parser message: "
                                                  "Error: Empty expression (col 1)"},
        {"SiltingUpExpressions { Z=1; V=Q % O; }\n",  // O is 0 on untilled cells only
         "Error: Integer division by zero in operator % (col 4)"},
        // Values that are no water amount: a negative capacity would run off
        // more than the cell holds, a NaN or an infinity would go into the
        // grids.
        {"SiltingUpExpressions { Z=0.5; W=10; V=-5; }\n",
         "SiltingUpModel: expression V=-5 gives -5 at row 1, column 1 in the step ending 2001-04-20 01:00; "
         "the infiltration capacity must not be negative"},
        {"SiltingUpExpressions { Z=0.5; W=10; V=SQRT(-1); }\n", "nan at row 1, column 1 in the step ending "
                                                                "2001-04-20 01:00; the disposition"},
        {"SiltingUpExpressions { Z=0.5; W=LOG(0); V=1; }\n",
         "SiltingUpModel: expression W=LOG(0) gives -inf at row 1, column 1 in the step ending 2001-04-20 "
         "01:00; the disposition, the kinetic energy per millimetre and the infiltration capacity must be finite "
         "numbers"},
        {"SiltingUpExpressions { X=0; Z=1/X; W=10; V=1; }\n", "expression Z=1/X gives inf at row 1, column 1"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(construct(section("3\n", "3 7\n5 0\n", c.block)), 0) << run.takeConsole();
        run.takeConsole();
        rain(1.0);
        int code = 0;
        try {
            model->runTimeStep(0, 1, 20, 4, 2001);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 403) << c.block;
        const std::string console = run.takeConsole();
        const std::size_t at = console.find(c.message);
        ASSERT_NE(at, std::string::npos) << console;
        EXPECT_EQ(console.find("could not be parsed", at + std::strlen(c.message)), std::string::npos)
            << "once: " << console;
        model->releaseAll();
        model.reset();
    }
}

TEST_F(SiltingUp, InvalidSoilPositionStops) {
    ASSERT_EQ(construct(section("")), 0) << run.takeConsole();
    soils.data()[3][2] = 7;
    rain(1.0);
    int code = 0;
    try {
        model->runTimeStep(0, 1, 20, 4, 2001);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 409);
    EXPECT_TRUE(said("the soil grid holds 7.000000 at row 3, column 2, which is no position of the soil table"));
}

TEST_F(SiltingUp, TracersFollowTheWater) {
    // Tracer 1: radioactive (half-life 1 day), not evaporating, at most 0.5
    // of the stored load per mm leaves with the runoff; tracer 2
    // evaporating. Input concentrations 2 and 3.
    std::vector<TracerInfo> tracers(3);
    for (int t = 1; t <= 2; ++t) {
        tracers[t].name = t == 1 ? "rad" : "eva";
        tracers[t].statext = "stat";
        tracers[t].gridext = "grid";
        tracers[t].statcode = 1001;  // a statistic that is written, so its records fill
    }
    tracers[1].radioactive = 1;
    tracers[1].half_time = 1.0;
    tracers[1].max_conc = 0.5;
    tracers[2].evaporating = 1;
    TestGrid input1(3, 2, 2.0), input2(3, 2, 3.0);
    ASSERT_EQ(construct(section("")), 0) << run.takeConsole();
    int error = -1;
    model->initTracers(&error, 2, tracers.data(), registry, STATISTIC_REGISTRY_CAPACITY);
    EXPECT_EQ(error, 33) << "no input concentration grid";
    model->releaseTracers();
    auto freeEntry = [&] {
        int i = 1;
        while (run.table[i].name) ++i;
        return i;
    };
    run.registrar.registerGrid(freeEntry(), "c1.asc", input1.data(), nullptr, 0, "concflux_tracer_1_input", 0, 1, 3);
    run.registrar.registerGrid(freeEntry(), "c2.asc", input2.data(), nullptr, 0, "concflux_tracer_2_snow_model", 0,
                               1, 3);
    model->initTracers(&error, 2, tracers.data(), registry, STATISTIC_REGISTRY_CAPACITY);
    ASSERT_EQ(error, 0) << run.takeConsole();
    // A module set up later writes its own step's factor into the shared
    // record: this module keeps decaying by its own hour.
    tracers[1].decayFactor = 0.5;

    rain(50.0);
    model->runTimeStep(0, 1, 20, 4, 2001);
    // Cell (1,1): 50 mm, 36.30045 mm run off, the store holds 50 mm.
    const double q = 36.30045;
    double** c1 = model->tracerRecords[1].storageGrid;
    double** out1 = model->tracerRecords[1].fluxGrid;
    // Not evaporating: 50 mm · 2 + 0 = 100 (the input load is added to the
    // stored concentration, as the model defines it); x = 50 · 100 / (50 +
    // q) = 57.94 is more than 0.5 · 50 = 25, so 25 leave.
    EXPECT_NEAR(c1[1][1], 75.0, 1e-9);
    EXPECT_NEAR(out1[1][1], 25.0 / q, 1e-6);
    // Evaporating: mixed with the empty store, leaves as it is.
    EXPECT_NEAR(model->tracerRecords[2].storageGrid[1][1], 3.0, 1e-12);
    EXPECT_NEAR(model->tracerRecords[2].fluxGrid[1][1], 3.0, 1e-12);
    // The meadow forms no runoff: its outflow stays as it was.
    EXPECT_NEAR(c1[1][2], 100.0, 1e-9);
    EXPECT_EQ(out1[1][2], 0.0);
    // The zone record of zone 3 (cells (1,1) and (1,2)): the load that
    // left, the runoff, the runoff weighted by the cell area.
    const ZoneRecord& z = model->tracerRecords[1].zoneRecords[1];
    EXPECT_NEAR(z.count, 25.0, 1e-6);
    EXPECT_NEAR(z.weightSum, q, 1e-5);
    EXPECT_NEAR(z.weighted, q, 1e-5);

    // A dry hour: only the decay of one hour.
    rain(0.0);
    model->runTimeStep(0, 2, 20, 4, 2001);
    EXPECT_NEAR(c1[1][1], 75.0 * std::exp(-std::log(2.0) / 24), 1e-9);
    EXPECT_NEAR(model->tracerRecords[2].storageGrid[1][1], 3.0, 1e-12);
    model->releaseTracers();
}

TEST_F(SiltingUp, ResponseUnitsCopyTheirRepresentativeCell) {
    // Unit 0: cells (1,1) and (3,2) with (1,1) representing it; every other
    // cell is its own unit.
    TestGrid units(3, 2), masters(3, 2);
    const double unitOf[3][2] = {{0, 1}, {2, NODATA}, {3, 0}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) {
            units.data()[r][c] = unitOf[r - 1][c - 1];
            masters.data()[r][c] = (r == 3 && c == 2) || unitOf[r - 1][c - 1] == NODATA ? NODATA : 1.0;
        }
    run.registrar.registerGrid(8, "hru.asc", units.data(), nullptr, 0, "HydrologicResponseUnits", 0, 1, 3);
    run.registrar.registerGrid(9, "mhru.asc", masters.data(), nullptr, 0, "MasterHydrologicResponseUnits", 0, 1, 3);
    HydrologicResponseUnit unit0, unit1;
    unit0.masterRow = 1;
    unit0.masterColumn = 1;
    HruList list = {&unit0, &unit1};
    ASSERT_EQ(construct(section(""), &list), 0) << run.takeConsole();
    rain(50.0);
    store.data()[3][2] = 7.0;
    model->runTimeStep(0, 1, 20, 4, 2001);
    // (3,2) has no land use of its own, yet it takes the tilled cell's
    // values, its water and its store.
    for (int g = 0; g < siltingupclass::OWN_GRIDS; ++g)
        EXPECT_EQ(grid(static_cast<siltingupclass::OwnGrid>(g), 3, 2), grid(static_cast<siltingupclass::OwnGrid>(g), 1, 1))
            << g;
    EXPECT_GT(grid(siltingupclass::DirectRunoff, 3, 2), 36.0);
    EXPECT_EQ(water.data()[3][2], water.data()[1][1]);
    EXPECT_EQ(store.data()[3][2], 50.0);
}

}  // namespace
