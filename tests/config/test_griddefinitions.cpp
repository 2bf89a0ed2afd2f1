// [zone_grid], [elevation_model] and [standard_grids] into the grid table:
// the old and the new line form, the keys, the marks and the errors.
#include <cstdio>
#include <string>

#include "FrameFixture.h"
#include "config/GridDefinitions.h"

namespace {

struct GridDefinitionsTest : FrameFixture {
    GridDefinitions defs;
    int count = -1;

    void TearDown() override {
        releaseGridDefinitions(mo, GRID_TABLE_SIZE - 1);
        FrameFixture::TearDown();
    }
    int read(const std::string& standardGrids, const std::string& head = "[zone_grid]\nzones.asc\n\n"
                                                                        "[elevation_model]\ndem.asc\n\n") {
        if (mo.controlFile) std::fclose(mo.controlFile);
        mo.controlFile = std::tmpfile();
        const std::string text = head + standardGrids;
        std::fputs(text.c_str(), mo.controlFile);
        console.str("");
        return thrownCode([&] { count = readGridDefinitions(mo, defs); });
    }
    const GridTableEntry& at(int p) const { return mo.gridTable[p]; }
};

TEST_F(GridDefinitionsTest, ZoneGridAndElevationModel) {
    ASSERT_EQ(read("[standard_grids]\n0 # none\n"), 0) << console.str();
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(at(1).fileName, "zones.asc");
    EXPECT_STREQ(at(1).name, "[zone_grid]");
    EXPECT_STREQ(at(2).fileName, "dem.asc");
    EXPECT_STREQ(at(2).name, "[elevation_model]");
    // Positions from 3 stay free for later grids.
    EXPECT_EQ(at(3).fileName, nullptr);
}

TEST_F(GridDefinitionsTest, OldAndNewLineForms) {
    ASSERT_EQ(read("[standard_grids]\n4\n"
                   "slope.asc slope 1\n"
                   "\n"
                   "lu.asc landuse 0 fillcode = 2 writecode = 18 readcode=0 defaultValue = 0.5\n"
                   "soil.asc soil_types fillcode=3 outname = out/soil.asc statfile = soil.stat statcode = 4\n"
                   "lai.asc LAI fillcode = 1 periodicity = 1 D 2 persistent = 0 3\n"),
              0)
        << console.str();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(defs.standardGridCount, 4);

    struct Expect {
        const char* file;
        const char* name;
        int fill, read, write;
        double defaultValue;
        const char* outName;
        const char* statFile;
        int statCode;
    } expected[] = {
        {"slope.asc", "slope", 1, 1, 0, 0.0, "slope.asc", nullptr, 0},
        // A fillcode key replaces the third item of the old form.
        {"lu.asc", "landuse", 2, 0, 18, 0.5, "lu.asc", nullptr, 0},
        {"soil.asc", "soil_types", 3, 1, 0, 0.0, "out/soil.asc", "soil.stat", 4},
        {"lai.asc", "LAI", 1, 1, 0, 0.0, "lai.asc", nullptr, 0},
    };
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const Expect& x = expected[k - 1];
        const GridTableEntry& e = at(k + 2);
        EXPECT_STREQ(e.fileName, x.file);
        EXPECT_STREQ(e.name, x.name);
        EXPECT_EQ(e.fillCode, x.fill);
        EXPECT_EQ(e.readCode, x.read);
        EXPECT_EQ(defs.writeCodes[k + 2], x.write);
        EXPECT_EQ(e.defaultValue, x.defaultValue);
        EXPECT_STREQ(e.outputName, x.outName);
        if (x.statFile)
            EXPECT_STREQ(e.statFile, x.statFile);
        else
            EXPECT_EQ(e.statFile, nullptr);
        EXPECT_EQ(e.statCode, x.statCode);
        // Every standard grid starts its period state afresh.
        EXPECT_EQ(e.periodicity[PERIOD_COUNTER], 0);
        EXPECT_EQ(e.periodicity[SECOND_COUNTER], 0);
        EXPECT_EQ(e.periodicity[LAST_PERIOD_MARKER], 9999);
        EXPECT_EQ(e.periodicity[LAST_PERIOD_MARKER2], 9999);
        EXPECT_EQ(e.reread, 0);
    }
    const GridTableEntry& plain = at(3);
    EXPECT_EQ(plain.periodicity[PERIOD_COUNT], -1);
    EXPECT_EQ(plain.periodicity[SECOND_PERIOD_COUNT], -1);
    EXPECT_EQ(plain.periodUnit, nullptr);
    EXPECT_EQ(plain.periodFileName, nullptr);
    EXPECT_EQ(plain.persistent, 1);

    const GridTableEntry& lai = at(6);
    EXPECT_EQ(lai.periodicity[PERIOD_COUNT], 1);
    EXPECT_STREQ(lai.periodUnit, "D");
    EXPECT_EQ(lai.periodicity[SECOND_PERIOD_COUNT], 2);
    ASSERT_NE(lai.periodFileName, nullptr);
    EXPECT_STREQ(lai.periodFileName, "");
    EXPECT_EQ(lai.persistent, 0);
    EXPECT_EQ(lai.resetStepCount, 3);
}

