// [ExternalCoupling]: its settings and their failures, the linking of names
// to grids and statistics, and the exchange files: what is refused, what is
// consumed and how the files for the external model appear.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "statistics/zonalstatistic.h"
#include "config/Coupling.h"
#include "config/ExchangeFiles.h"

namespace {

// A missing file gives an empty string, the same as an empty one, so a comparison with expected
// text fails in both cases.
std::string slurp(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat looks at the name itself and does not follow a link, so a symbolic link counts as present
// even when its target is gone.
bool exists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

// Two rows and three columns, the size of the grids made in SetUp. Its first value is 4, so a cell
// that still holds 1 shows that this text was not read in.
const char* ASCII_2x3 = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n4 5 6\n7 8 9\n";

struct CouplingTest : FrameFixture {
    CouplingState state;

    void SetUp() override {
        FrameFixture::SetUp();
        // Both grids have nodata in the same cells, (1,2) and (2,1). The second sits at table
        // position 2, where the tests look for values read from outside.
        grid({{1, ND, 2}, {ND, 3, 3}}, 1, "zones");
        grid({{0, ND, 0}, {ND, 0, 0}}, 2, "GWTableExtern");
        mo.geometry.rowFrom = 1;
        mo.geometry.rowTo = 2;
        // Makes the written grid a text file; the last test checks that out.asc begins with
        // "ncols".
        mo.writeAscii = 1;
        std::strcpy(mo.controlFileName, "control.intern");
    }
    void TearDown() override {
        // Needs mo, so it comes before the base fixture takes the model down.
        releaseCoupling(mo, state);
        FrameFixture::TearDown();
    }
    // Runs the reader on the given text and returns the code it throws, or 0. The temporary stream
    // is closed at the end of its statement, so the file is complete before it is read. Console
    // and state start afresh, so messages and settings of an earlier call cannot satisfy a check.
    int read(const std::string& text) {
        std::ofstream("control.intern") << text;
        console.str("");
        state = CouplingState();
        return thrownCode([&] { readCouplingParameters(mo, state); });
    }
    // A whole section in the order the reader expects. The argument lists holds three blocks, each
    // led by its count: grids to read (file, internal name, fill code, rename code), grids to
    // write and statistics (file, name, write code). The default leaves all three empty.
    static std::string section(const std::string& period = "D", const std::string& lists = "0\n0\n0\n") {
        return "[ExternalCoupling]\n1 mode\nsem.txt\n250 ms\n" + period + " period\n60 step\n" + lists +
               "notify.txt\nCommand=Go;\n";
    }
};

TEST_F(CouplingTest, Settings) {
    // Without the section the call succeeds and the defaults stay: 100 for the wait interval and
    // 'I' for the period.
    ASSERT_EQ(read("[other]\n1\n"), 0);
    EXPECT_FALSE(state.isActive());
    EXPECT_EQ(state.couplingWaitInterval, 100);
    EXPECT_EQ(state.couplingPeriod, 'I');
    EXPECT_NE(mo.controlFile, nullptr);  // left open for the closing stage

    // Mode 0 ends the reading at once: the semaphore name on the next line is not taken.
    ASSERT_EQ(read("[ExternalCoupling]\n0\nsem.txt\n"), 0);
    EXPECT_FALSE(state.isActive());
    EXPECT_TRUE(state.semaphoreFileName.empty());

    // Mode 2 reads all settings just as mode 1 would, yet isActive() is false. Two write entries
    // share one line, so entries are split by words and not by lines.
    std::string two = section("M", "1 read\na.asc GWTableExtern 0 1\n2 write\nb.asc x Mean c.asc y Last\n0\n");
    two.replace(two.find("1 mode"), 6, "2 mode");
    ASSERT_EQ(read(two), 0) << console.str();
    EXPECT_FALSE(state.isActive());
    EXPECT_EQ(state.couplingMode, 2);
    EXPECT_EQ(state.semaphoreFileName, "sem.txt");
    EXPECT_EQ(state.couplingWaitInterval, 250);
    EXPECT_EQ(state.couplingPeriod, 'M');
    EXPECT_EQ(state.externalTimeStep, 60);
    ASSERT_EQ(state.readGrids.size(), 1u);
    EXPECT_EQ(state.readGrids[0].renameCode, 1);
    EXPECT_TRUE(state.hasExternalGroundwaterTable());
    ASSERT_EQ(state.writeGrids.size(), 2u);
    EXPECT_EQ(state.writeGrids[1].writeCode, "Last");
    // Only the Mean entry gets an accumulator; Last has nothing to sum up and keeps a null
    // pointer.
    EXPECT_EQ(state.writeGrids[1].accumulator, nullptr);
    // Accumulator: 0 inside the zones, nodata elsewhere.
    double** acc = state.writeGrids[0].accumulator;
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc[1][1], 0.0);
    EXPECT_EQ(acc[1][2], ND);
    EXPECT_EQ(state.notifySemaphoreName, "notify.txt");
    EXPECT_EQ(state.notifySemaphoreContent, "Command=Go;");
}

TEST_F(CouplingTest, SettingFailures) {
    // In the incomplete write and statistic cases the count promises one entry of three words, but
    // only "notify.txt" and "Command=Go;" are left before the end of the file. In the read case
    // "zero" stands where the numeric fill code belongs.
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::string message;
    } cases[] = {
        {"period line begins with a blank", section(" D"), 10,
         "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults\npossible reason: "
         "parameter missing or a linefeed \nbefore the end of the parameter block"},
        {"unknown period", section("W"), 10, "error reading Coupling Mode"},
        {"read entry incomplete", section("D", "1\na.asc store zero 0\n0\n0\n"), 10,
         "error reading external (read) grid name/entity/fill code/rename code "},
        {"write entry incomplete", section("D", "0\n1\n"), 10, "error reading external (write) grid name/entity/Writecode"},
        {"statistic entry incomplete", section("D", "0\n0\n1\n"), 10,
         "error reading external (write) Statfile name/entity/writecode"},
        {"wait interval missing", "[ExternalCoupling]\n1\nsem.txt\nsoon\n", 17,
         "wait interval for scanning for external grids "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), c.code);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
    // This file is never written, so opening it fails with a code of its own, 14, before any
    // setting is read.
    std::strcpy(mo.controlFileName, "absent.intern");
    EXPECT_EQ(thrownCode([&] { readCouplingParameters(mo, state); }), 14);
    EXPECT_TRUE(said("error opening absent.intern"));
}

