// [zone_grid], [elevation_model] and [standard_grids] into the grid table:
// the old and the new line form, the keys, the marks and the errors.
#include <cstdio>
#include <string>

#include "FrameFixture.h"
#include "config/GridDefinitions.h"

namespace {

// Feeds control file text to readGridDefinitions and looks at the grid table it fills. The count
// starts at -1, so a read that stops cannot be mistaken for one that found no grids.
struct GridDefinitionsTest : FrameFixture {
    GridDefinitions defs;
    int count = -1;

    void TearDown() override {
        // Releases up to the last table position, not up to count: a read that stops halfway
        // leaves count unset though entries may already be filled. It has to run before the base
        // fixture is torn down.
        releaseGridDefinitions(mo, GRID_TABLE_SIZE - 1);
        FrameFixture::TearDown();
    }
    // Returns the code of the stop, or 0 when the read went through. The default head supplies the
    // two sections that must come first, so that most tests only write [standard_grids].
    int read(const std::string& standardGrids, const std::string& head = "[zone_grid]\nzones.asc\n\n"
                                                                        "[elevation_model]\ndem.asc\n\n") {
        // Tests read several times in a row; closing the earlier temporary file also deletes it.
        if (mo.controlFile) std::fclose(mo.controlFile);
        mo.controlFile = std::tmpfile();
        const std::string text = head + standardGrids;
        // Writing leaves the file position at the end, so the tests rely on readGridDefinitions
        // going back to the start by itself.
        std::fputs(text.c_str(), mo.controlFile);
        // Messages of an earlier read would otherwise satisfy the said() checks of this one.
        console.str("");
        return thrownCode([&] { count = readGridDefinitions(mo, defs); });
    }
    // Takes a table position, not a grid number: the zone grid is 1, the elevation model 2, and
    // standard grid k sits at k + 2.
    const GridTableEntry& at(int p) const { return mo.gridTable[p]; }
};

TEST_F(GridDefinitionsTest, ZoneGridAndElevationModel) {
    // The count is read although a comment follows it on the line.
    ASSERT_EQ(read("[standard_grids]\n0 # none\n"), 0) << console.str();
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(at(1).fileName, "zones.asc");
    EXPECT_STREQ(at(1).name, "[zone_grid]");
    EXPECT_STREQ(at(2).fileName, "dem.asc");
    EXPECT_STREQ(at(2).name, "[elevation_model]");
    // Positions from 3 stay free for later grids.
    EXPECT_EQ(at(3).fileName, nullptr);
}

// The old form gives the fill code as the third item, the new form as a fillcode key, and a line
// may combine both. The four lines also vary the spaces around "=" and put a blank line between
// two grids.
TEST_F(GridDefinitionsTest, OldAndNewLineForms) {
    ASSERT_EQ(read("[standard_grids]\n4\n"
                   "slope.asc slope 1\n"
                   "\n"
                   "lu.asc landuse 0 fillcode = 2 writecode = 18 readcode=0 defaultValue = 0.5\n"
                   "soil.asc soil_types fillcode=2 outname = out/soil.asc statfile = soil.stat statcode = 4\n"
                   "lai.asc LAI fillcode = 1 periodicity = 1 D 2 persistent = 0 3\n"),
              0)
        << console.str();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(defs.standardGridCount, 4);

    // Where a line gives no key, these are the defaults to expect: read code 1, write code 0,
    // default value 0, the output name equal to the file name, and no statistics file.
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
        {"soil.asc", "soil_types", 2, 1, 0, 0.0, "out/soil.asc", "soil.stat", 4},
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
        // The write code is kept in the definitions, not in the table entry, but is indexed by the
        // same table position.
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
    // A count of -1 marks a grid without periodicity; its unit and period file name are then null,
    // so code has to check before using them.
    EXPECT_EQ(plain.periodicity[PERIOD_COUNT], -1);
    EXPECT_EQ(plain.periodicity[SECOND_PERIOD_COUNT], -1);
    EXPECT_EQ(plain.periodUnit, nullptr);
    EXPECT_EQ(plain.periodFileName, nullptr);
    EXPECT_EQ(plain.persistent, 1);

    const GridTableEntry& lai = at(6);
    // "periodicity = 1 D 2" splits into count 1, unit D and second count 2, and "persistent = 0 3"
    // into the flag 0 and a reset step count of 3.
    EXPECT_EQ(lai.periodicity[PERIOD_COUNT], 1);
    EXPECT_STREQ(lai.periodUnit, "D");
    EXPECT_EQ(lai.periodicity[SECOND_PERIOD_COUNT], 2);
    // Unlike for a grid without periodicity, the pointer must be set here.
    ASSERT_NE(lai.periodFileName, nullptr);
    EXPECT_STREQ(lai.periodFileName, "");
    EXPECT_EQ(lai.persistent, 0);
    EXPECT_EQ(lai.resetStepCount, 3);
}

TEST_F(GridDefinitionsTest, PersistentWithoutPeriodicityIsIgnored) {
    // Both values of the key are dropped without an error: the flag stays 1 and the 5 does not
    // become the reset step count.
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
    // The four grids take the table positions 3 to 6, so the second latitude grid, at 5, replaces
    // the first one at 3.
    ASSERT_EQ(read("[standard_grids]\n4\nlat1.asc latitude 0\nlon.asc longitude 0\nlat2.asc latitude 0\n"
                   "links.asc river_links 2\n"),
              0);
    const GridTableEntry& zone = at(1);
    EXPECT_EQ(zone.hasLatitude, 1);
    EXPECT_EQ(zone.latitudeIndex, 5);  // the later one
    EXPECT_EQ(zone.hasLongitude, 1);
    EXPECT_EQ(zone.longitudeIndex, 4);
    // The messages count within [standard_grids] while the indices above are table positions, two
    // higher: message position 3 is index 5, and 2 is index 4.
    EXPECT_TRUE(said("found latitude grid on position: 3"));
    EXPECT_TRUE(said("found longitude grid on position: 2"));
    EXPECT_EQ(defs.riverLinksPosition, 6);
}

// Code 17 stands for definitions that cannot be read, code 12 for a table that is too small. The
// 998 grids would need positions 3 to 1000; their section holds no grid lines, so code 12 also
// shows that the count is checked before any line is read.
TEST_F(GridDefinitionsTest, FailuresStopWithCode17Or12) {
    const std::string noElevation = "[zone_grid]\nzones.asc\n";
    // An empty head means the default one from read(). The message is only a part of the expected
    // output, chosen to name the grid or the value that caused the stop.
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
        // The empty string must not be passed on as a head, or the zone and elevation sections
        // would be missing and each case would stop there.
        const int thrown = c.head.empty() ? read(c.grids) : read(c.grids, c.head);
        EXPECT_EQ(thrown, c.code);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

// A key value that stops names the grid's own line, blank lines between the
// grids counted (the head takes lines 1-6, "[standard_grids]" line 7).
TEST_F(GridDefinitionsTest, KeyValueStopsNameTheGridsLine) {
    const std::string grids = "[standard_grids]\n3\na.asc a 0\n\nb.asc b 0 @B\nc.asc c 1 @C\n";
    // Both markers are replaced in every case, with nothing if need be, since one left behind
    // would itself be read as part of the grid line.
    auto with = [&](const std::string& b, const std::string& c) {
        std::string text = grids;
        text.replace(text.find("@B"), 2, b);
        text.replace(text.find("@C"), 2, c);
        return text;
    };
    const struct {
        const char* what;
        std::string grids;
        std::string message;
    } cases[] = {
        {"fillcode inf", with("", "fillcode = inf"),
         ", line 12, [standard_grids] grid 3 (c), fillcode: value \"inf\" is not a number!"},
        {"readcode 1e308", with("readcode = 1e308", ""),
         ", line 11, [standard_grids] grid 2 (b), readcode: value \"1e308\" is not an integer!"},
        {"writecode out of range", with("", "writecode = -1"),
         ", line 12, [standard_grids] grid 3 (c), writecode: -1 is out of range ("},
        {"defaultValue nan", with("defaultValue = nan", ""),
         ", line 11, [standard_grids] grid 2 (b), defaultValue: value \"nan\" is not a number!"},
        {"unknown key", with("", "statfil=c.stat"),
         "unknown key \"statfil\" in the definition of standard grid 3 (c) in [standard_grids]; the keys are "
         "fillcode, readcode, defaultValue, writecode, outname, statfile, statcode, periodicity and persistent "
         "(control file \"control.txt\", line 12)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.grids), 17);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

TEST_F(GridDefinitionsTest, DefaultGridFollowsTheZoneGrid) {
    grid({{1, ND}, {ND, 2}}, 1, "zones");
    // Rows 1 to 2 are requested. Zones 1 and 2 get the same 0.5, so the zone grid only decides
    // where a value stands, not which.
    double** g = makeDefaultGrid(mo, 1, 2, 0.5);
    // The new matrix belongs to the caller; it goes to the fixture's list together with its row
    // range.
    owned.push_back(g);
    ownedRows.emplace_back(1, 2);
    EXPECT_EQ(g[1][1], 0.5);
    EXPECT_EQ(g[1][2], ND);
    EXPECT_EQ(g[2][1], ND);
    EXPECT_EQ(g[2][2], 0.5);
}

// Instance 0 of three, owning rows 5..7 of 8: the configuration's grids it
// holds whole keep rows 4..9 clipped to 4..8, in place; the others stay.
struct InstanceZeroRows : FrameFixture {
    // The halo is one row above and two below: 5 - 1 = 4, and 7 + 2 = 9, which is cut to the last
    // row, 8.
    static constexpr int NROWS = 8, NCOLS = 3, FROM = 4, TO = 8;
    void SetUp() override {
        FrameFixture::SetUp();
        mo.geometry.nrows = NROWS;
        mo.geometry.ncols = NCOLS;
        mo.geometry.rowFrom = 5;
        mo.geometry.rowTo = 7;
        mo.rank = 0;
        mo.size = 3;
    }
    void TearDown() override {
        // Runs before the base class, while the entries still hold their pointers and row ranges.
        // The ranges matter: a narrowed matrix has to be freed with the narrowed rows, not with 1
        // to 8.
        for (int p = 1; p < GRID_TABLE_SIZE; ++p) {
            GridTableEntry& e = mo.gridTable[p];
            // Freeing position 7 as well would free the matrix of position 3 twice.
            if (!e.fileName || p == 7) continue;  // 7 holds 3's matrices
            // The release of the entry frees its output grids.
            for (double** g : {e.data, e.persistentCopy}) mo.freeMatrix(g, e.rowFrom, e.rowTo, 1, NCOLS, NROWS);
            mo.free3DMatrix(e.stack, e.rowFrom, e.rowTo);
        }
        FrameFixture::TearDown();
    }
    // Each cell holds a value of its own, offset + row * 10 + column, such as 42 for row 4, column
    // 2, so a shifted or exchanged row shows up. Fractional offsets tell apart several matrices of
    // one entry.
    double** matrix(int from, int to, double offset) {
        // The total row count is passed besides the range, and heldAsBefore relies on being able
        // to look at the row pointers 1 to 8 even when only some rows are held.
        double** g = mo.allocMatrix(from, to, 1, NCOLS, NROWS);
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= NCOLS; ++c) g[r][c] = offset + r * 10 + c;
        return g;
    }
    GridTableEntry& add(int p, int from = 1, int to = NROWS) {
        const std::string name = "g" + std::to_string(p);
        mo.registerGrid(p, name.c_str(), matrix(from, to, 0.0), nullptr, 0, name.c_str(), 0, from, to);
        return mo.gridTable[p];
    }
    // Checks both sides of the rule: rows from..to are there with their old values, and the row
    // pointers outside are null. A grid that merely had its range changed would fail.
    bool heldAsBefore(double** g, int from, int to, double offset = 0.0) const {
        for (int r = 1; r <= NROWS; ++r) {
            const bool held = r >= from && r <= to;
            if (held != (g[r] != nullptr)) return false;
            for (int c = 1; held && c <= NCOLS; ++c)
                if (g[r][c] != offset + r * 10 + c) return false;
        }
        return true;
    }
};

TEST_F(InstanceZeroRows, ConfigurationGridsKeepTheOwnRowsWithTheirHalo) {
    GridTableEntry& plain = add(3);
    // An entry can own more than its data; the copy and the sum grid have to be narrowed along
    // with it, each recognisable by its offset.
    plain.persistentCopy = matrix(1, NROWS, 0.5);
    plain.sumGrid = matrix(1, NROWS, 0.25);
    double** data = plain.data;
    GridTableEntry& marked = add(4);
    // This mark exempts a grid from narrowing even though it is in the list passed below.
    marked.wholeOnInstanceZero = 1;
    add(5);  // not the configuration's
    // Already holds only rows 4 to 8; narrowing it again must change nothing.
    GridTableEntry& narrow = add(6, FROM, TO);
    // Shares the matrix of position 3. The rows may be given up only once, yet both entries must
    // end up with the new range.
    mo.registerGrid(7, "alias", plain.data, nullptr, 0, "alias", 0, 1, NROWS);
    GridTableEntry& stack = add(8);
    stack.stack = mo.alloc3DMatrix(1, NROWS, 1, NCOLS, 1, NROWS);
    for (int r = 1; r <= NROWS; ++r) stack.stack[r][2][1] = r;

    // Position 5 is left out of the list, so its grid has to stay whole.
    holdOwnRowsOnInstanceZero(mo, {3, 4, 6, 7, 8});

    EXPECT_EQ(plain.data, data);  // pointers held elsewhere stay valid
    EXPECT_TRUE(heldAsBefore(plain.data, FROM, TO));
    EXPECT_TRUE(heldAsBefore(plain.persistentCopy, FROM, TO, 0.5));
    EXPECT_TRUE(heldAsBefore(plain.sumGrid, FROM, TO, 0.25));
    EXPECT_EQ(plain.rowFrom, FROM);
    EXPECT_EQ(plain.rowTo, TO);
    EXPECT_EQ(mo.gridTable[7].rowFrom, FROM);  // the same matrix, narrowed once
    EXPECT_TRUE(heldAsBefore(marked.data, 1, NROWS));
    EXPECT_TRUE(heldAsBefore(mo.gridTable[5].data, 1, NROWS));
    EXPECT_TRUE(heldAsBefore(narrow.data, FROM, TO));
    for (int r = 1; r <= NROWS; ++r) {
        const bool held = r >= FROM && r <= TO;
        // Asserts instead of expecting, so that a missing row ends the test before it is read
        // below.
        ASSERT_EQ(stack.stack[r] != nullptr, held) << "stack row " << r;
        if (held) {
            EXPECT_EQ(stack.stack[r][2][1], r);
        }
    }
}

TEST_F(InstanceZeroRows, OnlyInstanceZeroOfSeveralGivesUpRows) {
    struct Case {
        int rank, size;
    };
    // Instance 1 of 3 is not instance 0, and instance 0 of 1 has no others to share rows with;
    // neither may give up rows.
    for (const Case c : {Case{1, 3}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << "instance " << c.rank << " of " << c.size);
        mo.rank = c.rank;
        mo.size = c.size;
        GridTableEntry& e = add(3);
        holdOwnRowsOnInstanceZero(mo, {3});
        EXPECT_TRUE(heldAsBefore(e.data, 1, NROWS));
        // The next case registers position 3 again, so matrix and entry are given back here, the
        // matrix first while the entry still holds its pointer.
        mo.freeMatrix(e.data, 1, NROWS, 1, NCOLS, NROWS);
        mo.releaseGrid(3);
    }
}

TEST_F(InstanceZeroRows, AnEntryIsWholeForAWhileAndKeepsWhatWasWrittenInItsRows) {
    GridTableEntry& e = add(3);
    holdOwnRowsOnInstanceZero(mo, {3});
    // Kept to show that the narrowed matrix itself comes back after the scope, not a new one.
    double** held = e.data;
    {
        // For its lifetime the object gives the entry a matrix of all 8 rows, with the held rows
        // copied in and nodata in the others. When it goes out of scope, rows 4 to 8 are copied
        // back and the old matrix and range return.
        WholeEntryOnInstanceZero whole(mo, 3);
        ASSERT_NE(e.data, held);
        EXPECT_EQ(e.rowFrom, 1);
        EXPECT_EQ(e.rowTo, NROWS);
        EXPECT_EQ(e.data[1][1], ND);  // rows given up
        EXPECT_EQ(e.data[FROM][2], FROM * 10 + 2);
        // Writes to all rows, but only those in 4 to 8 survive the scope; what goes into rows 1 to
        // 3 is lost. Cell (4,1) changes from 41 to 48.
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) e.data[r][c] = 7.0 + r * 10 + c;
    }
    EXPECT_EQ(e.data, held);
    EXPECT_EQ(e.rowFrom, FROM);
    EXPECT_EQ(e.rowTo, TO);
    EXPECT_TRUE(heldAsBefore(e.data, FROM, TO, 7.0));
    // An entry held whole stays as it is.
    GridTableEntry& w = add(4);
    {
        // Nothing was given up at position 4, so there is nothing to widen, and leaving the scope
        // must not narrow it either.
        WholeEntryOnInstanceZero whole(mo, 4);
        EXPECT_EQ(w.rowFrom, 1);
    }
    EXPECT_TRUE(heldAsBefore(w.data, 1, NROWS));
}

}  // namespace
