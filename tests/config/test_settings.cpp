// General settings sections and the model time.
#include <cstring>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace {

// The reference is bound to the harness's object, so h has to be declared before ini: members are
// initialised in that order.
struct GeneralSettings : ::testing::Test {
    ConfigHarness h{"ctl.txt"};
    defaultini& ini = *h.ini;

    // Writes the text as the control file and reads it into the fields of ini itself. The result
    // is the code of the stop, or 0 if the read went through.
    int read(const std::string& text) {
        writeTextFile("ctl.txt", text);
        // Emptied before each read, so a message found afterwards comes from this read and not
        // from an earlier case.
        h.console.str("");
        return thrownCode([&] {
            ini.readGeneralSettings("ctl.txt", ini.outputControl, ini.searchRadiusWarning,
                                    ini.thirdSwitch, ini.minutesToIntEnd, ini.minutesToIntEndRouting,
                                    ini.timeStepMinutes, ini.meteoCount, ini.meteoNames, ini.latitude,
                                    ini.longitude, ini.referenceMeridian, ini.timeShift,
                                    ini.outputListSize, ini.outputListCodes);
        });
    }
    // Puts the block in place of the whole [output_interval] section. The block ends with a
    // newline and the remainder starts with one, which leaves an empty line between them, and that
    // line ends the list of keys.
    static std::string withInterval(const std::string& block) {
        std::string rest = generalSections();
        return "[output_interval]\n" + block + rest.substr(rest.find("\n[output_list]"));
    }
};

TEST_F(GeneralSettings, ReadsEverySection) {
    ASSERT_EQ(read(generalSections()), 0) << h.text();
    EXPECT_EQ(ini.outputControl, 24);
    EXPECT_EQ(ini.minutesToIntEnd, 60.0);
    EXPECT_EQ(ini.latitude, 47.5);
    EXPECT_EQ(ini.longitude, 8.5);
    EXPECT_EQ(ini.referenceMeridian, 15.0);
    EXPECT_EQ(ini.timeShift, 1.0);
    // Stops the test on a wrong count, since the names are indexed next. They start at 1.
    ASSERT_EQ(ini.meteoCount, 2);
    EXPECT_STREQ(ini.meteoNames[1], "precipitation");
    EXPECT_STREQ(ini.meteoNames[2], "temperature");
    EXPECT_EQ(ini.outputListSize, 0);
    // A count of 0 leaves no code array, so readers of the codes have to look at the count first.
    EXPECT_EQ(ini.outputListCodes, nullptr);
    EXPECT_EQ(ini.controlFile, nullptr);  // closed again
}

