// The tracer list of [substance_transport].
#include <string>

#include "config/tracer_ini_class.h"
#include "config_fixture.h"

namespace {

// Checks how the tracer list of a control file becomes a table of tracers, and which code and
// message each kind of mistake gives. The constructor of tracer_ini_class does the whole read and
// reports through the error, count and table variables passed to it, so a test builds an object
// and then looks at those. Most failure cases take the one correct tracer line below and change a
// single part of it. The fixture owns the current reader and must release it before building the
// next.
const char* kGood =
    "Na non_radioactive non_evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 gwini = 2 "
    "statcode = 3 gridcode = 4 path = out/ statext = .sta gridext = .grd\n";

struct Tracers : ::testing::Test {
    // The console must stay declared before diag, because members are initialised in this order
    // and diag is built on it.
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    int error = -1;
    int count = -5;
    TracerInfo* table = nullptr;
    tracer_ini_class* tracers = nullptr;

    // The text is placed behind another section, so the reader has to search for its header. The
    // old reader is released first, and only then are the outputs reset, so that values left by an
    // earlier read cannot pass for new ones.
    int read(const std::string& section) {
        writeTextFile("ctl.txt", "[other]\n1\n[substance_transport]\n" + section);
        release();
        console.str("");
        // No text in these tests gives a count of -5, so finding it afterwards proves that the
        // reader did not set the count.
        count = -5;
        table = nullptr;
        tracers = new tracer_ini_class(error, &diag, "ctl.txt", count, table, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, nullptr);
        return error;
    }
    // Does nothing when there is no reader, so it can be called before the first read and again
    // from TearDown. releaseAll needs the living object and therefore comes before the delete.
    void release() {
        if (!tracers) return;
        tracers->releaseAll();
        delete tracers;
        tracers = nullptr;
    }
    void TearDown() override { release(); }
    bool says(const std::string& m) const { return console.str().find(m) != std::string::npos; }
};

TEST_F(Tracers, ReadsTheList) {
    // The second line shows what the format tolerates: leading blanks, "min_conc=0.1" without
    // blanks around the sign, and max_conc moved to the end, so the keys are not bound to one
    // order.
    ASSERT_EQ(read("2 tracers\n" + std::string(kGood) +
                   "  NaCl radioactive half_time = 12.5 d evaporating min_conc=0.1 "
                   "soilini = 0 gwini = 0 statcode = 1 gridcode = 2 path = p statext = s gridext = g max_conc = 7\n"),
              0)
        << console.str();
    ASSERT_EQ(count, 2);
    ASSERT_NE(table, nullptr);
    // Names are cut or padded with "_" to three characters and lowered: "Na" becomes "na_" and
    // "NaCl" becomes "nac". Tracers are numbered from 1.
    EXPECT_EQ(table[1].name, "na_");
    EXPECT_EQ(table[1].radioactive, 0);
    EXPECT_EQ(table[1].evaporating, 0);
    // A tracer that does not decay has no half-life in its line; the field then holds -9999 and
    // the decay factor is 0.
    EXPECT_EQ(table[1].half_time, -9999.0);
    // The number is kept as written, here 5, and is not converted from mg/l.
    EXPECT_EQ(table[1].max_conc, 5.0);
    EXPECT_EQ(table[1].soilini, 1.0);
    EXPECT_EQ(table[1].gwini, 2.0);
    EXPECT_EQ(table[1].statcode, 3);
    EXPECT_EQ(table[1].gridcode, 4);
    EXPECT_EQ(table[1].path, "out/");
    EXPECT_EQ(table[1].statext, ".sta");
    EXPECT_EQ(table[1].gridext, ".grd");
    EXPECT_EQ(table[1].decayFactor, 0.0);
    EXPECT_EQ(table[2].name, "nac");
    EXPECT_EQ(table[2].radioactive, 1);
    EXPECT_EQ(table[2].half_time, 12.5);
    EXPECT_EQ(table[2].evaporating, 1);
    EXPECT_EQ(table[2].min_conc, 0.1);
    EXPECT_EQ(table[2].max_conc, 7.0);  // no unit: kg/kg
    EXPECT_TRUE(says("reading parameters for tracer 2 ..."));
}

// A count of 0 or below is no error. It is passed on unchanged, even when negative, and no table
// is built, so users of the count must treat all values below 1 as no tracers.
TEST_F(Tracers, CountsWithoutTracerLines) {
    for (const char* c : {"0\n", "-3\n"}) {
        SCOPED_TRACE(c);
        ASSERT_EQ(read(c), 0);
        EXPECT_EQ(count, std::stoi(c));
        EXPECT_EQ(table, nullptr);
    }
}

TEST_F(Tracers, Failures) {
    const std::string good = kGood;
    // The part to be replaced must occur in the good line: if find fails, replace throws
    // std::out_of_range. Only the first occurrence is changed, and the count of 1 is put in front.
    auto line = [&](const std::string& from, const std::string& to) {
        std::string l = good;
        l.replace(l.find(from), from.size(), to);
        return "1\n" + l;
    };
    // Swaps the two letters of "Na" for one letter per line. The names must differ in their first
    // three characters, or the duplicate check would stop the read.
    const std::string nine = [&] {
        std::string s = "9\n";
        for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
            s += n + good.substr(2);
        return s;
    }();
    // Problems in a tracer line give 56, too many tracers 58, equal names 59 and an unreadable
    // count 17. The text with ten tracers has no tracer lines at all and still ends with 58, so
    // the limit is checked before any line is read. "Na" and "na_" clash because both become
    // "na_".
    struct Case {
        const char* what;
        std::string section;
        int code;
        const char* message;
    } cases[] = {
        {"nine tracers are allowed", nine, 0, "reading parameters for tracer 9 ..."},
        {"ten are not", "10\n", 58, "not more than 9 tracer species are allowed at one time"},
        {"count unreadable", "some\n", 17, " number of tracers in ; tracer_ininot found!"},
        {"names equal once padded and lowered", "2\n" + good + "na_" + good.substr(2), 59,
         "substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in its name (na_ <-> na_)"},
        {"fewer lines than counted", "2\n" + good, 56, "error reading parameters for tracer 2"},
        {"no radioactivity keyword", line("non_radioactive ", ""), 56,
         "error reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n"
         "(may be, the number of tracers (1) is wrong?\n"},
        {"radioactive without half_time", line("non_radioactive", "radioactive"), 56,
         "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
        {"half_time in days", line("non_radioactive", "radioactive half_time = 10 days"), 56,
         "error reading half_time for tracer 1: no \"d\" for measure found!"},
        {"half_time 0", line("non_radioactive", "radioactive half_time = 0 d"), 56,
         "error in half_time for tracer 1: must be greater than 0!"},
        {"half_time without unit", line("non_radioactive", "radioactive half_time = 3"), 56,
         "error reading half_time for tracer 1"},
        {"no evaporation keyword", line("non_evaporating ", ""), 56, ") is wrong?"},
        {"min_conc missing", line("min_conc = 0 ", ""), 56, "need a key word \"min_conc = xxxx\""},
        {"min_conc without number", line("min_conc = 0", "min_conc = zero"), 56, "error reading min_conc for tracer 1"},
        {"max_conc in a wrong unit", line("mg/l", "mg/m3"), 56,
         "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: mg/m3"},
        {"gwini without an equals sign after it", "1\nNa non_radioactive non_evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 "
                                                  "statcode = 3 gridcode = 4 path = out/ statext = .sta gridext = .grd gwini 2\n",
         56, "error reading gwini for tracer 1: no \"gwini =\" found!"},
        {"soilini without number", line("soilini = 1", "soilini = x"), 56, "error reading soilini for tracer 1!"},
        {"statcode key without blank", line("statcode = 3", "statcode= 3"), 56,
         "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
        {"gridcode not a number", line("gridcode = 4", "gridcode = four"), 56, "error reading gridcode for tracer 1!"},
        {"path missing", line("path = out/", "dir = out/"), 56, "need a key word \"path = xxxx\""},
        {"path longer than its field", line("out/", std::string(300, 'p')), 56, "error reading path for tracer 1!"},
        {"gridext without word", line(" gridext = .grd\n", " gridext =\n"), 56, "error reading gridext for tracer 1!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.section), c.code);
        EXPECT_TRUE(says(c.message)) << console.str();
        if (c.code != 0) {
            EXPECT_EQ(count, -5);  // left unset
            // A failure is reported through the error variable and not thrown, so the object still
            // exists here, and it must not keep an open control file.
            EXPECT_EQ(tracers->controlFile, nullptr);
        }
    }
}

TEST_F(Tracers, MissingFileAndSection) {
    release();
    // A file left over from another run would be opened and hide the error.
    std::remove("absent.txt");
    tracers = new tracer_ini_class(error, &diag, "absent.txt", count, table, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(error, 28);
    EXPECT_TRUE(says("error opening absent.txt"));
    writeTextFile("ctl.txt", "[other]\n1\n");
    // The pointer is about to be overwritten, so the first reader has to go now. The error
    // variable still holds 28 from it; the 17 below can only come from the second.
    release();
    tracers = new tracer_ini_class(error, &diag, "ctl.txt", count, table, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(error, 17);
}

}  // namespace
