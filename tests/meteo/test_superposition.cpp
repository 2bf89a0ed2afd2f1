// The superposition section: entity blocks over several lines, the checks of
// region codes and weights, entities without inputs, and the layer rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/submodel_fixture.h"
#include "statistics/zonalstatistic.h"
#include "meteo/RegionalSuperposition.h"

namespace {

// Regions 1 and 2 of the configuration (codes up to 7, 5 is none).
struct SuperpositionRun : ::testing::Test {
    SubmodelRun run;
    TestGrid regions{3, 2}, shares{3, 2}, regions2{3, 2}, shares2{3, 2}, mpi{3, 2}, input{3, 2};
    // Maps a region code to its place in the region table, where 0 means that no region has this
    // code. It needs one entry for every code from 0 to the highest code 7 that make passes on.
    int regionIndex[8] = {0, 1, 2, 0, 0, 0, 0, 0};
    // Regions are counted from 1, so two regions need three entries.
    RegionRecord regionTable[3];
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];

    void SetUp() override {
        // Layer 1: region 1 in column 1, 2 in column 2; layer 2: region 2 in
        // row 1 column 1, code 0 elsewhere; region grid nodata at (2, 2).
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                regions.data()[r][c] = c;
                shares.data()[r][c] = 0.5;
                regions2.data()[r][c] = (r == 1 && c == 1) ? 2 : 0;
                shares2.data()[r][c] = 0.5;
                // The value names its cell: 32 is row 3, column 2. A result taken from the wrong
                // cell is therefore easy to recognise.
                input.data()[r][c] = 10 * r + c;
            }
        // This cell has no region in layer 1 and code 0 in layer 2, so no layer contributes to it.
        regions.data()[3][1] = NODATA;
        // The inputs take the places 2 to 7 of the grid table, so the first entity's output grid
        // lands in place 8, where the tests look for it.
        add(2, "MPIRegions", mpi);
        add(3, "regression_regions", regions);
        add(4, "regression_weights1", shares);
        add(5, "regression_regions2", regions2);
        add(6, "regression_weights2", shares2);
        add(7, "A", input);
    }
    void add(int index, const char* name, TestGrid& g) {
        run.registrar.registerGrid(index, name, g.data(), nullptr, 0, name, 0, 1, 3);
    }
    // Writes a control file with the section switched on by its first line, then builds the
    // module, whose constructor reads the section and may throw an int code. The caller owns the
    // result and has to hand it to drop.
    RegionalSuperposition* make(const std::string& body, int regionCount = 2) {
        SubmodelRun::writeControlFile("[RegionalSuperposition]\n1\n1440\n" + body);
        return new RegionalSuperposition(run.context(), registry, STATISTIC_REGISTRY_CAPACITY, regionCount, 7,
                                         regionTable, regionIndex);
    }
    // releaseAll comes before the delete, and afterwards the entities' names must be gone from the
    // grid table.
    static void drop(RegionalSuperposition* s) {
        s->releaseAll();
        delete s;
    }
};

// Closes an entity block with the four output keys that follow the inputs. An entity made of this
// alone is valid and has no inputs.
const std::string TAIL = " outputgrid = o.asc; writecode = 0; outputtable = o.stat; statcode = 0; }\n";

