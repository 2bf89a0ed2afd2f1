// Land-use, soil and irrigation grids: codes checked against their tables
// inside the catchment and replaced by 1-based table positions.
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "config/CodeReplacement.h"

namespace {

struct CodeReplacement : FrameFixture {
    void SetUp() override {
        FrameFixture::SetUp();
        // Zone grid: the last column lies outside the catchment.
        grid({{1, 1, ND}, {1, 1, ND}}, 1, "zones");
    }
    double** codeGrid(const std::vector<std::vector<double>>& values) {
        return grid(values, 3, "landuse");
    }
    std::vector<double> cells(double** g) {
        std::vector<double> out;
        for (int i = 1; i <= mo.geometry.nrows; ++i)
            for (int j = 1; j <= mo.geometry.ncols; ++j) out.push_back(g[i][j]);
        return out;
    }
};

const std::string DASHES(71, '-');

TEST_F(CodeReplacement, CodesBecomeTablePositions) {
    struct Case {
        const char* what;
        TableCodes table;
        std::vector<double> expected;
        std::vector<std::string> messages;
    } cases[] = {
        {"codes equal their positions", {3, 1, 2, 3}, {1, 2, 3, 2, 1, 7}, {}},
        {"swapped codes", {2, 2, 1}, {2, 1, 3, 1, 2, 7}, {"2 replaced by 1 ...", "1 replaced by 2 ..."}},
        // Every cell is replaced from its original value: a 1 made from 3
        // does not become 2 as well.
        {"chain of codes", {3, 3, 1, 2}, {2, 3, 1, 3, 2, 7},
         {"3 replaced by 1 ...", "1 replaced by 2 ...", "2 replaced by 3 ..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cell (1,3) and (2,3) are outside the zone grid: 3 and 7 are not checked
        // but still replaced when they are table codes.
        double** g = codeGrid({{1, 2, 3}, {2, 1, 7}});
        console.str("");
        ASSERT_EQ(thrownCode([&] { checkSoilCodes(mo, 3, c.table); }), 0) << console.str();
        EXPECT_EQ(cells(g), c.expected);
        EXPECT_TRUE(said("1.: checking soil type codes"));
        EXPECT_TRUE(said("2.:replacing soil type codes landuse.asc"));
        EXPECT_EQ(said("replaced by"), !c.messages.empty());
        for (const std::string& m : c.messages) EXPECT_TRUE(said(m)) << m;
    }
}

TEST_F(CodeReplacement, UnknownCodeInsideTheCatchmentStops) {
    struct Case {
        const char* what;
        double value;
        int code;
        std::string message;
    } cases[] = {
        {"land use", 9, 31,
         "\n" + DASHES + "\nland use 9 in grid landuse.asc (landuse)\nis not present in the land use table in the "
                         "control file \n" + DASHES + "\n\n"},
        {"soil", 9, 32,
         "\n" + DASHES + "\nsoil type 9 in grid landuse.asc (landuse)\nis not present in the control file \n" +
             DASHES + "\n\n"},
        {"irrigation", 9, 31,
         "\n" + DASHES + "\nirrigation type 9 in grid landuse.asc (landuse)\nis not present in the irrigation table "
                         "in the control file \n" + DASHES + "\n\n"},
        {"land use nodata inside", ND, 31, "\nland use -9999 in grid landuse.asc"},
    };
    const TableCodes table{2, 1, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        codeGrid({{1, 2, 1}, {c.value, 2, 1}});
        console.str("");
        const std::string what = c.what;
        const int thrown = thrownCode([&] {
            if (what == "soil")
                checkSoilCodes(mo, 3, table);
            else if (what == "irrigation")
                checkIrrigationCodes(mo, 3, table);
            else
                checkLanduseCodes(mo, 3, table, nullptr);
        });
        EXPECT_EQ(thrown, c.code);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

TEST_F(CodeReplacement, CellsThatAreNotLookedUp) {
    // Outside the zone grid anything passes; an irrigation value of 0 or
    // below means no irrigation.
    double** g = codeGrid({{0, -3, 99}, {2, 1, ND}});
    EXPECT_EQ(thrownCode([&] { checkIrrigationCodes(mo, 3, TableCodes{2, 2, 1}); }), 0) << console.str();
    EXPECT_EQ(cells(g), (std::vector<double>{0, -3, 99, 1, 2, ND}));

    codeGrid({{1, 1, 99}, {1, 1, ND}});
    EXPECT_EQ(thrownCode([&] { checkLanduseCodes(mo, 3, TableCodes{1, 1}, nullptr); }), 0);
    // An empty table fails at the first checked cell.
    EXPECT_EQ(thrownCode([&] { checkLanduseCodes(mo, 3, TableCodes{0}, nullptr); }), 31);
    // No grid: nothing to do.
    EXPECT_EQ(checkSoilCodes(mo, 0, TableCodes{0}), nullptr);
}

// A fractional code passed a check of its whole part and kept its value,
// which later indexed the table far beyond its entries: each grid stops at
// it naming the grid, its file, the row and the column. Outside the zones
// (and an irrigation value of 0 or below) nothing is looked up.
TEST_F(CodeReplacement, FractionalCodesStopWhereTheyAreLookedUp) {
    struct Case {
        const char* what;
        double value;
        int code;  // 0: passes
    } cases[] = {
        {"soil", 5.5, 32},       {"land use", 5.5, 31}, {"irrigation", 5.5, 31},
        {"irrigation", -0.5, 0}, {"soil", 5.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.value));
        double** g = codeGrid({{1, c.value, 5}, {5, 5, 1}});
        console.str("");
        const std::string what = c.what;
        const TableCodes table{2, 5, 1};
        const int thrown = thrownCode([&] {
            if (what == "soil")
                checkSoilCodes(mo, 3, table);
            else if (what == "irrigation")
                checkIrrigationCodes(mo, 3, table);
            else
                checkLanduseCodes(mo, 3, table, nullptr);
        });
        EXPECT_EQ(thrown, c.code) << console.str();
        if (c.code != 0) {
            EXPECT_TRUE(said("FATAL: grid landuse (landuse.asc) holds 5.5 in row 1, column 2: a code must be a whole number"))
                << console.str();
        } else {
            EXPECT_EQ(cells(g)[2], 1.0);  // 5 replaced by its position
        }
    }
    // Outside the zones a fractional value is no code and stays.
    double** g = codeGrid({{5, 5, 5.5}, {5, 5, 1}});
    EXPECT_EQ(thrownCode([&] { checkSoilCodes(mo, 3, TableCodes{2, 5, 1}); }), 0) << console.str();
    EXPECT_EQ(cells(g)[2], 5.5);
}

struct Multilayer : CodeReplacement {
    std::vector<std::vector<int>> codes, asRead;
    std::vector<MultilayerLayerCodes> entries;
    // One entry per code with its layer codes.
    void table(const std::vector<std::pair<int, std::vector<int>>>& list) {
        codes.clear();
        for (const auto& e : list) {
            std::vector<int> layers{static_cast<int>(e.second.size())};
            layers.insert(layers.end(), e.second.begin(), e.second.end());
            codes.push_back(layers);
        }
        asRead = codes;
        entries.clear();
        for (size_t i = 0; i < list.size(); ++i)
            entries.push_back({list[i].first, static_cast<int>(list[i].second.size()), &codes[i], &asRead[i]});
    }
};

TEST_F(Multilayer, GridTakesMultilayerPositionsAndLayersLandusePositions) {
    // Land-use codes 10, 20, 30 at positions 1, 2, 3.
    const TableCodes landuse{3, 10, 20, 30};
    table({{200, {30, 10}}, {100, {20, -9999}}, {300, {10, 20}}});
    double** g = codeGrid({{100, 200, 5}, {300, 100, ND}});
    ASSERT_EQ(thrownCode([&] { checkLanduseCodes(mo, 3, landuse, &entries); }), 0) << console.str();
    EXPECT_EQ(cells(g), (std::vector<double>{2, 1, 5, 3, 2, ND}));
    EXPECT_EQ(codes[0], (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(codes[1], (std::vector<int>{2, 2, -9999}));  // an absent second layer passes
    EXPECT_EQ(codes[2], (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(asRead[0], (std::vector<int>{2, 30, 10}));
    EXPECT_TRUE(said("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 30 to 3"));
    EXPECT_TRUE(said("Code replacement in MultiLayer-Landuse 3: changed Layer-Code #2 from 20 to 2"));
}

TEST_F(Multilayer, WrongCodesStop) {
    const TableCodes landuse{2, 10, 20};
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::vector<int>>> table;
        double cell;
        int code;
        std::string message;
    } cases[] = {
        {"grid code without multilayer entry", {{100, {10}}}, 150, 311,
         "\nland use 150 in grid landuse.asc (landuse)\nis not present in the multilayer-landuse-table in the control "
         "file \n"},
        {"layer code without land use", {{100, {10, 40}}}, 100, 312,
         "\n" + DASHES + "\nError: not all layer codes from landuse 100 from MultiLayer_Landuse-Table\nare present in "
                         "the landuse-table in the control file: Here, code 40 is missing.\n" + DASHES + "\n\n"},
        {"first layer absent", {{100, {10}}, {200, {-9999, 10}}}, 100, 312,
         "\n\n" + DASHES + "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
                                  "entry (not 9999 or larger):\nHere, line 2 contains -9999 as first layer code.\n" +
             DASHES + "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table(c.table);
        codeGrid({{100, c.cell, 1}, {100, 100, 1}});
        console.str("");
        EXPECT_EQ(thrownCode([&] { checkLanduseCodes(mo, 3, landuse, &entries); }), c.code);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

}  // namespace