TEST_F(GridDefinitionsTest, PersistentWithoutPeriodicityIsIgnored) {
    ASSERT_EQ(read("[standard_grids]\n1\nx.asc x fillcode = 0 persistent = 0 5\n"), 0);
    EXPECT_EQ(at(3).persistent, 1);
    EXPECT_EQ(at(3).resetStepCount, 0);
}

TEST_F(GridDefinitionsTest, AGridLineNeverTakesTheNextLine) {
    // Two words and no fillcode: the number on the next line belongs to the
    // next grid, it is not this grid's fill code.
    EXPECT_EQ(read("[standard_grids]\n2\na.asc alpha\n7 beta 1\n"), 17);
    EXPECT_TRUE(said("error reading the fillcode for standard grid 1 (found neither in old nor in new style standard "
                     "grid definition) in"))
        << console.str();
}

TEST_F(GridDefinitionsTest, LatitudeLongitudeAndRiverLinksMarks) {
    ASSERT_EQ(read("[standard_grids]\n4\nlat1.asc latitude 0\nlon.asc longitude 0\nlat2.asc latitude 0\n"
                   "links.asc river_links 2\n"),
              0);
    const GridTableEntry& zone = at(1);
    EXPECT_EQ(zone.hasLatitude, 1);
    EXPECT_EQ(zone.latitudeIndex, 5);  // the later one
    EXPECT_EQ(zone.hasLongitude, 1);
    EXPECT_EQ(zone.longitudeIndex, 4);
    EXPECT_TRUE(said("found latitude grid on position: 3"));
    EXPECT_TRUE(said("found longitude grid on position: 2"));
    EXPECT_EQ(defs.riverLinksPosition, 6);
}

TEST_F(GridDefinitionsTest, FailuresStopWithCode17Or12) {
    const std::string noElevation = "[zone_grid]\nzones.asc\n";
    struct Case {
        const char* what;
        std::string grids;
        std::string head;
        int code;
        std::string message;
    } cases[] = {
        {"missing elevation section", "[standard_grids]\n0\n", noElevation, 17, "[elevation_model]; (EOF)not found!"},
        {"missing standard grids", "", "", 17, "[standard_grids]; (EOF)not found!"},
        {"count unreadable", "[standard_grids]\nmany\n", "", 17, "counter/number of grids ; defaultsnot found!"},
        {"one word only", "[standard_grids]\n2\na.asc a 0\nlonely\n", "", 17,
         "\nerror reading a grid name or identifier 2 in\n; defaultsnot found!"},
        {"line missing", "[standard_grids]\n2\na.asc a 0\n", "", 17, "error reading a grid name or identifier 2 in"},
        {"new form without fillcode", "[standard_grids]\n1\na.asc a readcode = 1\n", "", 17,
         "error reading the fillcode for standard grid 1"},
        {"identifier too long", "[standard_grids]\n1\na.asc " + std::string(101, 'x') + " 0\n", "", 17,
         "its identifier more than 100"},
        {"unknown key", "[standard_grids]\n1\na.asc a fillcode = 0 writec}ode = 2\n", "", 17,
         "unknown key \"writec}ode\" in the definition of standard grid 1 (a)"},
        {"unknown key in the old form", "[standard_grids]\n2\na.asc a 0\nb.asc b 1 statfil=b.stat\n", "", 17,
         "unknown key \"statfil\" in the definition of standard grid 2 (b)"},
        {"more grids than the table holds", "[standard_grids]\n998\n", "", 12, "998 standard grids do not fit"},
        // Period counts are whole integers; a word after the unit that does
        // not begin like a number is the next key, not a count.
        {"period count glued to text", "[standard_grids]\n1\na.asc a fillcode = 0 periodicity = 2x M 1\n", "", 17,
         "[standard_grids] grid 1 (a), periodicity: value \"2x\""},
        {"period count missing", "[standard_grids]\n1\na.asc a fillcode = 0 periodicity = M 1\n", "", 17,
         "[standard_grids] grid 1 (a), periodicity: value \"M\""},
        {"second period count 0.5", "[standard_grids]\n1\na.asc a fillcode = 0 periodicity = 1 D 0.5\n", "", 17,
         "[standard_grids] grid 1 (a), periodicity: value \"0.5\""},
        {"reset step count glued to text",
         "[standard_grids]\n1\na.asc a fillcode = 0 periodicity = 1 D 2 persistent = 0 3x\n", "", 17,
         "[standard_grids] grid 1 (a), persistent: value \"3x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int thrown = c.head.empty() ? read(c.grids) : read(c.grids, c.head);
        EXPECT_EQ(thrown, c.code);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

TEST_F(GridDefinitionsTest, DefaultGridFollowsTheZoneGrid) {
    grid({{1, ND}, {ND, 2}}, 1, "zones");
    double** g = makeDefaultGrid(mo, 1, 2, 0.5);
    owned.push_back(g);
    ownedRows.emplace_back(1, 2);
    EXPECT_EQ(g[1][1], 0.5);
    EXPECT_EQ(g[1][2], ND);
    EXPECT_EQ(g[2][1], ND);
    EXPECT_EQ(g[2][2], 0.5);
}

}  // namespace
