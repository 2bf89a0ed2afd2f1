// The pieces of the program and the time loop that need no run: routing
// sub-steps, command words, notify files, exit statuses and arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/ProgramEntry.h"
#include "app/Zozezadu.h"
#include "base/DiagStream.h"

namespace {

std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string describe(const std::vector<RoutingSubStepTime>& list) {
    std::string s;
    for (const RoutingSubStepTime& t : list)
        s += std::to_string(t.minute) + "/" + std::to_string(t.hour) + " ";
    return s;
}

}  // namespace

TEST(RoutingSubSteps, ListsTheSubStepsOfAStep) {
    struct Case {
        int step, interval, shift, routingShift, year, month, day, hour, minute;
        std::string expected;  // minute/hour of each sub-step
    };
    std::string daily;
    for (int h = 1; h <= 24; h++) daily += "0/" + std::to_string(h) + " ";
    const Case cases[] = {
        // daily step, hourly routing, both shifts 0, hour 24: hours 1 to 24
        {1440, 60, 0, 0, 2001, 3, 1, 24, 0, daily},
        // hourly step, half-hourly routing: minutes not carried into hours
        {60, 30, 0, 0, 2001, 3, 1, 5, 0, "30/4 60/4 "},
        // the routing shift moves the hour back
        {120, 60, 0, 60, 2001, 3, 1, 6, 0, "0/4 0/5 "},
        // both shifts of an hour: the step ending at midnight is hour 24 of
        // its day, as the tables write it (not hour 0 of the same day)
        {60, 60, 60, 60, 2000, 7, 1, 24, 0, "0/24 "},
        {1440, 60, 60, 60, 2001, 3, 1, 24, 0, daily},
        // the data shift: the step starts at the data hour
        {120, 60, 120, 0, 2001, 3, 1, 6, 0, "0/7 0/8 "},
        // a step that starts on the previous day: the hours follow the
        // calendar time of each sub-step's start plus one interval
        {180, 60, 0, 0, 2001, 3, 1, 1, 0, "0/23 0/24 0/1 "},
        // 29 February does not exist: the calendar moves on to 1 March
        {60, 60, 0, 0, 2001, 2, 29, 10, 0, "0/10 "},
        // routing interval longer than the step: no sub-step
        {60, 120, 0, 0, 2001, 3, 1, 5, 0, ""},
        // never a division by a zero interval
        {60, 0, 0, 0, 2001, 3, 1, 5, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(listRoutingSubSteps(c.step, c.interval, c.shift, c.routingShift, c.year,
                                               c.month, c.day, c.hour, c.minute)),
                  c.expected)
            << c.step << " " << c.interval << " " << c.hour;
}

TEST(Semaphore, CommandWordOfTheFirstLine) {
    const std::pair<const char*, int> cases[] = {
        {"Command=Continue;", 0},
        {"Command=SaveAndContinue;", 3},  // not taken for "Continue"
        {"Command=Finish;", 1},
        {"Command=StopWithoutSaving;", 2},
        {"xx Command=Finish_now and more", 1},  // the word runs over letters, digits, '_'
        {"Command= Finish;", -1},               // the word is empty
        {"Command=Fin;ish", -1},
        {"command=Finish;", -1},
        {"nothing", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(semaphoreCommand(c.first), c.second) << c.first;
}

TEST(Semaphore, NotifyFileIsReplacedWhole) {
    std::ofstream("notify.txt") << "old content that is longer";
    ASSERT_TRUE(writeSemaphoreFile("notify.txt", "Command=Finish;"));
    EXPECT_EQ(readFile("notify.txt"), "Command=Finish;");  // no line end added

    mkdir("exchange", 0755);
    ASSERT_TRUE(writeSemaphoreFile("exchange/notify", "Command=Go;"));
    EXPECT_EQ(readFile("exchange/notify"), "Command=Go;");

    // A name planted under the old fixed temporary name is never written
    // through.
    std::ofstream("Quorv_ZNU_temporary_semaphore.file") << "keep";
    ASSERT_TRUE(writeSemaphoreFile("n2", "x"));
    EXPECT_EQ(readFile("Quorv_ZNU_temporary_semaphore.file"), "keep");

    // A directory that does not exist: reported, nothing left behind.
    EXPECT_FALSE(writeSemaphoreFile("missing/notify", "x"));
}

TEST(ProgramEntry, ExitStatusNeverZeroNorASignalForAFailure) {
    // 125 for every code whose low byte is 0 or would read as a signal
    // (129..255: 137 as SIGKILL, 143 as SIGTERM).
    const std::pair<int, int> cases[] = {{0, 0},     {2, 2},     {98, 98},   {99, 99},   {128, 128},
                                         {1061, 37}, {320, 64},  {1035, 11}, {256, 125}, {512, 125},
                                         {255, 125}, {137, 125}, {143, 125}, {129, 125}, {17, 17},
                                         {203, 125}, {1400, 120}};
    for (const auto& c : cases) EXPECT_EQ(exitStatusOf(c.first), c.second) << c.first;
}

TEST(ProgramEntry, DiagnosticsLevelOfTheOption) {
    const std::pair<const char*, int> cases[] = {{"FATAL", 0}, {"error", 1},  {"warning", 2},
                                                 {"Info", 3},  {"DEBUG", 4},  {"WARN", 4},
                                                 {"", 4},      {"warning ", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(DiagStream::levelFromName(toUpperCase(c.first)), c.second) << c.first;
    EXPECT_EQ(toUpperCase("a-z_ÄÖ1"), "A-Z_ÄÖ1");
}

TEST(ProgramEntry, ControlFilesAndOptions) {
    const std::pair<const char*, bool> cases[] = {
        {"run.txt", true},
        {"-mode:", false},
        {"-mode:run.txt", false},
        {"-diagfile:x.xml", false},
        {"-diaglevel:INFO", false},
        {"x-mode:y", true},  // a prefix counts only at the start
        {"my-dumpmode-run.txt", false},
        {"a-closeAfterDump", false},
        {"-repairAfterDump", false},
        {"-dumpmode:12", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isControlFileArgument(c.first), c.second) << c.first;
}
