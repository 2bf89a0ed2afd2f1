// Tracer set-up of the sub-model base and the zone ranking of a module's
// own zone grid.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "statistics/zonalstatistic.h"
#include "config/tracer_ini_class.h"
#include "support/submodel_fixture.h"

namespace {

// Binary mode keeps tabs and line ends as they were written, so the callers can compare the text
// byte for byte. A file that can't be opened gives an empty string, which fails the comparison
// instead of stopping the test.
std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tracers count from 1, so three entries hold two tracers and entry 0 stays unused. initTracers
// writes the decay factor back into this table, so each test builds its own.
struct Tracers {
    Tracers() : table(3) {
        // Tracer 1: radioactive, half-life one day; tracer 2 keeps its factor.
        table[1].name = "abc";
        table[1].radioactive = 1;
        table[1].half_time = 1.0;
        table[1].path = "out/";
        table[1].statext = "stat";
        table[1].gridext = "grid";
        table[1].statcode = 2001;
        table[1].gridcode = 0;
        // The copy takes over the half-life as well. With radioactive at 0 it must have no effect,
        // and the factor 0.7 set below has to survive the set-up.
        table[2] = table[1];
        table[2].name = "xy_";
        table[2].radioactive = 0;
        table[2].decayFactor = 0.7;
    }
    std::vector<TracerInfo> table;
};

TEST(SubmodelTracers, SetUpRegistersGridsAndStatistics) {
    SubmodelRun run;
    std::strcpy(run.outputDir, "res/");
    // mkdir creates one level at a time, so res must come before res/out. Both have to exist
    // before initTracers, which writes the statistic file there.
    mkdir("res", 0755);
    mkdir("res/out", 0755);
    SubmodelRun::writeControlFile("[snow_model]\n1\n1440\n");
    TestModule module(run.context(), "snow_model", true);
    Tracers tracers;
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];
    // Starts at a value that is not success, so the 0 checked below must have been written by the
    // call.
    int err = -1;
    module.initTracers(&err, 2, tracers.table.data(), registry, STATISTIC_REGISTRY_CAPACITY);
    ASSERT_EQ(err, 0);
    // The step of 1440 minutes is one day, equal to the half-life of tracer 1, so one step leaves
    // exp(-ln 2 * 1) = 0.5.
    EXPECT_NEAR(tracers.table[1].decayFactor, 0.5, 1e-10);
    EXPECT_EQ(tracers.table[2].decayFactor, 0.7);

    const TracerRecord& t1 = module.tracerRecords[1];
    // The name is output directory, tracer path, tracer name, the first five characters of the
    // module name, and the extension cut to three: res/ + out/ + abc + snow_ + .sta. The grid file
    // name below is formed the same way but without the output directory.
    EXPECT_STREQ(t1.statisticFileName, "res/out/abcsnow_.sta");
    EXPECT_STREQ(t1.gridFileName, "out/abcsnow_.gri");
    // The whole file is compared, so the set-up may write only these three header lines and no
    // data row. They must also have reached the disk while the module is still alive. The last
    // line gives the area shares of zones 3 and 7 and their sum.
    EXPECT_EQ(readFile("res/out/abcsnow_.sta"),
              "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average\n"
              "tracer concentration for tracer 1 (abc) _submodel:snow_model\n"
              "--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000\n");
    // The registry counts from 0 while tracers count from 1, so tracer 1 is found in entry 0.
    EXPECT_STREQ(registry[0].title, "tracer concentration for tracer 1 (abc) _submodel:snow_model");
    EXPECT_STREQ(registry[1].title, "tracer concentration for tracer 2 (xy_) _submodel:snow_model");
    // The tracer's zone records start from the module's zone table.
    EXPECT_EQ(t1.zoneRecords[2].code, 7);
    EXPECT_EQ(t1.zoneRecords[2].areaFraction, 0.6);