TEST_F(CouplingTest, NamesLinkedToGridsAndStatistics) {
    // Entries 0, 1 and 3 are filled below. Entry 2 stays as constructed and ends the search, which
    // is why "hidden" gives 1005 although entry 3 carries that title.
    std::vector<StatisticRegistryEntry> registry(4);
    double values[3] = {0, 1, 2};
    // Titles contain blanks, while a name in the control file is a single word with underscores:
    // "soil_moisture" finds this title. A match may also lie inside a title, as "air_temperature"
    // does in the next one.
    char first[] = "soil moisture_submodel:soil";
    char second[] = "mean air temperature_submodel:meteo";
    registry[0].values = values;
    registry[0].title = first;
    registry[1].values = values;
    registry[1].title = second;
    char third[] = "hidden_submodel:x";  // behind a free entry: never searched
    registry[3].values = values;
    registry[3].title = third;

    struct Case {
        const char* what;
        std::string lists;
        int code;
        std::vector<int> entries;  // registry position of each statistic
    } cases[] = {
        {"reverse order", "0\n0\n2\na.txt air_temperature Mean b.txt soil_moisture Sum\n", 0, {1, 0}},
        {"part of a title", "0\n0\n1\na.txt temperature x\n", 0, {1}},
        {"statistic unknown", "0\n0\n1\na.txt hidden x\n", 1005, {}},
        {"read grid unknown", "1\na.asc nowhere 0 0\n0\n0\n", 1003, {}},
        {"write grid unknown", "0\n1\na.asc Nowhere Mean\n0\n", 1004, {}},
        {"names are case sensitive", "1\na.asc gwtableextern 0 0\n0\n0\n", 1003, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // read() overwrites state, and with it the accumulator pointers, so what the previous case
        // allocated is released first.
        releaseCoupling(mo, state);
        // Reading succeeds in every case, even with unknown names; they are only looked up when
        // linking.
        ASSERT_EQ(read(section("D", c.lists)), 0) << console.str();
        EXPECT_EQ(thrownCode([&] { linkCouplingGrids(mo, state, registry.data(), 4); }), c.code) << console.str();
        // Each statistic points into the registry itself. In the first case air_temperature is
        // listed first and so leads to entry 1, soil_moisture to entry 0.
        for (size_t k = 0; k < c.entries.size(); ++k) EXPECT_EQ(state.statistics[k].entry, &registry[c.entries[k]]);
    }
    // read() clears the console each time, so this message comes from the last case.
    EXPECT_TRUE(said("error looking for internal grid to read from a.asc, with internal name \"gwtableextern\"\n"
                     "possible reason: internal name of the grid is wrong (case sensitive!)"));
}

TEST_F(CouplingTest, ExternalGridsConsumedAndUnsafeOnesRefused) {
    ASSERT_EQ(read(section("D", "2\nin1.asc GWTableExtern 0 1 in2.asc GWTableExtern 0 7\n0\n0\n")), 0);
    // No statistics are configured, so an empty registry is enough.
    ASSERT_EQ(thrownCode([&] { linkCouplingGrids(mo, state, nullptr, 0); }), 0);
    std::ofstream("in1.asc") << ASCII_2x3;
    std::ofstream("in2.asc") << "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n1 1 1\n1 1 1\n";
    std::ofstream("in1.asc_2000_05_06_07_0") << "an earlier grid of the same name";  // never overwritten
    // The semaphore has to exist before the call, which deletes it; without it the call ends with
    // 1001, as checked at the end of this test.
    std::ofstream("sem.txt") << "Command=Go;";
    ASSERT_EQ(thrownCode([&] { readExternalGrids(mo, state, 2000, 5, 6, 7); }), 0) << console.str();
    double** g = mo.gridTable[2].data;
    // Both files feed the same grid in list order: in1.asc brings 4 to this cell, then in2.asc
    // overwrites it with 1.
    EXPECT_EQ(g[1][1], 1.0);  // the second grid read last
    EXPECT_FALSE(exists("in1.asc"));
    EXPECT_TRUE(exists("in2.asc"));  // rename code 7: kept
    EXPECT_FALSE(exists("sem.txt"));
    EXPECT_EQ(slurp("in1.asc_2000_05_06_07_0"), "an earlier grid of the same name");

    // A symbolic link in the exchange directory: refused, and neither the
    // link nor what it points to is renamed or deleted.
    releaseCoupling(mo, state);
    ASSERT_EQ(read(section("D", "1\nlink.asc GWTableExtern 0 0\n0\n0\n")), 0);
    ASSERT_EQ(thrownCode([&] { linkCouplingGrids(mo, state, nullptr, 0); }), 0);
    // The target is a valid grid starting with 4, so only the link itself can be the reason for
    // the refusal.
    std::ofstream("victim.asc") << ASCII_2x3;
    unlink("link.asc");
    ASSERT_EQ(symlink("victim.asc", "link.asc"), 0);
    // The successful read above consumed the semaphore, so it is written again.
    std::ofstream("sem.txt") << "Command=Go;";
    EXPECT_EQ(thrownCode([&] { readExternalGrids(mo, state, 2000, 5, 6, 7); }), EXCHANGE_FILE_REFUSED);
    EXPECT_TRUE(said("link.asc refused: it is a symbolic link")) << console.str();
    EXPECT_TRUE(exists("link.asc"));
    EXPECT_TRUE(exists("victim.asc"));
    EXPECT_EQ(g[1][1], 1.0);  // nothing taken over

    // A file of another user: refused with a clear message.
    unlink("link.asc");
    // The link had to be removed first: a stream opened on it would write through to victim.asc.
    std::ofstream("link.asc") << ASCII_2x3;
    // Giving a file to another user needs root rights, so other users skip this part.
    if (geteuid() == 0) {
        ASSERT_EQ(chown("link.asc", 4242, 4242), 0);
        EXPECT_EQ(thrownCode([&] { readExternalGrids(mo, state, 2000, 5, 6, 7); }), EXCHANGE_FILE_REFUSED);
        EXPECT_TRUE(said("link.asc refused: it is not owned by the user running the model")) << console.str();
        EXPECT_TRUE(exists("link.asc"));
        EXPECT_EQ(thrownCode([&] { openExchangeFile(&diag, "link.asc", "semaphore file"); }), EXCHANGE_FILE_REFUSED);
    }
    // The semaphore file gone before it is deleted.
    unlink("link.asc");
    // Created anew so that it belongs to the running user again. The grid is then accepted and the
    // missing semaphore is the only failure left.
    std::ofstream("link.asc") << ASCII_2x3;
    unlink("sem.txt");
    EXPECT_EQ(thrownCode([&] { readExternalGrids(mo, state, 2000, 5, 6, 7); }), 1001);
    EXPECT_TRUE(said("error deleting semaphore file sem.txt"));
}

TEST_F(CouplingTest, FilesForTheExternalModelReplaceWhatIsThere) {
    // A link planted at the notify name is replaced, its target untouched.
    for (const char* left : {"notify.txt", "stat.txt", "out.asc"}) unlink(left);  // from an earlier run
    std::ofstream("elsewhere.txt") << "keep";
    ASSERT_EQ(symlink("elsewhere.txt", "notify.txt"), 0);
    writeSemaphoreFile("notify.txt", "Command=Finish;");
    struct stat st;
    // stat would follow a link and report the regular file behind it, so the check would pass even
    // if the link were still there.
    ASSERT_EQ(lstat("notify.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp("notify.txt"), "Command=Finish;");  // no line end added
    EXPECT_EQ(slurp("elsewhere.txt"), "keep");
    // An absent file is no refusal: the result is null and nothing is thrown. An opened file is
    // closed by the caller.
    EXPECT_EQ(openExchangeFile(&diag, "absent.txt", "semaphore file"), nullptr);
    FILE* f = openExchangeFile(&diag, "notify.txt", "semaphore file");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // Statistics: a long title cut, the current values written for an
    // unknown code and nothing accumulated.
    ASSERT_EQ(read(section("D", "0\n1\nout.asc GWTableExtern Now\n1\nstat.txt x Now\n")), 0);
    std::string title = std::string(190, 'x') + "_submodel:(default)";
    std::vector<char> titleText(title.begin(), title.end());
    titleText.push_back('\0');
    // Element 0 is unused, 1 and 2 are the zones and 3 is the average. The stored average, 3.25,
    // differs on purpose from the weighted one, 2.5 * 0.25 + 4 * 0.75 = 3.625, so the output shows
    // which is written.
    double values[4] = {0, 2.5, 4, 3.25};
    double accumulated[4] = {0, 0, 0, 0};
    double weights[4] = {0, 0.25, 0.75, 1.0};
    int codes[4] = {0, 11, 12, 0};
    StatisticRegistryEntry entry;
    entry.columnCount = 3;
    entry.values = values;
    entry.accumulator = accumulated;
    entry.weights = weights;
    entry.title = titleText.data();
    entry.zoneCodes = codes;
    mo.zoneCount = 2;
    ASSERT_EQ(thrownCode([&] { linkCouplingGrids(mo, state, &entry, 1); }), 0) << console.str();
    ASSERT_EQ(symlink("elsewhere.txt", "stat.txt"), 0);
    accumulateCouplingOutput(mo, state);
    // The numbers are hour, day, month and year, as the date and hour lines expected below show.
    ASSERT_EQ(thrownCode([&] { writeCouplingOutput(mo, state, 5, 2, 3, 2001, true, true, false, false); }), 0)
        << console.str();
    // The title is cut after 150 characters and "..." is added, so its submodel part no longer
    // appears.
    EXPECT_EQ(slurp("stat.txt"), "date: 2001-03-02\nhour: 05h\n" + std::string(150, 'x') +
                                     "...; 2 zones\n11\t2.5\n12\t4\naverage\t3.625\n");
    EXPECT_EQ(accumulated[1], 0.0);
    EXPECT_EQ(slurp("elsewhere.txt"), "keep");
    EXPECT_EQ(slurp("out.asc").substr(0, 5), "ncols");
}

}  // namespace