// The first four values are read by position, the lines after them by key. In the first case the
// switch 5 becomes 1, the third switch 7 becomes 0 and the shift of -60 becomes 0. Keys may be
// indented, need no blanks around the equals sign, and a directory ends at the first blank: "in/
// more" gives "in/".
TEST_F(GeneralSettings, OutputIntervalValuesAndKeys) {
    struct Case {
        const char* what;
        const char* block;
        int warning, third;
        double shift, routingShift;
        // One timestep key fills both timeStepMinutes and timeIntervalMinutes. In the last case
        // the line names two keys and only WriteDoubleGrids takes effect, with the 1 after the
        // equals sign, so timestep stays 0.
        int timestep, ascii, dbl, netcdf;
        const char* inputDir;
        const char* outputDir;
    } cases[] = {
        {"normalised switches and shift", "24\n5\n7\n-60\n", 1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr},
        {"every key", "1\n0\n0\n0\n  WriteAsciiGrids = 1\n\tWriteNetcdfGrids=1\n"
                      "InitialStateDirectory = in/ more\nDefaultOutputDirectory = out/\n"
                      "MinutesToInvEndRouting = 30\ntimestep = 60\n",
         0, 0, 0, 30, 60, 1, 0, 1, "in/", "out/"},
        {"keys after an empty line are not read", "24\n0\n0\n0\nWriteDoubleGrids = 1\n\ntimestep = 60\n",
         0, 0, 0, 0, 0, 0, 1, 0, nullptr, nullptr},
        {"two keys on a line: the first in testing order", "24\n0\n0\n0\ntimestep = 1 WriteDoubleGrids\n",
         0, 0, 0, 0, 0, 0, 1, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A block sets only the keys it names, so these fields are cleared here. The routing shift
        // is not: the case after "every key" expects 0, so the reader itself has to drop the 30
        // read before.
        ini.writeAscii = ini.writeDouble = ini.writeNetcdf = 0;
        ini.timeStepMinutes = 0;
        ini.timeIntervalMinutes = 0;
        ASSERT_EQ(read(withInterval(c.block)), 0) << h.text();
        EXPECT_EQ(ini.searchRadiusWarning, c.warning);
        EXPECT_EQ(ini.thirdSwitch, c.third);
        EXPECT_EQ(ini.minutesToIntEnd, c.shift);
        EXPECT_EQ(ini.minutesToIntEndRouting, c.routingShift);
        EXPECT_EQ(ini.timeStepMinutes, c.timestep);
        EXPECT_EQ(ini.timeIntervalMinutes, c.timestep);
        EXPECT_EQ(ini.writeAscii, c.ascii);
        EXPECT_EQ(ini.writeDouble, c.dbl);
        EXPECT_EQ(ini.writeNetcdf, c.netcdf);
        // A null here means that the case says nothing about the directories, not that they must
        // be null.
        if (c.inputDir) {
            ASSERT_NE(ini.inputDir, nullptr);
            EXPECT_STREQ(ini.inputDir, c.inputDir);
            EXPECT_STREQ(ini.outputDir, c.outputDir);
        }
    }
    // A value after the first that cannot be read stops as the first does:
    // taken for 0 it shifted the values after it.
    const struct {
        const char* block;
        const char* said;
    } unreadable[] = {
        {"24\nword\n1\n90\n", "search radius warning in [output_interval]; not found!"},
        {"24\n0\nword\n90\n", "third switch in [output_interval]; not found!"},
        {"24\n0\n1\nsixty\n", "minutes to the end of the interval in [output_interval]; not found!"},
    };
    // The first value is good in each block, so the stop must name the value that failed and not
    // the start of the section.
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(read(withInterval(c.block)), 17);
        EXPECT_NE(h.text().find(c.said), std::string::npos) << h.text();
    }
}

TEST_F(GeneralSettings, OutputListCodes) {
    std::string text = generalSections();
    // The 16 characters replaced are the header, the count 0 and their two newlines. The first
    // code stands on the count's line and is read from there, while the text after 15 is skipped.
    text.replace(text.find("[output_list]\n0\n"), 16, "[output_list]\n3 12\n15  second\n40\n");
    ASSERT_EQ(read(text), 0) << h.text();
    ASSERT_EQ(ini.outputListSize, 3);
    // The codes start at index 1; element 0 holds 0, so the array is one longer than the count.
    EXPECT_EQ(ini.outputListCodes[0], 0);
    EXPECT_EQ(ini.outputListCodes[1], 12);
    EXPECT_EQ(ini.outputListCodes[2], 15);
    EXPECT_EQ(ini.outputListCodes[3], 40);
}

