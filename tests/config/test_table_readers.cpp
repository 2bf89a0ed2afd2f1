// The [landuse_table] and [soil_table] readers on small control files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/keyvalue.h"
#include "base/modelobject.h"
#include "config/LanduseTable.h"
#include "config/SoilTable.h"

namespace {

// Runs the land use and soil table readers on control files written by the tests and checks the
// entries, the record in element 0 and the code and console text of failures. controlFile writes
// the text and opens it in owner, from which the reader then takes its input; a table already held
// has to be released before the next one is read into the same pointer. The ControlText tests at
// the end need no fixture: they check the functions that cut values, words and lines out of
// control file text.
struct TableReaders : ::testing::Test {
    // Members are built in the order of declaration: diag is given console, and owner the address
    // of diag, so these three must keep their order.
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject owner{&diag, "control.txt", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    // A test that reads one table leaves the other pointer null, and TearDown hands both to the
    // release functions. When a reader throws, the assignment does not happen and the pointer
    // keeps its former value.
    LanduseTableEntry* landuse = nullptr;
    SoilTypeEntry* soil = nullptr;

    // The module name appears in the messages expected below, as in "; defaultsnot found!".
    void SetUp() override { std::strcpy(owner.moduleName, "defaults"); }
    void TearDown() override {
        releaseLanduseTable(landuse);
        releaseSoilTable(soil);
        if (owner.controlFile) std::fclose(owner.controlFile);
        // The handle is closed by now; clearing it before releaseAll leaves no stale pointer in
        // owner.
        owner.controlFile = nullptr;
        owner.releaseAll();
    }
    void controlFile(const std::string& text) {
        if (owner.controlFile) std::fclose(owner.controlFile);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before fopen reads it. Binary mode writes the line ends as the test gives them.
        std::ofstream("control.txt", std::ios::binary) << text;
        owner.controlFile = std::fopen("control.txt", "r");
        ASSERT_NE(owner.controlFile, nullptr);
    }
    // Returns 0 when f throws nothing. Exceptions of types other than int pass through and fail
    // the test.
    int thrownCode(const std::function<void()>& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
    bool said(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

// The keys shared by the land use blocks. The method and the two balance days are left to the
// tests, which vary them, and the closing ";" lets further keys follow directly.
const std::string LISTS =
    "RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 110 140 250 280; Albedo = 0.2 0.2 0.2 0.2; "
    "rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4; VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0;";

// A complete entry in line form: code, name and 35 numbers. Its line end is part of the text, so
// whatever is appended begins a new line.
const std::string ONE_LINE =
    "5 field 0.2 80 81 82 83 84 85 86 87 88 89 90 91 110 140 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 "
    "0.2 0.3 0.4 0.5 1.7 3.45\n";

// The soil keys without method, layers and psi_FC. One value for a key is enough for a type with
// two horizons too, as loam shows below.
const std::string SOIL_ITEMS =
    "ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 1.5; Par_n = 1.6; thickness = 0.1;";

}  // namespace

TEST_F(TableReaders, LanduseBothFormsAndTableRecord) {
    // The section stands between two others, so the reader has to find its heading first and stop
    // after the four entries of the count. The words behind the 4 must not disturb the reading of
    // the count.
    controlFile("[output_interval]\n1\n[landuse_table]\n4   number of land uses\n" + ONE_LINE +
                "7 meadow { method = VariableDayCount;\n" + LISTS + "\nJDVegetationWriteForBalance = 200;\n}\n" +
                "8 forest { method = DynamicPhenology_1; " + LISTS +
                " F* = 1; DP1_t1_dorm = 2; DP1_T_Bf = 3; JDReset_TStart = 4; maxStartJDforDP1 = 5; "
                "JDVegetationWriteForBalance = 300; JDVegetationResetForBalance = 20; }\n" +
                // A method word without "method" and "{" is a one-line entry.
                "9 VariableDayCount 0.2 80 81 82 83 84 85 86 87 88 89 90 91 110 140 250 280 1 2 3 4 1 2 3 4 "
                "1 2 3 4 1 2 3 4 1 1\n[soil_table]\n");
    landuse = readLanduseTable(owner, 2);
    ASSERT_NE(landuse, nullptr);
    // Element 0 is the record of the table and its code holds the number of entries; the entries
    // themselves follow from element 1.
    EXPECT_EQ(landuse[0].code, 4);
    const struct {
        int code, method;
        const char* name;
    } expected[] = {{5, 1, "field"}, {7, 2, "meadow"}, {8, 3, "forest"}, {9, 1, "VariableDayCount"}};
    // The table counts its entries from 1 and expected from 0, hence j - 1. Method 1 is the line
    // form, 2 is VariableDayCount and 3 is DynamicPhenology_1.
    for (int j = 1; j <= 4; ++j) {
        EXPECT_EQ(landuse[j].code, expected[j - 1].code) << j;
        EXPECT_EQ(landuse[j].method, expected[j - 1].method) << j;
        EXPECT_STREQ(landuse[j].getName(), expected[j - 1].name) << j;
    }
    EXPECT_DOUBLE_EQ(landuse[1].ETPHamonFactor, 1.0);
    // The first write day of 1 or more (the one-line entry has 0, meadow 200).
    EXPECT_EQ(landuse[0].JDVegetationWriteForBalance, 200);
    // The one-line entry's constructor value 1 comes first.
    EXPECT_EQ(landuse[0].JDVegetationResetForBalance, 1);

    // Only blocks: no write day of 1 or more gives 365.
    controlFile("[landuse_table]\n2\n1 a { method = VariableDayCount; " + LISTS + " }\n2 b { method = VariableDayCount; " +
                LISTS + " JDVegetationResetForBalance = 40; }\n");
    // The pointer is about to be overwritten, and the first table could not be released
    // afterwards.
    releaseLanduseTable(landuse);
    landuse = readLanduseTable(owner, 2);
    EXPECT_EQ(landuse[0].JDVegetationWriteForBalance, 365);
    // Entry a sets no reset day and b sets 40, so the record passes over a and takes the first day
    // that was given.
    EXPECT_EQ(landuse[0].JDVegetationResetForBalance, 40);
}

TEST_F(TableReaders, LanduseFailures) {
    const struct {
        const char* what;
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"no section", "[soil_table]\n1\n", 17, "error in control file, [landuse_table]; (EOF)not found!"},
        {"no count", "[landuse_table]\nmany\n", 17, "number of land use types in [landuse_table] ; defaultsnot found!"},
        {"negative count", "[landuse_table]\n-1\n", 17, "number of land use types in [landuse_table] ; defaultsnot found!"},
        {"fewer lines than entries", "[landuse_table]\n2\n" + ONE_LINE, 29,
         "landuse table code 2: some values could not be read (control file \"control.txt\", line 3)\n"},
        {"block without its brace", "[landuse_table]\n1\n3 x { method = VariableDayCount;\n" + LISTS + "\n", 29,
         "landuse table code 1: some values could not be read (control file \"control.txt\", line 3)\n3 x { method"},
        // The line named is where the entry begins, not the section.
        {"value of the second entry",
         "[landuse_table]\n2\n" + ONE_LINE + "6 y { method = VariableDayCount;\nTReduWet = 1x; " + LISTS + " }\n", 29,
         "landuse table code 6: some values could not be read (control file \"control.txt\", line 4)\n6 y {"},
        {"short line of the second entry", "[landuse_table]\n2\n" + ONE_LINE + "6 meadow 0.2 80\n", 29,
         "landuse table code 6: some values could not be read (control file \"control.txt\", line 4)\n6 meadow"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, since several cases expect the same message and an old one would
        // hide a missing report.
        console.str("");
        controlFile(c.text);
        EXPECT_EQ(thrownCode([&] { landuse = readLanduseTable(owner, 2); }), c.code) << c.what;
        EXPECT_TRUE(said(c.message)) << c.what << "\n" << console.str();
    }
}

TEST_F(TableReaders, SoilBothFormsAndGlobalPsiFC) {
    // sand gives 4 layers in one horizon, loam 2 + 2 layers in two. sand has no psi_FC and takes
    // the global 150; loam has its own and keeps it, because the flag is 1. The words behind
    // "psi_FC_global = 150;" are not part of the value.
    controlFile("[soil_table]\n3\n1 sand { method = MultipleHorizons; layers = 4; " + SOIL_ITEMS +
                " }\n2 loam {\n method = MultipleHorizons;\n layers = 2 2;\n" + SOIL_ITEMS +
                "\npsi_FC = 330 350;\n}\n3 clay 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2 900 0.1\n"
                "[GlobalSoilParameters]\npsi_FC_global = 150; the suction at field capacity\n"
                "usePsiFCglobalForUnassignedOnly = 1;\n");
    soil = readSoilTable(owner, 2);
    ASSERT_NE(soil, nullptr);
    EXPECT_EQ(soil[0].code, 3);
    EXPECT_EQ(soil[1].layerCount, 4);
    EXPECT_EQ(soil[2].horizonCount, 2);
    EXPECT_EQ(soil[3].method, 1);
    // psi_FC has one element more than there are layers, so 4 layers give 5 values. For loam,
    // elements 1 and 2 belong to the first horizon, 3 and 4 to the second, and element 0 repeats
    // the first horizon's value.
    EXPECT_EQ(soil[1].psi_FC, std::vector<double>(5, 150.0));
    EXPECT_EQ(soil[2].psi_FC, (std::vector<double>{330, 330, 330, 350, 350}));
    EXPECT_EQ(soil[3].psi_FC, std::vector<double>(5, 150.0)) << "line-form types have no psi_FC of their own";

    // Flag 0 changes every type; flag 2 none; no section: nothing.
    const struct {
        const char* section;
        double sand, loam;
    } cases[] = {
        {"[GlobalSoilParameters]\npsi_FC_global = 99;\nusePsiFCglobalForUnassignedOnly = 0;\n", 99, 99},
        {"[GlobalSoilParameters]\npsi_FC_global = 99;\nusePsiFCglobalForUnassignedOnly = 2;\n", 200, 330},
        {"", 200, 330},
    };
    for (const auto& c : cases) {
        controlFile("[soil_table]\n2\n1 sand { method = MultipleHorizons; layers = 4; " + SOIL_ITEMS +
                    " }\n2 loam { method = MultipleHorizons; layers = 4; psi_FC = 330; " + SOIL_ITEMS + " }\n" +
                    c.section);
        releaseSoilTable(soil);
        soil = readSoilTable(owner, 2);
        // Element 4 is the deepest of the four layers.
        EXPECT_EQ(soil[1].psi_FC[4], c.sand) << c.section;
        EXPECT_EQ(soil[2].psi_FC[4], c.loam) << c.section;
    }
}

TEST_F(TableReaders, SoilFailures) {
    const std::string five = "1 a { method = MultipleHorizons; layers = 5; " + SOIL_ITEMS + " }\n";
    // Failures inside a block give 29 and a message with a capital "Soil"; a missing type, a short
    // line or unequal layer counts give 30, and the message for an entry begins with a small
    // "soil". The search respects case, so the two cannot be mixed up. Layers = 3 3 add up to 6
    // against the 5 of type 1. The global section may be absent, but once it is there both its
    // keys are required, and psi_FC does not pass for psi_FC_global.
    const struct {
        const char* what;
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"no section", "[landuse_table]\n0\n", 17, "error in control file, [soil_table]; (EOF)not found!"},
        {"layer counts differ", "[soil_table]\n2\n" + five + "2 b { method = MultipleHorizons; layers = 3 3; " +
                                    SOIL_ITEMS + " }\n",
         30,
         "the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 6 layers, but soil "
         "type 1: 5 layers)\n\n"},
        {"fewer lines than types", "[soil_table]\n2\n" + five, 30,
         "soil table code 2: some values could not be read (control file \"control.txt\", line 3)\n"},
        {"block without its brace", "[soil_table]\n1\n1 a { method = MultipleHorizons;\nlayers = 5;\n", 29,
         "Soil table code 1: some values could not be read (control file \"control.txt\", line 3)\n1 a {"},
        {"value of the second type",
         "[soil_table]\n2\n" + five + "2 b {\nmethod = MultipleHorizons; layers = 5;\nksat = 2e-6x; " + SOIL_ITEMS +
             " }\n",
         29, "Soil table code 2: some values could not be read (control file \"control.txt\", line 4)\n{"},
        {"short line of the second type", "[soil_table]\n2\n" + five + "2 b 20 30\n", 30,
         "soil table code 2: some values could not be read (control file \"control.txt\", line 4)\n2 b 20"},
        {"global value missing", "[soil_table]\n1\n" + five + "[GlobalSoilParameters]\npsi_FC = 3;\n", 17,
         "error in control file, psi_FC_global in [GlobalSoilParameters] ; defaultsnot found!"},
        {"global flag missing", "[soil_table]\n1\n" + five + "[GlobalSoilParameters]\npsi_FC_global = 3;\n", 17,
         "usePsiFCglobalForUnassignedOnly in [GlobalSoilParameters] ; defaultsnot found!"},
    };
    for (const auto& c : cases) {
        console.str("");
        controlFile(c.text);
        EXPECT_EQ(thrownCode([&] { soil = readSoilTable(owner, 2); }), c.code) << c.what;
        EXPECT_TRUE(said(c.message)) << c.what << "\n" << console.str();
    }
}

// A count far above the entries the file holds ends at the first missing
// entry with the table's own report: the readers gather the entries they
// read and never reserve room for the count first (a typing error in the
// count must not allocate a billion entries).
TEST_F(TableReaders, CountAboveTheEntriesEndsAtTheFirstMissingEntry) {
    const std::string soilType = "1 a { method = MultipleHorizons; layers = 5; " + SOIL_ITEMS + " }\n";
    // The count 1000000000 still fits a 32-bit int, so it is read as a valid number and the
    // failure comes from entry 2. As no text is left to quote, the message names the end of the
    // file instead. soilTable selects the reader.
    const struct {
        const char* what;
        std::string text;
        bool soilTable;
        int code;
        const char* message;
    } cases[] = {
        {"land use", "[landuse_table]\n1000000000\n" + ONE_LINE, false, 29,
         "landuse table code 2: some values could not be read (control file \"control.txt\", line 3)\n"
         "(end of the control file)"},
        {"soil", "[soil_table]\n1000000000\n" + soilType, true, 30,
         "soil table code 2: some values could not be read (control file \"control.txt\", line 3)\n"
         "(end of the control file)"},
    };
    for (const auto& c : cases) {
        console.str("");
        controlFile(c.text);
        const int code = thrownCode([&] {
            if (c.soilTable)
                soil = readSoilTable(owner, 2);
            else
                landuse = readLanduseTable(owner, 2);
        });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_TRUE(said(c.message)) << c.what << "\n" << console.str();
    }
}

// The readers of a key's value differ in where the value starts and ends;
// each name stands for one of these behaviours.
TEST(ControlText, ValueReadersTakeTheirOwnPartOfTheText) {
    // nullptr means that the function must return false. The values keep the blank behind the "=".
    // In "a = 0; k = 3" the reader without a key takes the 0 of a, while the two that look for k
    // find the 3. When no "=" comes before the ";", findKeyValueText still succeeds and returns
    // the text from the key on, as with "k" and "k 4".
    const struct {
        const char* text;
        const char* keyValue;      // findKeyValueText(text, "k"): "=" only before the ";"
        const char* afterEquals;   // valueAfterEquals(text): first "=" to the next ";"
        const char* restAfterKey;  // restAfterKeyEquals(text, "k"): first "=" after k to the end
    } cases[] = {
        {"k = 1; m = 2;", " 1", " 1", " 1; m = 2;"},
        {"k; m = 2;", "k", " 2", " 2;"},  // a ";" before the "=" closes k without a value
        {"a = 0; k = 3", " 3", " 0", " 3"},
        {"k 4", "k 4", nullptr, nullptr},  // no "=" at all
        {"m = 5;", nullptr, " 5", nullptr},  // no k
    };
    for (const auto& c : cases) {
        // value is shared by the three calls, so it is compared only after a call that is expected
        // to succeed; otherwise it may hold the text of an earlier one.
        std::string value;
        EXPECT_EQ(findKeyValueText(c.text, "k", value), c.keyValue != nullptr) << c.text;
        if (c.keyValue) {
            EXPECT_EQ(value, c.keyValue) << c.text;
        }
        EXPECT_EQ(valueAfterEquals(c.text, value), c.afterEquals != nullptr) << c.text;
        if (c.afterEquals) {
            EXPECT_EQ(value, c.afterEquals) << c.text;
        }
        EXPECT_EQ(restAfterKeyEquals(c.text, "k", value), c.restAfterKey != nullptr) << c.text;
        if (c.restAfterKey) {
            EXPECT_EQ(value, c.restAfterKey) << c.text;
        }
    }
    // Words are counted at the delimiters alone: a quote groups nothing, as
    // it does for splitString.
    EXPECT_EQ(countWords("110, 140;\t250 \"a b\"", " \t,;"), 5);
    // Here a quote does group, unlike in countWords: the blank inside does not end the token, and
    // the quotes stay part of it.
    EXPECT_EQ(firstToken("  \"a b\" c"), "\"a b\"");
}

// The two line readers of the control file: the plain one takes the line as
// it is (at most 2399 characters), the table entries' one drops the CR of a
// CRLF line end (at most 2400 characters); the non-blank one skips blank
// lines and takes lines of any length without their end.
TEST(ControlText, LineReadersDifferInLineEndsAndLength) {
    // 2400 characters are one more than the plain reader takes and just what the other one takes,
    // so one line separates the two limits.
    const std::string longLine(2400, 'x');
    std::ofstream("lines.txt", std::ios::binary) << "a b\r\n" << longLine << "\n";
    // The functions are held as plain pointers; a lambda without captures converts to one and
    // gives readControlLine the same signature as its neighbour.
    const struct {
        const char* what;
        bool (*read)(FILE*, std::string&);
        const char* first;
        std::size_t second;
    } cases[] = {
        {"plain", [](FILE* f, std::string& l) { return readControlLine(f, l); }, "a b\r\n", 2399},
        {"dropping CR", readControlLineDroppingCR, "a b\n", 2400},
    };
    for (const auto& c : cases) {
        FILE* file = std::fopen("lines.txt", "r");
        ASSERT_NE(file, nullptr);
        std::string line;
        ASSERT_TRUE(c.read(file, line)) << c.what;
        EXPECT_EQ(line, c.first) << c.what;
        ASSERT_TRUE(c.read(file, line)) << c.what;
        // Neither result contains the newline: both readers reach their limit before it, the plain
        // one with an "x" still unread.
        EXPECT_EQ(line.size(), c.second) << c.what;
        std::fclose(file);
    }

    // Opening the file for writing empties it first. The leading lines are blank in different
    // ways, one of them with a tab and a CR. The line of 2401 characters exceeds the limits of
    // both other readers and must still come back in one piece.
    std::ofstream("lines.txt", std::ios::binary) << "\n \t\r\n" << longLine << "x\n  \n";
    FILE* file = std::fopen("lines.txt", "r");
    ASSERT_NE(file, nullptr);
    std::string line;
    ASSERT_TRUE(readNonBlankLine(file, line));
    EXPECT_EQ(line, longLine + "x");
    EXPECT_FALSE(readNonBlankLine(file, line)) << "only blank lines follow";
    std::fclose(file);
}