TEST_F(SuperpositionRun, ReadingFailuresStopWithTheirCodeAndText) {
    struct Case {
        const char* what;
        std::string body;
        int code;
        const char* text;
    };
    const std::string head = "NumberOfEntities = 1;\nmix { entityinputgrid = A; ";
    // Code 133 stands for a broken block or a missing key, 134 for the region list, 135 for the
    // weights and 33 for an input grid that is not registered. The list must name every region in
    // table order, so 2, 1 fails at position 1. In 1, 5 the second code fails because
    // regionIndex[5] is 0.
    const Case cases[] = {
        {"no count line", "mix { }\n", 133, "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
        {"codes in the wrong order", head + "regions = 2, 1; weights = 1, 1;" + TAIL, 134,
         "region on position 1 in the region list should have value 1\nbut was read as 2"},
        {"a code that is no region", head + "regions = 1, 5; weights = 1, 1;" + TAIL, 134,
         "region on position 2 was read as 5\nThere is now region with this code in the region grid"},
        {"too few codes", head + "regions = 1; weights = 1;" + TAIL, 134,
         "The number of regions here (1) does not equal the number of\nregions in the regiongrid (2)"},
        {"too few weights", head + "regions = 1, 2; weights = 1;" + TAIL, 135,
         "The number of regions (2) does not equal the number of weights (1)"},
        {"an unknown input grid", "NumberOfEntities = 1;\nmix { entityinputgrid = Z; regions = 1, 2; weights = 1, 1;" +
                                       TAIL, 33, "Z not found in memory"},
        {"a block never closed", "NumberOfEntities = 1;\nmix { entityinputgrid = A;\n", 133, "end of the control file"},
        {"a missing key", "NumberOfEntities = 1;\nmix { outputgrid = o.asc; writecode = 0; }\n", 133,
         "could not read \"outputtable\" of entity mix"},
    };
    for (const Case& c : cases) {
        run.takeConsole();
        int code = 0;
        try {
            // Should a bad section be accepted, drop frees the module and code stays 0, which
            // fails the comparison below.
            drop(make(c.body));
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.what;
        // The reason of the stop is a FATAL entry, whose console copy keeps
        // the word, ahead of its text.
        const std::string console = run.takeConsole();
        const size_t at = console.find(c.text);
        EXPECT_NE(at, std::string::npos) << c.what;
        EXPECT_NE(console.rfind("FATAL: ", at), std::string::npos) << c.what << ":\n" << console;
        // When a constructor throws, the object's destructor does not run, so the constructor
        // itself has to take back any grids it registered before the stop.
        for (int i = 8; i < 12; ++i) EXPECT_EQ(run.table[i].name, nullptr) << c.what << ": grid left behind";
    }
}

TEST_F(SuperpositionRun, EntitiesSumTheirWeightedInputsOverTheRegionLayers) {
    // Also covers the free layout: the region list continues on a second line, and the second
    // weight list has no comma. Grid A is entered twice, so its weights add up to 2 + 1 = 3 for
    // region 1 and 4 + 1 = 5 for region 2.
    RegionalSuperposition* s =
        make("NumberOfEntities = 2;\n  mix {\n entityinputgrid = A;\n regions = 1,\n 2;\n weights = 2, 4;\n"
             " entityinputgrid = A; regions = 1, 2; weights = 1 1;\n" + TAIL +
             "empty {" + TAIL);
    ASSERT_EQ(s->entities.size(), 2u);
    EXPECT_EQ(s->entities[0]->name, "mix");
    EXPECT_STREQ(run.table[8].name, "mix");
    s->runTimeStep(0, 24, 1, 3, 2001);
    // Each layer adds share times region weight times input. Cell (1, 1) gets 0.5 * 3 * 11 = 16.5
    // from layer 1 and 0.5 * 5 * 11 = 27.5 from layer 2, together 44. The pointer is used only
    // until drop releases the grids.
    double** mix = s->entities[0]->outputGrid;
    const double v11 = 11, v12 = 12, v32 = 32;
    // Weights per region: 3 (region 1), 5 (region 2).
    EXPECT_DOUBLE_EQ(mix[1][1], 0.5 * 3 * v11 + 0.5 * 5 * v11);  // layer 2 adds region 2
    EXPECT_DOUBLE_EQ(mix[1][2], 0.5 * 5 * v12);                  // layer-2 code 0 adds nothing
    EXPECT_DOUBLE_EQ(mix[3][2], 0.5 * 5 * v32);
    EXPECT_EQ(mix[3][1], 0.0);      // region grid without a region code
    EXPECT_EQ(mix[2][2], NODATA);   // no zone data
    // An entity without inputs yields 0 rather than NODATA, except in the cell without zone data.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c)
            EXPECT_EQ(s->entities[1]->outputGrid[r][c], r == 2 && c == 2 ? NODATA : 0.0);
    drop(s);
    EXPECT_EQ(run.table[8].name, nullptr);
}

TEST_F(SuperpositionRun, NoEntitiesOrAnInactiveModuleDoNothing) {
    RegionalSuperposition* none = make("NumberOfEntities = 0;\n");
    EXPECT_TRUE(none->entities.empty());
    none->runTimeStep(0, 24, 1, 3, 2001);
    none->writeOutputs();
    drop(none);
    // The leading 0 switches the module off. The missing NumberOfEntities line must then go
    // unnoticed, though in an active section it stops with code 133.
    SubmodelRun::writeControlFile("[RegionalSuperposition]\n0\n1440\nnothing else\n");
    auto* off = new RegionalSuperposition(run.context(), registry, STATISTIC_REGISTRY_CAPACITY, 2, 7, regionTable,
                                          regionIndex);
    EXPECT_EQ(off->isActive(), 0);
    off->runTimeStep(0, 24, 1, 3, 2001);
    // Even when switched off, the module takes over the date of the step.
    EXPECT_EQ(off->currentDate.year, 2001);
    drop(off);
}

}  // namespace