TEST_F(GeneralSettings, BadInputStops) {
    // The text to replace must occur in the general sections: if it did not, replace would throw
    // out_of_range while the table of cases is being built.
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = generalSections();
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        // Codes that do not rise stop with 97, equal neighbours such as 12 and 12 included; the
        // other cases stop with 17.
        int code;
        const char* message;
    } cases[] = {
        {"section missing", replaced("[coordinates]", "[coordinate]"), 17,
         "error in control file, [coordinates]; (EOF)not found!"},
        {"output control unreadable", replaced("24       output", "every   output"), 17,
         "error in control file, output control; not found! (control file \"ctl.txt\", line 2)"},
        {"output control 0", replaced("24       output", "0   output"), 17, "must not be 0"},
        {"output-list codes not rising", replaced("[output_list]\n0\n", "[output_list]\n2\n12\n12\n"),
         97, "order of subbasin codes in output_list!"},
        {"output-list count followed by text", replaced("[output_list]\n0\n", "[output_list]\n2 codes\n12\n13\n"),
         17, "error in control file, codes in output-list; not found!"},
        {"fewer output-list codes than counted",
         replaced("[output_list]\n0\n", "[output_list]\n2000000000\n1\n"), 17,
         "codes in output-list; defaults: the section ends before this value (found [coordinates])!"},
        {"coordinate missing", replaced("8.5      longitude", "east"), 17,
         "error in control file, geographic longitude; not found! (control file \"ctl.txt\", line 11)"},
        {"meteo count unreadable", replaced("[meteo_data_count]\n2", "[meteo_data_count]\ntwo"), 17,
         "number of meteorological variables; not found! (control file \"ctl.txt\", line 15)"},
        {"meteo count negative", replaced("[meteo_data_count]\n2", "[meteo_data_count]\n-1"), 17,
         "number of meteorological variables; defaults: -1 is out of range (0 ... 1000: a count)!"},
        {"meteo count beyond its range", replaced("[meteo_data_count]\n2", "[meteo_data_count]\n2000000000"),
         17, "number of meteorological variables; defaults: 2e+09 is out of range (0 ... 1000: a count)!"},
        {"fewer names than counted", replaced("[meteo_data_count]\n2", "[meteo_data_count]\n3"),
         17, "name of a meteorological variable in [meteo_names]"},
        {"name longer than its field", replaced("precipitation", std::string(201, 'p')), 17,
         "at most 200 characters"},
        // Every number whole, of its kind.
        {"output control glued to text", replaced("24       output", "24h      output"), 17,
         "output control; defaults: value \"24h\" is not a number!"},
        {"third switch 0.5", replaced("24       output control\n", "24       output control\n0\n0.5\n"), 17,
         "third switch in [output_interval]; defaults: value \"0.5\" is not an integer!"},
        {"longitude glued to text", replaced("8.5      longitude", "8.5E     longitude"), 17,
         "geographic longitude; defaults: value \"8.5E\" is not a number!"},
        {"an unreadable key value", replaced("24       output control\n", "24       output control\n0\n0\n0\ntimestep = soon\n"),
         17, "[output_interval] timestep: value \"soon\" is not a number!"},
        {"a key value 1e3", replaced("24       output control\n", "24       output control\n0\n0\n0\nWriteAsciiGrids = 1e3\n"),
         17, "[output_interval] WriteAsciiGrids: value \"1e3\" is not an integer!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), c.code);
        EXPECT_NE(h.text().find(c.message), std::string::npos) << h.text();
        // A stopped read may leave the control file open, so it is closed here before the next
        // case rewrites and reopens it.
        if (ini.controlFile) std::fclose(ini.controlFile);
        ini.controlFile = nullptr;
    }
    std::remove("ctl.txt");
    EXPECT_EQ(thrownCode([&] {
                  // Called directly, because read() would first write the file that has to be
                  // absent.
                  ini.readGeneralSettings("absent.txt", ini.outputControl, ini.searchRadiusWarning,
                                          ini.thirdSwitch, ini.minutesToIntEnd,
                                          ini.minutesToIntEndRouting, ini.timeStepMinutes,
                                          ini.meteoCount, ini.meteoNames, ini.latitude, ini.longitude,
                                          ini.referenceMeridian, ini.timeShift, ini.outputListSize,
                                          ini.outputListCodes);
              }),
              28);
    EXPECT_NE(h.text().find("Error opening absent.txt"), std::string::npos);
}

TEST_F(GeneralSettings, NoMeteorologicalVariables) {
    std::string text = generalSections();
    // Only the count is changed; the names stay in the file and must be left unread, with no array
    // for them.
    text.replace(text.find("[meteo_data_count]\n2"), 20, "[meteo_data_count]\n0");
    ASSERT_EQ(read(text), 0);
    EXPECT_EQ(ini.meteoCount, 0);
    EXPECT_EQ(ini.meteoNames, nullptr);
}

struct ModelTime : ::testing::Test {
    ConfigHarness h{"ctl.txt"};
    defaultini& ini = *h.ini;