    struct Grid {
        int tracer;
        const char* name;
        int index;
        int writeUnits;
    };
    const Grid grids[] = {{1, "concstor_tracer_1_snow_model", t1.storageGridIndex, 0},
                          {1, "concflux_tracer_1_snow_model", t1.fluxGridIndex, 0},
                          {2, "concstor_tracer_2_snow_model", module.tracerRecords[2].storageGridIndex, 0},
                          {2, "concflux_tracer_2_snow_model", module.tracerRecords[2].fluxGridIndex, 0}};
    // Grids take the free entries in the order storage, flux, tracer by tracer: 2 and 3 for tracer
    // 1, 4 and 5 for tracer 2. The rows above must keep that order.
    int expectedIndex = 2;  // entry 1 holds the zone grid
    for (const Grid& g : grids) {
        EXPECT_EQ(g.index, expectedIndex++);
        EXPECT_EQ(module.getGridIndex(g.name), g.index);
    }
    // Storage: 0 on zone cells, nodata elsewhere; flux: 0 everywhere.
    double** storage = t1.storageGrid;
    EXPECT_EQ(storage[1][1], 0.0);
    EXPECT_EQ(storage[2][2], -9999.0);
    EXPECT_EQ(storage[3][2], 0.0);
    EXPECT_EQ(t1.fluxGrid[2][2], 0.0);
    // The grid table holds the module's own array, not a copy, so a change made through either is
    // seen by both.
    EXPECT_EQ(run.table[t1.storageGridIndex].data, storage);

    // t1 and storage refer to the tracer records, so every check that reads them stands before
    // this call.
    module.releaseTracers();
    EXPECT_EQ(module.tracerCount, 0);
    for (int i = 2; i <= 5; i++) EXPECT_EQ(run.table[i].name, nullptr);
    module.releaseTracers();  // nothing left to release
    module.releaseAll();
}

TEST(SubmodelTracers, CountZeroSetsUpNothing) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n1\n1440\n");
    TestModule module(run.context(), "snow_model", true);
    Tracers tracers;
    int err = -1;
    // With a count of 0 the registry may be null with no capacity. The error code is still set to
    // 0, and grid entry 2 stays free.
    module.initTracers(&err, 0, tracers.table.data(), nullptr, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(module.tracerRecords, nullptr);
    EXPECT_EQ(run.table[2].name, nullptr);
    module.releaseTracers();
    module.releaseAll();
}

TEST(SubmodelTracers, SubHourlyModulesWriteAMinuteColumn) {
    SubmodelRun run;
    mkdir("out", 0755);
    SubmodelRun::writeControlFile("[snow_model]\n1\n30\n");
    TestModule module(run.context(), "snow_model", true);
    Tracers tracers;
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];
    int err = -1;
    module.initTracers(&err, 1, tracers.table.data(), registry, STATISTIC_REGISTRY_CAPACITY);
    ASSERT_EQ(err, 0);
    // A day has 48 steps of 30 minutes, so the factor is the 48th root of one half, about 0.98566.
    // The constant is ln 2 with fewer digits. Full ln 2 would shift the result by about 2.3e-12,
    // more than the tolerance, so this check also pins the constant.
    EXPECT_NEAR(tracers.table[1].decayFactor, std::exp(-0.69314718045 / 48), 1e-12);
    EXPECT_EQ(readFile("out/abcsnow_.sta").rfind("YY\tMM\tDD\tHH\tmm\t", 0), 0u);
    module.releaseTracers();
    module.releaseAll();
}

TEST(SubmodelTracers, FullGridTableIsReported) {
    SubmodelRun run;
    mkdir("out", 0755);
    SubmodelRun::writeControlFile("[snow_model]\n1\n1440\n");
    TestModule module(run.context(), "snow_model", true);
    // Together with the zone grid in entry 1 this occupies entries 1 to 999. The grids need no
    // data, because only their entries have to be taken.
    for (int i = 2; i < 1000; i++)
        run.registrar.registerGrid(i, "f", nullptr, nullptr, 1, ("g" + std::to_string(i)).c_str(), 0, 1, 3);
    Tracers tracers;
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];
    run.takeConsole();
    int err = 0;
    module.initTracers(&err, 1, tracers.table.data(), registry, STATISTIC_REGISTRY_CAPACITY);
    EXPECT_EQ(err, 12);
    EXPECT_NE(run.takeConsole().find("no free grid left. Please contact the author to set the number "
                                     "of available grids to a larger value 1000"),
              std::string::npos);
    // Releasing must also work after a set-up that stopped half way.
    module.releaseTracers();
    module.releaseAll();
}

