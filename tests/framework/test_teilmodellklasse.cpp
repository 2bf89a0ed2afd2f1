// Sub-model base: the section header, the progress line, the interval of
// another module, the floating-point report and the run settings it keeps.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/submodel_fixture.h"

namespace {

// Returns the line with its newline, so expected texts must end in \n as well. At the end of the
// file it returns "(EOF)", which makes a failed comparison readable.
std::string nextLine(FILE* f) {
    char line[256] = "";
    if (!std::fgets(line, sizeof line, f)) return "(EOF)";
    return line;
}

// Builds one module per row from the row's control text. A row with code 0 must construct and then
// match active, interval and fileOpen; the other rows must throw exactly the given integer.
TEST(SubmodelHeader, SectionHeaderCases) {
    struct Case {
        const char* what;
        const char* control;  // null: no control file at all
        const char* section;
        bool required;
        double shiftMinutes;
        // In these rows 17 stands for a section, value or range the control file gets wrong or
        // lacks, 28 for a file that cannot be opened, and 63 for an interval shorter than the
        // shift, such as 59 against 60 minutes.
        int code;  // 0: constructed
        // This and the next two fields are compared only when the module was constructed. In rows
        // with a nonzero code they have no effect.
        int active;
        int interval;
        bool fileOpen;
        const char* message;  // console text that must appear
    };
    const Case cases[] = {
        {"active module keeps its file at the next line",
         "x\n[snow_model] header\n1 flow\n60 interval\nnext line\n", "snow_model", true, 0, 0, 1, 60,
         true, "initializing module snow_model"},
        {"flow control 0 switches the module off", "[snow_model]\n0\n1440\n", "snow_model", true, 0,
         0, 0, 1440, false, ""},
        {"optional section missing", "[snow_model]\n1\n60\n", "special_output", false, 0, 0, 0, 0,
         false, "the optional section [special_output] is not in the control file; special_output is off"},
        {"required section missing", "[snow_model]\n1\n60\n", "interception_model", true, 0, 17, 0,
         0, false, "error in control file, [interception_model]; (EOF)not found!"},
        {"interval equal to the shift", "[snow_model]\n1\n60\n", "snow_model", true, 60, 0, 1, 60,
         true, ""},
        {"interval shorter than the shift", "[snow_model]\n1\n59\n", "snow_model", true, 60, 63, 1,
         59, false,
         "the time step 59 minutes as given in the section for the module snow_model \n (control file "
         "\"control.txt\", line 3)\nis shorter than the parameter min_to_int_end with 60 minutes\nfrom the "
         "[program_output]-section"},
        {"routing may be shorter than the shift", "[routing_model]\n1\n59\n", "routing_model", true,
         60, 0, 1, 59, true, ""},
        {"unreadable flow control", "[snow_model]\nabc\n60\n", "snow_model", true, 0, 17, 0, 0,
         false, "error in control file, flow control parameter for ; snow_modelnot found!"},
        {"missing interval", "[snow_model]\n1\n", "snow_model", true, 0, 17, 1, 0, false,
         "error in control file, time interval for ; snow_modelnot found!"},
        {"negative flow control", "[snow_model]\n-1\n60\n", "snow_model", true, 0, 17, 0, 0, false,
         "flow control parameter for [snow_model] is -1; allowed are 0 (module off) to 3"},
        {"flow control beyond the integers", "[snow_model]\n99999999999\n60\n", "snow_model", true, 0,
         17, 0, 0, false,
         "error in control file \"control.txt\", line 2, flow control parameter for ; snow_model: value "
         "\"99999999999\" does not fit an integer!"},
        {"interval not a number", "[snow_model]\n1\nnan\n", "snow_model", true, 0, 17, 0, 0, false,
         // The control-file reader refuses a value that is not finite first.
         "error in control file \"control.txt\", line 3, time interval for ; snow_model: value \"nan\" is not a "
         "number!"},
        {"interval of an active module 0", "[snow_model]\n1\n0\n", "snow_model", true, 0, 17, 0, 0,
         false, "time interval for [snow_model] is 0;"},
        {"no control file", nullptr, "snow_model", true, 0, 28, 0, 0, false,
         "error opening missing.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubmodelRun run;
        // No row writes missing.txt, so the row without control text reaches the open error with
        // code 28.
        const char* file = c.control ? "control.txt" : "missing.txt";
        if (c.control) SubmodelRun::writeControlFile(c.control);
        SubmodelContext ctx = run.context(file);
        ctx.minToIntEnd = c.shiftMinutes;
        // Stays null when the constructor throws, because the assignment below then never happens.
        // The memory of the failed new is given back by the language.
        TestModule* module = nullptr;
        int code = 0;
        try {
            // With false as the last argument an active module leaves its control file open for
            // further reading, while a module switched off has already closed it; the fileOpen
            // column checks both.
            module = new TestModule(ctx, c.section, c.required, false);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        // Taken before the null check, since the error texts matter most in the rows where no
        // module exists.
        const std::string console = run.takeConsole();
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
        if (!module) continue;
        EXPECT_EQ(module->isActive(), c.active);
        EXPECT_EQ(module->getTimeInterval(), c.interval);
        EXPECT_EQ(module->controlFile != nullptr, c.fileOpen);
        // Here the test has to close the file itself, as the module has handed over an open one.
        if (c.fileOpen) {
            // The row is picked by the words "next line" in its title, so a new title must keep
            // them. Reading "next line" proves that the constructor consumed the header, the flow
            // control and the interval and nothing more.
            if (std::string(c.what).find("next line") != std::string::npos) {
                EXPECT_EQ(nextLine(module->controlFile), "next line\n");
            }
            std::fclose(module->controlFile);
            // Cleared so that releaseAll and the destructor do not meet a handle that is already
            // closed.
            module->controlFile = nullptr;
        }
        module->releaseAll();
        delete module;
    }
}

// Checks what the constructor copies or derives from the context, with a 30 minute interval and an
// equal shift, which is the shortest interval still accepted for this module.
TEST(SubmodelHeader, StoresTheRunSettings) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n1\n30\n");
    // Element 0 is a slot for the number of entries. The constructor writes outputListCount into
    // the caller's array, so the 0 becomes 2 while 3 and 7 are the entries.
    int outputList[] = {0, 3, 7};
    SubmodelContext ctx = run.context();
    ctx.outputListCount = 2;
    ctx.outputList = outputList;
    ctx.minToIntEnd = 30;
    ctx.subStepCount = 4;
    ctx.routingOnly = true;
    TestModule module(ctx, "snow_model", true);
    EXPECT_EQ(outputList[0], 2);
    // 1440 minutes a day divided by the interval of 30 gives 48 steps.
    EXPECT_EQ(module.stepsPerDay, 48.0);
    EXPECT_EQ(module.timeIntervalMinutes, 30);
    // The shift is given in minutes and kept in hours: 30 / 60 = 0.5.
    EXPECT_EQ(module.hoursToIntEnd, 0.5);
    EXPECT_EQ(module.getSubStepCount(), 4);
    // The count from the context is only a starting value and can be replaced later.
    module.setSubStepCount(2);
    EXPECT_EQ(module.getSubStepCount(), 2);
    EXPECT_TRUE(module.routingOnly);
    // A minute index in which each month counts 31 days: 44640 = 31 * 1440 and 535680 = 12 *
    // 44640. It orders dates but is not an elapsed time. Here it stands for 31 December 2001, hour
    // 24.
    EXPECT_EQ(module.endIndex, 2001LL * 535680 + 12 * 44640 + 31 * 1440 + 24 * 60);
    // The module works on the run's own zone array, not on a copy, so the run has to outlive it.
    EXPECT_EQ(module.zoneGrid, run.zoneGrid.data());
    EXPECT_EQ(module.relCellArea, nullptr);
    module.releaseAll();
}

// The control file named here does not exist, which costs code 28 in the header cases.
// Construction succeeds all the same, so without a zone index the file is not even opened and the
// module stays inactive.
TEST(SubmodelHeader, WithoutZoneIndexNoSectionIsRead) {
    SubmodelRun run;
    SubmodelContext ctx = run.context("missing.txt");
    ctx.zoneIndex = nullptr;
    ctx.subStepCount = 3;
    TestModule module(ctx, "snow_model", true);
    EXPECT_EQ(module.isActive(), 0);
    // Settings that do not depend on the control file are still taken from the context.
    EXPECT_EQ(module.getSubStepCount(), 3);
    EXPECT_EQ(module.gridTable, nullptr);
    module.releaseAll();
}

// The lookup walks the grid table from the front and ends at the first entry without data. Grids
// therefore have to be registered without gaps, or those behind the gap are not found.
TEST(SubmodelHeader, RelativeCellAreaIsFoundUpToTheFirstEmptyEntry) {
    struct Case {
        const char* what;
        bool gapBefore;
        bool found;
    };
    const Case cases[] = {{"registered next to the zone grid", false, true},
                          {"behind an entry without data", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubmodelRun run;
        TestGrid weights(3, 2, 0.5);
        // Entry 1 belongs to the zone grid, so 2 is the next one.
        int index = 2;
        // Puts an entry with null data at 2 and moves the weights to 3, where the lookup no longer
        // gets.
        if (c.gapBefore) run.registrar.registerGrid(index++, "x.asc", nullptr, nullptr, 1, "empty", 0, 1, 3);
        run.registrar.registerGrid(index, "rca.asc", weights.data(), nullptr, 1, "RelCellArea", 0, 1, 3);
        SubmodelRun::writeControlFile("[snow_model]\n1\n60\n");
        TestModule module(run.context(), "snow_model", true);
        // Compares addresses: the module uses the registered array itself.
        EXPECT_EQ(module.relCellArea, c.found ? weights.data() : nullptr);
        module.releaseAll();
    }
}

// A line is due when hour plus shift is a multiple of the report interval: 12 + 12 = 24 is due for
// a 24-hour report, 12 + 0 is not. Steps below an hour print hour:minute and must also fall on the
// due time. The label is right-aligned in 20 columns and replaces the module name.
TEST(SubmodelProgress, LineIsWrittenWhenDue) {
    struct Case {
        const char* what;
        int reportInterval;
        double interval;
        double shiftHours;
        int hour, minute;
        const char* label;
        const char* extra;
        const char* expected;  // empty: nothing written
    };
    const Case cases[] = {
        {"T = 1 writes every step", 1, 1440, 0, 12, 0, nullptr, nullptr,
         "          snow_model 5.3.2001 12. h (time of meteo data)\n"},
        {"daily at hour 24", 24, 1440, 0, 24, 0, nullptr, nullptr,
         "          snow_model 5.3.2001 24. h (time of meteo data)\n"},
        {"daily at hour 12 is not due", 24, 1440, 0, 12, 0, nullptr, nullptr, ""},
        {"the shift moves the hour", 24, 60, 12, 12, 0, "rain", " extra",
         "                rain 5.3.2001 12. h (time of meteo data) extra\n"},
        {"sub-hourly at the end of the day", 24, 30, 0, 24, 0, nullptr, nullptr,
         "          snow_model 5.3.2001 24:0 h (time of meteo data)\n"},
        {"sub-hourly at midnight hour 0 is not due", 24, 30, 0, 0, 0, nullptr, nullptr, ""},
        {"sub-hourly within the day", 24, 30, 0, 12, 30, nullptr, nullptr, ""},
        {"sub-hourly with 3-hourly report", 3, 15, 0, 3, 0, nullptr, nullptr,
         "          snow_model 5.3.2001 3:0 h (time of meteo data)\n"},
        {"report interval 0 never divides", 0, 1440, 0, 24, 0, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubmodelRun run;
        SubmodelRun::writeControlFile("[snow_model]\n1\n1440\n");
        TestModule module(run.context(), "snow_model", true);
        // These three fields overwrite what the constructor derived, so one control file serves
        // all rows.
        module.reportIntervalHours = c.reportInterval;
        module.timeInterval = c.interval;
        module.hoursToIntEnd = c.shiftHours;
        // Drops the constructor's messages, because the comparison below is for the whole console
        // text.
        run.takeConsole();
        // The time arguments run from small to large: minute, hour, day, month, year.
        module.setTimeAndReport(c.minute, c.hour, 5, 3, 2001, c.label, c.extra);
        const std::string console = run.takeConsole();
        if (c.expected[0] == '\0')
            EXPECT_EQ(console, "");
        else
            EXPECT_EQ(console, std::string(c.expected) + "(mpi-rank  0) ");
        // The date is stored whether or not a line was due.
        EXPECT_EQ(module.currentDate.hour, c.hour);
        EXPECT_EQ(module.currentDate.day, 5);
        module.releaseAll();
    }
}

// Two reasons for silence that differ in the date: an inactive module returns without storing it,
// while a call from within a parallel region stores it and only leaves out the line.
TEST(SubmodelProgress, InactiveModulesAndThreadsWriteNothing) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n0\n1440\n[rain_model]\n1\n1440\n");
    TestModule inactive(run.context(), "snow_model", true);
    TestModule active(run.context(), "rain_model", true);
    // With a report every hour the line would be due at hour 24, so its absence comes from the
    // parallel region alone.
    active.reportIntervalHours = 1;
    run.takeConsole();
    inactive.setTimeAndReport(0, 24, 5, 3, 2001, nullptr, nullptr);
    EXPECT_EQ(inactive.currentDate.day, 0);
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        // One thread of the team makes the call, so the date is written once and without a race.
        active.setTimeAndReport(0, 24, 6, 3, 2001, nullptr, nullptr);
    }
    EXPECT_EQ(active.currentDate.day, 6);
    EXPECT_EQ(run.takeConsole(), "");
    inactive.releaseAll();
    active.releaseAll();
}

// Looking up another module's interval must not move the position in the module's own open control
// file, and it reads the file anew on each request.
TEST(SubmodelHeader, IntervalOfAnotherModule) {
    SubmodelRun run;
    SubmodelRun::writeControlFile(
        "[unsatzon_model]\n1\n60\nown line\n[routing_model]\n1\n60\n[snow_model]\n1\n15\n");
    TestModule module(run.context(), "unsatzon_model", true, false);
    // Called while the module still reads its own section.
    EXPECT_EQ(module.getModuleTimeInterval("routing_model"), 60);
    EXPECT_EQ(module.getModuleTimeInterval("snow_model"), 15);
    // The two lookups went to sections further down, yet the own file still stands behind the own
    // interval.
    EXPECT_EQ(nextLine(module.controlFile), "own line\n");
    std::fclose(module.controlFile);
    module.controlFile = nullptr;
    int code = 0;
    try {
        // A section that is not in the file gives the same code 17 as a missing required section.
        module.getModuleTimeInterval("groundwater_flow");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 17);
    // The module's own interval needs no file.
    std::remove("control.txt");
    EXPECT_EQ(module.getModuleTimeInterval(""), 60);
    // Asked for itself, the module answers from the stored interval, even with the file gone.
    EXPECT_EQ(module.getModuleTimeInterval("unsatzon_model"), 60);
    code = 0;
    try {
        // This name was answered with 60 above. Now it fails with 28, so earlier answers are not
        // kept.
        module.getModuleTimeInterval("routing_model");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 28);
    module.releaseAll();
}

// The flag goes 1, 2, 0: the first call after a fault writes the entry and sets 2, the second
// writes nothing and sets 0, ready for the next fault.
TEST(SubmodelHeader, FloatingPointFaultIsReportedOnce) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n1\n60\n");
    TestModule module(run.context(), "snow_model", true);
    run.takeConsole();
    module.floatingPointErrorFlag = 1;  // as the signal handler sets it
    module.reportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
    EXPECT_EQ(module.floatingPointErrorFlag, 2);
    module.reportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
    EXPECT_EQ(module.floatingPointErrorFlag, 0);
    EXPECT_EQ(run.takeConsole(),
              "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 a4: 3.5 a5: 4.5 \n(mpi-rank  0) ");
    module.releaseAll();
}

// The cell loops report from many threads at once: one caught fault still
// gives one entry, and the calls after it re-arm the flag.
TEST(SubmodelHeader, FloatingPointFaultIsReportedOnceAcrossThreads) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n1\n60\n");
    TestModule module(run.context(), "snow_model", true);
    run.takeConsole();
    // Later rounds depend on the round before: a flag not back at 0 or a second entry would show
    // up here.
    for (int fault = 1; fault <= 3; ++fault) {
        module.floatingPointErrorFlag = 1;
#pragma omp parallel for num_threads(4) schedule(static, 1)
        // Single iterations are dealt out in turn to the threads, so calls overlap from the start.
        // Which i gets reported is open.
        for (int i = 0; i < 4000; ++i) module.reportFloatingPointError(i, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
        const std::string console = run.takeConsole();
        int entries = 0;
        // Counts the entries by their opening words instead of comparing the text, since the
        // reported index varies from run to run.
        for (std::size_t at = console.find("fpe in i1: "); at != std::string::npos;
             at = console.find("fpe in i1: ", at + 1))
            ++entries;
        EXPECT_EQ(entries, 1) << "fault " << fault << ":\n" << console;
        EXPECT_EQ(module.floatingPointErrorFlag, 0) << "fault " << fault;
    }
    module.releaseAll();
}

}  // namespace