    // Unlike the general settings, readModelTime takes no file name and reads from the open
    // control file, so that is opened here first. The time step selects the form: these tests use
    // 0 for the values by position and 60 for the keys.
    int read(const std::string& section, int timeStep) {
        writeTextFile("ctl.txt", section);
        if (ini.controlFile) std::fclose(ini.controlFile);
        h.open("ctl.txt");
        ini.timeStepMinutes = timeStep;
        // Both dates start blank, so a value that a read fails to set cannot be hidden by the
        // previous case.
        ini.startDate = ModelDate();
        ini.endDate = ModelDate();
        h.console.str("");
        return thrownCode([&] { ini.readModelTime(); });
    }
    // The last read leaves its control file open; the pointer is cleared so that nothing closes it
    // twice.
    void TearDown() override {
        if (ini.controlFile) std::fclose(ini.controlFile);
        ini.controlFile = nullptr;
    }
};

std::string legacy(int sh, int sd, int sm, int sy, int eh, int ed, int em, int ey) {
    return "[model_time]\n" + std::to_string(sh) + " start hour\n" + std::to_string(sd) + "\n" +
           std::to_string(sm) + "\n" + std::to_string(sy) + "\n" + std::to_string(eh) + "\n" +
           std::to_string(ed) + "\n" + std::to_string(em) + "\n" + std::to_string(ey) + "\n";
}

// Reading pulls values into range without a stop: year 95 becomes 1995 while 1000 stays, month 13
// becomes 12 and 0 becomes 1, day -3 becomes 1, and a day past the month's end becomes its last.
// Hours are left as they are, even 25.
TEST_F(ModelTime, LegacyFormIsNormalisedOnTheCivilCalendar) {
    struct Case {
        const char* what;
        std::string section;
        ModelDate start, end;  // minute, hour, day, month, year
        // The length of February after the read follows the end year. With a start on 29 February
        // 2004 and an end in 2005 the start keeps its 29, yet the stored length is 28. The year
        // 1900 is divisible by 100 but not by 400, so it is no leap year.
        int february;
    } cases[] = {
        {"two-digit years", legacy(0, 1, 1, 95, 24, 31, 12, 1000), {0, 0, 1, 1, 1995}, {0, 24, 31, 12, 1000}, 28},
        {"months out of range", legacy(1, 5, 13, 2001, 2, 5, 0, 2001), {0, 1, 5, 12, 2001}, {0, 2, 5, 1, 2001}, 28},
        {"end 31 February of a leap year", legacy(0, 1, 1, 2000, 0, 31, 2, 2000), {0, 0, 1, 1, 2000}, {0, 0, 29, 2, 2000}, 29},
        {"end 29 February 1900", legacy(0, 1, 1, 1900, 0, 29, 2, 1900), {0, 0, 1, 1, 1900}, {0, 0, 28, 2, 1900}, 28},
        {"start 29 February 2004, end year 2005", legacy(0, 29, 2, 2004, 0, 1, 3, 2005), {0, 0, 29, 2, 2004}, {0, 0, 1, 3, 2005}, 28},
        {"start 30 February 2001, days below 1", legacy(0, 30, 2, 2001, 25, -3, 4, 2001), {0, 0, 28, 2, 2001}, {0, 25, 1, 4, 2001}, 28},
        {"end 31 April", legacy(0, 1, 1, 2001, 0, 31, 4, 2001), {0, 0, 1, 1, 2001}, {0, 0, 30, 4, 2001}, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(read(c.section, 0), 0) << h.text();
        // Start and end are paired with their expected dates, so one loop compares both.
        const ModelDate* got[2] = {&ini.startDate, &ini.endDate};
        const ModelDate* want[2] = {&c.start, &c.end};
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(got[k]->minute, want[k]->minute);
            EXPECT_EQ(got[k]->hour, want[k]->hour);
            EXPECT_EQ(got[k]->day, want[k]->day);
            EXPECT_EQ(got[k]->month, want[k]->month);
            EXPECT_EQ(got[k]->year, want[k]->year);
        }
        EXPECT_EQ(ini.monthLength[2], c.february);
    }
}

const char* kKeys =
    "[model_time]\n"
    "startminute = 15\n"
    "  starthour = 6\n"
    "startday = 2\n"
    "startmonth = 3\n"
    "startyear = 2010\n"
    "endminute = 45\n"
    "\tendhour = 23\n"
    "endday = 31\n"
    "endmonth = 2\n"
    "endyear = 2012\n"
    "\n";