TEST(SubmodelTracers, ConcentrationArithmetic) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n1\n1440\n");
    TestModule module(run.context(), "snow_model", true);
    struct Case {
        double c1, c2, q1, q2, mixed;
    };
    // The mean is weighted by the flows: (1*3 + 5*1) / (3 + 1) = 2. Flows that add up to 0, as 1
    // and -1 do, give 0 instead of a division by zero.
    const Case mixes[] = {{2, 4, 1, 1, 3}, {2, 4, 1, -1, 0}, {1, 5, 3, 1, 2}, {2, 4, 0, 0, 0}};
    for (const Case& c : mixes) EXPECT_EQ(module.mixConcentrations(c.c1, c.c2, c.q1, c.q2), c.mixed);
    struct Enrich {
        double c, v, e, result;
    };
    // The mass stays while the volume shrinks: 1*10 / (10 - 5) = 2 and 3*4 / (4 - 1) = 4. If the
    // whole volume is taken away, the result is 0.
    const Enrich enriches[] = {{1, 10, 5, 2}, {1, 5, 5, 0}, {3, 4, 1, 4}};
    for (const Enrich& c : enriches) EXPECT_EQ(module.enrichConcentration(c.c, c.v, c.e), c.result);
    EXPECT_EQ(module.multiplyValues(2.5, 4), 10);
    module.releaseAll();
}

// ---------------------------------------------------------------------------

class ZoneRanking : public ::testing::Test {
protected:
    // A one-row grid of the given codes as "zonegrid_soilmodel".
    void rank(const std::vector<double>& codes, const std::vector<double>& areas = {}) {
        cols = static_cast<int>(codes.size());
        grid = std::make_unique<TestGrid>(1, cols);
        for (int c = 1; c <= cols; c++) grid->data()[1][c] = codes[c - 1];
        SubmodelContext ctx = run.context();
        ctx.geometry.nrows = 1;
        ctx.geometry.rowTo = 1;
        ctx.geometry.ncols = cols;
        // Rows count from 1, so entry 0 is only a filler. The context keeps a bare pointer to this
        // vector, which is why it is a member and not a local.
        ranges.assign(2, ColumnRange{1, cols});
        ctx.columnRanges = ranges.data();
        run.registrar.geometry = ctx.geometry;
        // Entry 1 is left alone. The zone grid takes entry 2, or entry 3 when cell areas were
        // registered before it.
        int next = 2;
        if (!areas.empty()) {
            weights = std::make_unique<TestGrid>(1, cols);
            for (int c = 1; c <= cols; c++) weights->data()[1][c] = areas[c - 1];
            run.registrar.registerGrid(next++, "rca.asc", weights->data(), nullptr, 1, "RelCellArea", 0, 1, 1);
        }
        run.registrar.registerGrid(next, "soilzones.asc", grid->data(), nullptr, 1, "zonegrid_soilmodel", 0, 1, 1);
        SubmodelRun::writeControlFile("[unsatzon_model]\n1\n60\n");
        module = std::make_unique<TestModule>(ctx, "unsatzon_model", true);
        code = 0;
        try {
            module->rankZones(zoneGrid, table, index, count, highest);
        } catch (int thrown) {
            code = thrown;
        }
    }
    void TearDown() override {
        // Runs between the cases of ZoneCodeLimits as well as at the end, so it must cope with a
        // null table, a null index and no module.
        teilmodellklasse::releaseRankedZones(table, index);
        if (module) module->releaseAll();
    }

    SubmodelRun run;
    std::vector<ColumnRange> ranges;
    std::unique_ptr<TestGrid> grid, weights;
    std::unique_ptr<TestModule> module;
    int cols = 0;
    int code = 0;
    double** zoneGrid = nullptr;
    ZoneRecord* table = nullptr;
    int* index = nullptr;
    int count = 0;
    int highest = 0;
};