// Reading alone would turn month 13 into 12 and day -1 into 1 and go on. checkModelTime judges the
// values as they were written, so the same input that reads with code 0 stops there with 17.
TEST_F(ModelTime, StartUpStopsOnDatesThatNormalisationWouldInvent) {
    std::string keys = kKeys;
    struct Case {
        const char* what;
        std::string section;
        int timeStep;
        int code;  // of the start-up's check; 0: accepted
        const char* message;
        // Only the form by position refuses 1e308 while reading. The key form reads it with code 0
        // and leaves the refusal to the check.
        int readCode = 0;  // a value the control-file reader refuses already
    } cases[] = {
        {"a plain run", legacy(0, 1, 1, 2000, 24, 31, 12, 2000), 0, 0, ""},
        {"end day -1", legacy(0, 1, 1, 2000, 24, -1, 12, 2000), 0, 17,
         "[model_time]: the value -1 (and day in ) lies outside 1..31"},
        {"end day 1e308", "[model_time]\n0\n1\n1\n2000\n24\n1e308 end day\n12\n2000\n", 0, 17,
         "value \"1e308\" is not an integer!", 17},
        {"month 13", legacy(0, 1, 13, 2000, 24, 1, 12, 2000), 0, 17, "the value 13 (starting month in ) lies outside 1..12"},
        {"end hour 25", legacy(0, 1, 1, 2000, 25, 1, 12, 2000), 0, 17, "the value 25 (end hour in ) lies outside 0..24"},
        {"key form, end day 1e308", keys.replace(keys.find("endday = 31"), 11, "endday = 1e308"), 60, 17,
         "the value \"1e308\" (endday) is not a whole number"},
        {"end before start", legacy(0, 2, 1, 2000, 24, 1, 1, 2000), 0, 17,
         "the end of the run (2000-1-1 hour 24) lies before its start (2000-1-2 hour 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int readCode = read(c.section, c.timeStep);
        ASSERT_EQ(readCode, c.readCode) << h.text();
        // The check needs a completed read, so it is skipped when the reader has already stopped.
        if (readCode == 0) { EXPECT_EQ(thrownCode([&] { ini.checkModelTime(); }), c.code); }
        EXPECT_NE(h.text().find(c.message), std::string::npos) << h.text();
    }
}

// The stop names the line to mend: the value out of its range, or the end
// value that puts the end before the start (the first one that differs from
// the start's: a wrong year is no reason to name the day's line).
TEST_F(ModelTime, StopNamesTheLineOfTheValueToMend) {
    // Applies the edits one after the other, each to the first place where its text occurs. That
    // text has to be in kKeys, or replace throws.
    auto keys = [](std::initializer_list<std::pair<const char*, const char*>> edits) {
        std::string text = kKeys;
        for (const auto& edit : edits) text.replace(text.find(edit.first), std::strlen(edit.first), edit.second);
        return text;
    };
    struct Case {
        const char* what;
        std::string section;
        int timeStep;
        int line;  // of ctl.txt, whose line 1 is "[model_time]"
        const char* message;
    } cases[] = {
        {"end month -1000", legacy(1, 1, 1, 2000, 24, 3, -1000, 2000), 0, 8,
         "the value -1000 (end month in ) lies outside 1..12"},
        {"end year too early", legacy(1, 1, 1, 2000, 24, 3, 1, 60), 0, 9,
         "the end of the run (1960-1-3 hour 24) lies before its start (2000-1-1 hour 1)"},
        {"end day too early", legacy(0, 2, 1, 2000, 24, 1, 1, 2000), 0, 7, "lies before its start"},
        {"end hour too early", legacy(5, 1, 1, 2000, 3, 1, 1, 2000), 0, 6, "lies before its start"},
        {"key form, end hour 99", keys({{"endhour = 23", "endhour = 99"}}), 60, 8,
         "the value 99 (endhour) lies outside 0..24"},
        {"key form, end year too early", keys({{"endyear = 2012", "endyear = 2009"}}), 60, 11,
         "lies before its start"},
        {"key form, end month too early", keys({{"endyear = 2012", "endyear = 2010"}, {"endmonth = 2", "endmonth = 1"}}),
         60, 10, "lies before its start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The read has to succeed even for month -1000, which it pulls into range; the stop and
        // its line come from the check that follows.
        ASSERT_EQ(read(c.section, c.timeStep), 0) << h.text();
        EXPECT_EQ(thrownCode([&] { ini.checkModelTime(); }), 17);
        const std::string note = "(control file \"ctl.txt\", line " + std::to_string(c.line) + ")";
        EXPECT_NE(h.text().find(std::string(c.message)), std::string::npos) << h.text();
        EXPECT_NE(h.text().find(note), std::string::npos) << h.text();
    }
}

TEST_F(ModelTime, KeyFormWithMinutes) {
    // This also covers the indented keys: starthour stands behind two blanks and endhour behind a
    // tab.
    ASSERT_EQ(read(kKeys, 60), 0) << h.text();
    EXPECT_EQ(ini.startDate.minute, 15);
    EXPECT_EQ(ini.startDate.hour, 6);
    EXPECT_EQ(ini.startDate.day, 2);
    EXPECT_EQ(ini.startDate.month, 3);
    EXPECT_EQ(ini.startDate.year, 2010);
    EXPECT_EQ(ini.endDate.minute, 45);
    EXPECT_EQ(ini.endDate.hour, 23);
    EXPECT_EQ(ini.endDate.day, 29);  // 2012 is a leap year
    EXPECT_EQ(ini.endDate.month, 2);
    EXPECT_EQ(ini.endDate.year, 2012);
}

TEST_F(ModelTime, KeyFormReadsUpToTheFirstEmptyLine) {
    std::string keys = kKeys;
    // The endyear key is moved behind another section's header. It is still found, because the
    // header does not end the reading; only the empty line after it does.
    std::string withoutEndYear = keys.substr(0, keys.find("endyear")) + "[next_section]\nendyear = 2011\n\n";
    ASSERT_EQ(read(withoutEndYear, 60), 0) << h.text();
    EXPECT_EQ(ini.endDate.year, 2011);
}

// The form by position stops with 17, as does a missing section. The key form goes on to the end
// of its lines and then stops with 1301 if a value is still lacking, whether the key was absent or
// its value was a word.
TEST_F(ModelTime, Failures) {
    std::string keys = kKeys;
    struct Case {
        const char* what;
        // The header and its newline are 13 characters, so substr(13) gives the keys alone, here
        // placed behind an empty line where they are no longer read. Cutting the last two
        // characters removes both newlines, so endyear runs into the end of the file and does not
        // count as read.
        std::string section;
        int timeStep;
        int code;
        const char* message;
    } cases[] = {
        {"section missing", "[model_tim]\n", 0, 17, "[model_time]; (EOF)not found!"},
        {"key form: empty line right after the header", "[model_time]\n\n" + keys.substr(13), 60, 1301,
         "one or more values of start and end time couldn't be read in section [model_time]"},
        {"key form: a word for a number", keys.substr(0, keys.find("startyear")) + "startyear = soon\n" +
                                              keys.substr(keys.find("endminute")),
         60, 1301, "startyear = $startyear\n"},
        {"key form: last key on the line that meets the end of the file",
         keys.substr(0, keys.size() - 2), 60, 1301, "(or, of course, by using the actual values"},
        {"legacy form: end year missing", "[model_time]\n0\n1\n1\n2000\n24\n31\n12\n", 0, 17,
         "error in control file, end year in ; defaultsnot found!"},
        {"legacy form: month given as a word", "[model_time]\n0\n1\nMay\n2000\n24\n31\n12\n2000\n", 0, 17,
         "error in control file, starting month in ; defaultsnot found!"},
        {"legacy form: year beyond the integer range",
         "[model_time]\n0\n1\n1\n2000\n24\n31\n12\n99999999999\n", 0, 17, "end year in ; defaults"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.section, c.timeStep), c.code);
        EXPECT_NE(h.text().find(c.message), std::string::npos) << h.text();
    }
}

}  // namespace