TEST_F(ZoneRanking, CodesAreSortedAndIndexed) {
    rank({7, 3, -9999, 5, 7, 3, 3});
    ASSERT_EQ(code, 0);
    // The ranking hands back the registered grid itself, so it must not be freed through this
    // pointer.
    EXPECT_EQ(zoneGrid, grid->data());
    ASSERT_EQ(count, 3);
    EXPECT_EQ(highest, 7);
    const double codes[] = {1, 3, 5, 7};
    // Entry 0 is the total and no zone, so its cell counts stay 0. The zones follow in rising
    // code: three cells of 3, one of 5, two of 7.
    const double cells[] = {0, 3, 1, 2};
    for (int k = 0; k <= 3; k++) {
        EXPECT_EQ(table[k].code, codes[k]);
        EXPECT_EQ(table[k].count, cells[k]);
        EXPECT_EQ(table[k].weightSum, cells[k]);
        EXPECT_EQ(table[k].weighted, cells[k]);
    }
    for (int k = 1; k <= 3; k++) EXPECT_DOUBLE_EQ(table[k].areaFraction, cells[k] / 6.0);
    EXPECT_DOUBLE_EQ(table[0].areaFraction, 6.0);  // 6 cells of 1 km^2
    // Maps a code to its place in the table: 3 to 1, 5 to 2, 7 to 3. Codes that don't occur map to
    // 0.
    const int expectedIndex[] = {0, 0, 0, 1, 0, 2, 0, 3};
    for (int c = 0; c <= 7; c++) EXPECT_EQ(index[c], expectedIndex[c]) << c;
    EXPECT_NE(run.takeConsole().find("ranking zones from soilzones.asc for unsatzon_model"), std::string::npos);
}

TEST_F(ZoneRanking, RelativeCellAreasWeightTheZones) {
    rank(std::vector<double>(10, 4), std::vector<double>(10, 0.5));
    ASSERT_EQ(code, 0);
    EXPECT_EQ(table[1].weightSum, 5);
    EXPECT_EQ(table[1].weighted, 5);
    EXPECT_EQ(table[1].count, 10);
    EXPECT_EQ(table[1].areaFraction, 1);
}

TEST_F(ZoneRanking, TotalIsKeptInWholeUnits) {
    // Weighted counts 2.5 each: the running total goes 2, 4, 6.
    rank({1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3}, std::vector<double>(15, 0.5));
    ASSERT_EQ(code, 0);
    // The divisor is the whole-number total 6, not the sum 7.5, so each zone's share is about
    // 0.4167.
    for (int k = 1; k <= 3; k++) EXPECT_DOUBLE_EQ(table[k].areaFraction, 2.5 / 6);
    EXPECT_DOUBLE_EQ(table[0].areaFraction, 6.0);
}

TEST_F(ZoneRanking, ZoneCodeLimits) {
    struct Case {
        const char* what;
        std::vector<double> codes;
        int code;
        const char* message;
    };
    // Codes 0 to 10000 stay below the limit of 16000 codes and fail only on the number of zones.
    // The 16001 codes of the next vector stop at the earlier limit, with its own message.
    std::vector<double> many(10001);
    for (int i = 0; i < 10001; i++) many[i] = i;
    std::vector<double> tooMany(16001);
    for (int i = 0; i < 16001; i++) tooMany[i] = i;
    const Case cases[] = {
        {"0 and 32767 are zones", {0, 32767}, 0, ""},
        {"negative code", {1, -1}, 3, "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!"},
        {"code above 32767", {32768}, 3, "wrong zone index in soilzones.asc!"},
        {"all cells without data", {-9999, -9999}, 7, "all cells in soilzones.asc are NODATA!"},
        {"more than 10000 zones", many, 4, "too much subbasins (10001) in unsatzon_model (max. 10000). Ende!"},
        {"more than 16000 codes", tooMany, 4, "too much zones in soilzones.asc, (max. 16000!)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before rank, which overwrites the table, index and module pointers. Dropping
        // the module afterwards keeps a later TearDown from releasing it twice.
        TearDown();
        module.reset();
        run.takeConsole();
        for (int i = 2; i < 4; i++)
            if (run.table[i].name) run.registrar.releaseGrid(i);
        rank(c.codes);
        EXPECT_EQ(code, c.code);
        EXPECT_NE(run.takeConsole().find(c.message), std::string::npos);
        if (c.code != 0) {
            // The first case succeeds and fills the table, so null here also shows that nothing of
            // an earlier ranking is left behind.
            EXPECT_EQ(table, nullptr);
        }
    }
}

TEST_F(ZoneRanking, FractionalCellValuesCountInTheirRoundedZone) {
    // 2.6 belongs to zone 3, which the ranking registered for it.
    rank({2.6, 3, 1});
    ASSERT_EQ(code, 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(table[2].code, 3);
    EXPECT_EQ(table[2].count, 2);
    // Cut down to 2, the value 2.6 would have met a code without a zone, whose index 0 leads to
    // the total's entry. A count of 0 there shows that no cell was booked that way.
    EXPECT_EQ(table[0].count, 0);
}

}  // namespace
