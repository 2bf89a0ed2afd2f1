// netCDF grid files: what the writer puts on disk, how the reader finds,
// unpacks and orders a field, and the failures of both.
#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netcdf.h>
#include <netcdf>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/ncFileCache.h"
#include "base/ncGridWriter.h"
#include "base/netcdfInput.h"

using namespace netCDF;

namespace {

// Runs the netCDF grid writer and reader on real files in the working directory and compares the
// results with known numbers. The NetcdfFiles fixture gives each of its tests a fresh writer and
// cache that share one diagnostics object, and its helpers turn a thrown int into a return code.
// What reached the disk is also checked through ncdump's text, so the netCDF command line tools
// must be installed. ForeignFiles builds input with the netCDF C++ library instead, to cover other
// axis orders, row directions and packed values. Nothing deletes the files afterwards, so the
// tests use distinct file names.
constexpr int NROWS = 3;
// Differs from NROWS, so a field read with its axes swapped cannot match the expected one by
// chance.
constexpr int NCOLS = 4;

// Returns what the command prints to standard output. The exit status is dropped, and a command
// that cannot be started gives an empty string, so a missing tool shows up as a failed text
// search. A check that some text is absent therefore needs a neighbour that requires text to be
// present.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Column-major grid (column by column, top row first) with distinct values.
std::vector<double> grid(double base) {
    // With base 100, column index 1 and row index 1 fill v[1 * 3 + 1] = v[4] with 100 + 20 + 2 =
    // 122. The tens name the column and the ones the row, so a misplaced value tells where it came
    // from.
    std::vector<double> v(NROWS * NCOLS);
    for (int c = 0; c < NCOLS; ++c)
        for (int r = 0; r < NROWS; ++r) v[c * NROWS + r] = base + 10 * (c + 1) + (r + 1);
    return v;
}

// What one read returns. The starting sizes of -1 are impossible for a real grid, so a size the
// reader did not set stands out. After a failed read, values still holds what it held before the
// call.
struct Field {
    std::vector<double> values;
    int nrows = -1, ncols = -1, timeCount = -1;
    double x0 = -1, y0 = -1, cellsize = 0, fill = 0;
};

class NetcdfFiles : public ::testing::Test {
protected:
    // Reads name; returns the thrown code (0 on success).
    int read(const std::string& name, Field& f, int timeIndex = 0, int year = -1, int month = -1, int day = -1,
             int hour = -1, int minute = -1) {
        // Filled by the reader through the reference. The caller owns the array afterwards, so it
        // is copied into the Field and then released with delete[].
        double* values = nullptr;
        try {
            // The true selects the double array, which is why the float pointer next to it is
            // null. The defaults of read ask for time index 0 without a date.
            readNetcdfGrid(&cache, true, values, name.c_str(), nullptr, f.nrows, f.ncols, f.x0, f.y0, f.cellsize,
                           f.fill, f.timeCount, timeIndex, year, month, day, hour, minute);
        } catch (int code) {
            return code;
        }
        // The cast comes before the multiplication, so the cell count is computed in size_t and
        // not in int.
        f.values.assign(values, values + static_cast<std::size_t>(f.nrows) * f.ncols);
        delete[] values;
        return 0;
    }
    int write(const char* file, const char* var, const std::vector<double>& v, int year, int month, int day,
              int hour, int minute) {
        try {
            // Every grid written here has 3 by 4 cells, nodata -9999 and cell size 25. A year of
            // -1 marks an undated record; the tests also pass -1 as the year together with a real
            // month and day.
            writeNetcdfGrid(&writer, true, v.data(), nullptr, file, var, NROWS, NCOLS, -9999.0, 25.0, year, month,
                            day, hour, minute);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // The console copy of the entries (without their level prefixes).
    std::string messages() const { return console.str(); }
    // The diagnostics file, where each entry shows its level.
    static std::string diagnosticsFile() { return shell("cat netcdf_0.xml"); }

    // The order of these members matters. The diagnostics object takes the console stream, and
    // writer and cache take the address of the diagnostics object, so each must be declared after
    // what it uses. Destruction runs in reverse and keeps those targets alive until their users
    // are gone.
    std::ostringstream console;
    DiagStream diag{"netcdf.xml", 4, console};
    // The origin is the south-west corner. With cells of 25 the four columns lie at x 3500000 to
    // 3500075, and the three rows at y 5200050 down to 5200000.
    ncGridWriter writer{3500000.0, 5200000.0, 25.0, &diag};
    ncFileCache cache{0.0, 0.0, 1.0, &diag};
};

// Pins down three derived names per path. The file name gets ".nc" unless the path already
// contains it, even in the middle as in "data.ncx.asc". The variable name drops the directory, the
// extension, "-" and "_", and a trailing "_timeseries"; for an ".intern." path the last part is
// kept, so "dem.intern.sl" gives "demsl". The dotless name drops only the directory and the dots.
TEST(NetcdfNames, FileAndVariableNamesOfOutputPaths) {
    struct Case {
        const char* path;
        const char* file;
        const char* variable;
        const char* dotless;
    };
    const Case cases[] = {
        {"results\\evap-total.asc", "results\\evap-total.asc.nc", "evaptotal", "evap-totalasc"},
        {"out/rain_corr.asc", "out/rain_corr.asc.nc", "raincorr", "rain_corrasc"},
        {"out/rain_corr_timeseries", "out/rain_corr_timeseries.nc", "raincorr", "rain_corr_timeseries"},
        {"x_timeseries", "x_timeseries.nc", "x", "x_timeseries"},      // longer than ten: cut
        {"a_timeserie", "a_timeserie.nc", "atimeserie", "a_timeserie"},  // no "_timeseries"
        {"grid.nc", "grid.nc", "grid", "gridnc"},
        {"run.v2/data.ncx.asc", "run.v2/data.ncx.asc", "data", "datancxasc"},
        {"ab", "ab.nc", "ab", "ab"},
        // Slope and aspect derived from one elevation model, as written and
        // as the reader guesses from the file: apart, and the same both ways.
        {"out/dem.intern.sl", "out/dem.intern.sl.nc", "demsl", "deminternsl"},
        {"out/dem.intern.ex", "out/dem.intern.ex.nc", "demex", "deminternex"},
        {"out/dem.intern.sl.nc", "out/dem.intern.sl.nc", "demsl", "deminternslnc"},
        {"dem_in.asc.intern.sl", "dem_in.asc.intern.sl.nc", "deminsl", "dem_inascinternsl"},
        {"zones.intern.intern.w1", "zones.intern.intern.w1.nc", "zonesw1", "zonesinterninternw1"},
    };
    for (const Case& k : cases) {
        // One buffer serves all three calls, so each call must write a complete, terminated string
        // over the previous result.
        char out[2401];
        netcdfFileName(out, k.path);
        EXPECT_STREQ(out, k.file) << k.path;
        netcdfVariableName(out, k.path);
        EXPECT_STREQ(out, k.variable) << k.path;
        netcdfDotlessVariableName(out, k.path);
        EXPECT_STREQ(out, k.dotless) << k.path;
    }
}

// The time values follow the units text "+0100" on any machine.
TEST(NetcdfTime, MinutesAreTheSameInEveryTimeZone) {
    struct Case {
        int year, month, day, hour, minute;
        double minutes;
    };
    // The zero point is 01:00 at +0100. For 2005-03-07 00:00, 12849 days of 1440 minutes make
    // 18502560, less the 60 minutes by which the zero point lies after midnight: 18502500.
    const Case cases[] = {
        {1970, 1, 1, 1, 0, 0.0},
        {2005, 3, 7, 0, 0, 18502500.0},
        {2004, 2, 29, 12, 30, 17967570.0},
        {2005, 7, 1, 6, 0, 18669900.0},  // summer: no daylight saving shift
    };
    const char* saved = std::getenv("TZ");
    // The copy is needed because a later setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    for (const char* tz : {"UTC", "Etc/GMT-1", "America/New_York"}) {
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ. Without it, conversions could go on using the
        // previous zone and the loop would prove nothing.
        tzset();
        for (const Case& k : cases)
            EXPECT_EQ(netcdfTimeMinutes(k.year, k.month, k.day, k.hour, k.minute), k.minutes)
                << tz << " " << k.year << "-" << k.month << "-" << k.day << " " << k.hour;
    }
    // The environment belongs to the whole process, so the old zone is put back for the tests that
    // follow. A variable that was not set before is removed, because an empty TZ is not the same
    // as none.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Writes three six-hourly grids whose values differ by 100 per step, then fetches them by index in
// the name, by index argument and by date. A wrong step is thus visible in the values and not just
// in the return code.
TEST_F(NetcdfFiles, DatedSeriesReadsBackStepByStep) {
    const int dates[3][4] = {{2005, 3, 7, 0}, {2005, 3, 7, 6}, {2005, 3, 7, 12}};
    for (int s = 0; s < 3; ++s) ASSERT_EQ(write("rain.nc", "rain", grid(100.0 * s), dates[s][0], dates[s][1], dates[s][2], dates[s][3], 0), 0);

    for (int s = 0; s < 3; ++s) {
        Field f;
        ASSERT_EQ(read("rain.nc<rain>" + std::to_string(s), f), 0) << messages();
        EXPECT_EQ(f.values, grid(100.0 * s)) << "step " << s;
        EXPECT_EQ(f.nrows, NROWS);
        EXPECT_EQ(f.ncols, NCOLS);
        EXPECT_EQ(f.timeCount, 3);
        EXPECT_EQ(f.x0, 3500000.0);
        EXPECT_EQ(f.y0, 5200000.0);
        EXPECT_EQ(f.cellsize, 25.0);
        EXPECT_EQ(f.fill, -9999.0);
    }
    EXPECT_EQ(cache.files.size(), 1u);  // one open file for the whole series
    EXPECT_TRUE(cache.currentHasTime);

    // An hour of -1 stands for a read without a date, and the date cases pass index -1. In the
    // last case the 3 in the name counts although the index argument is 0: the series has steps 0
    // to 2, so the read must fail.
    struct Case {
        const char* what;
        std::string name;
        int index, hour;
        int step;  // expected step, -1: code 26
    };
    const Case cases[] = {
        {"suffix without index, no date", "rain.nc<rain>", 0, -1, 0},
        {"date of the second step", "rain.nc<rain>", -1, 6, 1},
        {"date of the third step, no suffix", "rain.nc", -1, 12, 2},
        {"index argument", "rain.nc", 2, -1, 2},
        {"date not in the file", "rain.nc<rain>", -1, 7, -1},
        {"index beyond the series", "rain.nc<rain>3", 0, -1, -1},
    };
    for (const Case& k : cases) {
        Field f;
        // Without an hour the year becomes -1 while month and day stay 3 and 7, so the year alone
        // must be enough to mark a request as undated.
        const int code = read(k.name, f, k.index, k.hour < 0 ? -1 : 2005, 3, 7, k.hour, 0);
        if (k.step >= 0) {
            EXPECT_EQ(code, 0) << k.what;
            EXPECT_EQ(f.values, grid(100.0 * k.step)) << k.what;
        } else {
            EXPECT_EQ(code, 26) << k.what;
        }
    }
    // The message must quote the name as the caller gave it, with the "<rain>" part. It comes from
    // the case that asks for 07:00, which lies between the stored steps.
    EXPECT_NE(messages().find("exception occured when reading from netCDF file rain.nc<rain>. Internal "
                              "message is: "),
              std::string::npos)
        << messages();
    // The variable named after the file is found without the hint.
    EXPECT_EQ(messages().find("netcdf input file names"), std::string::npos);
    // Step 1 was written as 06:00 at +0100, that is 18502860 minutes, which reads as 05:00 in UTC.
    EXPECT_EQ(cache.readNetcdfTime("rain.nc", 1), "2005-03-07 05:00:00");  // minutes since 00:00 UTC
}

// The owner's end closes what the reader left open. A file closed before
// (or a slot without a file) must not make the close fail, and a second call
// must find nothing left to do.
TEST_F(NetcdfFiles, CloseAllNetcdfFilesClosesEveryFileAndEmptiesTheCache) {
    ASSERT_EQ(write("first.nc", "first", grid(1.0), -1, -1, -1, -1, -1), 0);
    ASSERT_EQ(write("second.nc", "second", grid(2.0), -1, -1, -1, -1, -1), 0);
    ASSERT_EQ(write("third.nc", "third", grid(3.0), -1, -1, -1, -1, -1), 0);
    Field f;
    for (const char* name : {"first.nc<first>0", "second.nc<second>0", "third.nc<third>0"})
        ASSERT_EQ(read(name, f), 0) << name << ": " << messages();
    ASSERT_EQ(cache.files.size(), 3u);
    // The ids are noted while the file objects still exist, because the close empties the map.
    // Afterwards the C library itself is asked about each id, so the test does not rely on the
    // cache's own bookkeeping.
    std::vector<int> ids;
    for (const auto& entry : cache.files) ids.push_back(entry.second->getId());
    cache.files["third.nc"]->close();  // closed already: must not be closed again
    cache.files["empty slot"];         // no file behind the name

    ASSERT_NO_THROW(cache.closeAllNetcdfFiles());
    EXPECT_TRUE(cache.files.empty());
    EXPECT_EQ(cache.current, nullptr);
    int format = 0;
    // NC_EBADID is the library's answer for an id that belongs to no open file. Nothing is opened
    // between the close and this loop, so an old id cannot have been given to another file.
    for (int id : ids) EXPECT_EQ(nc_inq_format(id, &format), NC_EBADID) << "file id " << id << " still open";
    ASSERT_NO_THROW(cache.closeAllNetcdfFiles());
    EXPECT_TRUE(cache.files.empty());

    // The cache stays usable: a later read opens the file again.
    ASSERT_EQ(read("second.nc<second>0", f), 0) << messages();
    EXPECT_EQ(f.values, grid(2.0));
    EXPECT_EQ(cache.files.size(), 1u);
}

TEST_F(NetcdfFiles, HeaderShowsTheFileLayout) {
    // The writer receives plain pointers, so both vectors have to outlive the write. The two grids
    // are set first because the coordinate variables are expected in the file that this write
    // creates.
    std::vector<double> lat(NROWS * NCOLS, 47.25), lon(NROWS * NCOLS, 11.5);
    writer.setLatitudeGrid(lat.data());
    writer.setLongitudeGrid(lon.data());
    ASSERT_EQ(write("layout.nc", "evap", grid(0), 2005, 3, 7, 0, 0), 0);
    // With -s ncdump also lists the special attributes, such as _DeflateLevel and _Format, which
    // the list below checks; -h leaves out the data.
    const std::string h = shell("ncdump -hs layout.nc");
    // In this order: dimensions, then variables with their attributes.
    const char* expected[] = {
        "x = 4 ;",
        "y = 3 ;",
        "time = UNLIMITED ; // (1 currently)",
        "double x(x) ;",
        "x:standard_name = \"projection_x_coordinate\" ;",
        "x:long_name = \"x of the western edge of the column\" ;",
        "x:units = \"m\" ;",
        "x:axis = \"X\" ;",
        "x:missing_value = -9999. ;",
        "x:_FillValue = -9999. ;",
        "x:_DeflateLevel = 3 ;",
        "double y(y) ;",
        "y:standard_name = \"projection_y_coordinate\" ;",
        "y:long_name = \"y of the southern edge of the row\" ;",
        "y:units = \"m\" ;",
        "y:axis = \"Y\" ;",
        "y:missing_value = -9999. ;",
        "y:_FillValue = -9999. ;",
        "y:_DeflateLevel = 3 ;",
        "double time(time) ;",
        "time:standard_name = \"time\" ;",
        "time:long_name = \"time\" ;",
        "time:axis = \"T\" ;",
        "time:units = \"minutes since 1970-01-01 01:00:00.0 +0100\" ;",
        "time:calendar = \"standard\" ;",
        "double lat(x, y) ;",
        "lat:units = \"degrees north\" ;",
        "lat:_DeflateLevel = 3 ;",
        "double lon(x, y) ;",
        "lon:units = \"degrees east\" ;",
        "lon:_DeflateLevel = 3 ;",
        "double evap(time, x, y) ;",
        "evap:missing_value = -9999. ;",
        "evap:_FillValue = -9999. ;",
        "evap:default_cellsize = 25. ;",
        "evap:long_name = \"evap\" ;",
        "evap:_DeflateLevel = 3 ;",
        ":Conventions = \"CF-1.8\" ;",
        ":_Format = \"netCDF-4\" ;",
    };
    // Each search starts where the previous text was found, so the list checks the order as well
    // as the presence. The ASSERT stops at the first miss, which keeps npos from becoming the next
    // starting point.
    std::size_t at = 0;
    for (const char* line : expected) {
        const std::size_t found = h.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << h;
        at = found;
    }
    // Both checks want the text to be absent: the variables are compressed without the shuffle
    // filter, and the time axis is not compressed. The loop above has already shown that the
    // header is not empty.
    EXPECT_EQ(h.find("_Shuffle"), std::string::npos) << h;
    EXPECT_EQ(h.find("time:_DeflateLevel"), std::string::npos) << h;
    // Coordinates are the corner lines, the first y value the top row's.
    const std::string data = shell("ncdump -v x,y,time layout.nc");
    EXPECT_NE(data.find("x = 3500000, 3500025, 3500050, 3500075 ;"), std::string::npos) << data;
    EXPECT_NE(data.find("y = 5200050, 5200025, 5200000 ;"), std::string::npos) << data;
    EXPECT_NE(data.find("time = 18502500 ;"), std::string::npos) << data;
}

// A stack written level by level without date: the record axis "t" counts
// the levels; float variables carry the nodata as float.
TEST_F(NetcdfFiles, UndatedFloatLevelsGoToTheTAxis) {
    for (int level = 0; level <= 2; ++level) {
        std::vector<float> v(NROWS * NCOLS, static_cast<float>(level) + 0.5f);
        // The false selects the float array, so the double pointer is null. All five date parts
        // are -1, and each call for the same variable must append one more level.
        writeNetcdfGrid(&writer, false, nullptr, v.data(), "stack.nc", "soil", NROWS, NCOLS, -9999.0, 25.0, -1,
                        -1, -1, -1, -1);
    }
    const std::string h = shell("ncdump -h stack.nc");
    EXPECT_NE(h.find("t = UNLIMITED ; // (3 currently)"), std::string::npos) << h;
    EXPECT_NE(h.find("float soil(t, x, y) ;"), std::string::npos) << h;
    EXPECT_NE(h.find("soil:_FillValue = -9999.f ;"), std::string::npos) << h;
    // A level counter has no unit, unlike the dated axis, which carries the minutes text.
    EXPECT_EQ(h.find("t:units"), std::string::npos) << h;
    EXPECT_NE(shell("ncdump -v t stack.nc").find("t = 0, 1, 2 ;"), std::string::npos);
    Field f;
    ASSERT_EQ(read("stack.nc<soil>2", f), 0) << messages();
    // Level 2 was filled with 2 + 0.5, and the reader delivers doubles although the file stores
    // floats. The value 2.5 is exact in both types, so plain equality works.
    EXPECT_EQ(f.values, std::vector<double>(NROWS * NCOLS, 2.5));
    EXPECT_FALSE(cache.currentHasTime);
}

// A second variable in the same file continues at its own record and does
// not disturb the time values of the first.
TEST_F(NetcdfFiles, SecondVariableKeepsItsOwnRecords) {
    // Uses 7, 8 and 9 March for the first variable. The second one is written with 10 to 13 March,
    // so its first three records meet time values that exist already and must stay as they are.
    for (int s = 0; s < 3; ++s) ASSERT_EQ(write("pair.nc", "tmin", grid(100.0 * s), 2005, 3, 7 + s, 0, 0), 0);
    // Written later: its records 0..2 share the first variable's times; its
    // fourth record adds the time 2005-03-13.
    for (int s = 0; s < 4; ++s) ASSERT_EQ(write("pair.nc", "tmax", grid(1000.0 + 100.0 * s), 2005, 3, 10 + s, 0, 0), 0);
    const std::string t = shell("ncdump -v time pair.nc");
    // The first three values are 1440 minutes apart, one day each. The fourth is six days after
    // the first: 18502500 + 6 * 1440 = 18511140.
    EXPECT_NE(t.find("time = 18502500, 18503940, 18505380, 18511140 ;"), std::string::npos) << t;
    for (int s = 0; s < 4; ++s) {
        Field f;
        ASSERT_EQ(read("pair.nc<tmax>" + std::to_string(s), f), 0) << messages();
        EXPECT_EQ(f.values, grid(1000.0 + 100.0 * s)) << "tmax " << s;
        if (s < 3) {
            ASSERT_EQ(read("pair.nc<tmin>" + std::to_string(s), f), 0) << messages();
            EXPECT_EQ(f.values, grid(100.0 * s)) << "tmin " << s;
        }
    }
    Field f;
    // The record axis is shared, so the fourth record of the second variable gives the first one a
    // fourth record too. Reading it must succeed and deliver nodata, not an error.
    ASSERT_EQ(read("pair.nc<tmin>3", f), 0);
    EXPECT_EQ(f.values, std::vector<double>(NROWS * NCOLS, -9999.0));  // never written
    // Seven writes into one file leave one entry for the file and two for its variables.
    EXPECT_EQ(writer.createdFiles.size(), 1u);
    EXPECT_EQ(writer.variableNames.size(), 2u);
}

TEST_F(NetcdfFiles, WriterFailuresReportTheFileAndCode26) {
    struct Case {
        const char* what;
        const char* file;
        int year;  // -1: undated
    };
    ASSERT_EQ(write("dated.nc", "rain", grid(0), 2005, 3, 7, 0, 0), 0);
    ASSERT_EQ(write("undated.nc", "rain", grid(0), -1, -1, -1, -1, -1), 0);
    const Case cases[] = {
        {"undated record into a dated file", "dated.nc", -1},
        {"dated record into an undated file", "undated.nc", 2005},
        {"directory missing", "no/such/dir/out.nc", 2005},
    };
    for (const Case& k : cases) {
        // Emptied for each case, otherwise a message left by an earlier case could satisfy the
        // search.
        console.str("");
        // Month and day are real even in the undated case, so the year of -1 alone must select the
        // undated path.
        EXPECT_EQ(write(k.file, "rain", grid(0), k.year, 3, 7, 0, 0), 26) << k.what;
        EXPECT_NE(messages().find(std::string("error creating ") + k.file + " for writing in netCDF: "),
                  std::string::npos)
            << k.what << ": " << messages();
    }
    // A new variable with the wrong record axis fails as well.
    console.str("");
    EXPECT_EQ(write("dated.nc", "snow", grid(0), -1, -1, -1, -1, -1), 26);
    // The file written first is untouched by the refused writes.
    Field f;
    ASSERT_EQ(read("dated.nc<rain>0", f), 0);
    EXPECT_EQ(f.values, grid(0));
    EXPECT_EQ(f.timeCount, 1);
}

// Files made by other programs: the orientation of the rows and the storage
// order of the axes, packed values, guessed variables.
class ForeignFiles : public NetcdfFiles {
protected:
    // field(r, c): row 1 is the northern row.
    static double field(int r, int c) { return 10.0 * c + r; }
    // Lists the columns from west to east and each one from north to south, the order the reader
    // must return. The numbers equal those of grid(0): 11, 12, 13, 21 and so on.
    static std::vector<double> expectedColumns() {
        std::vector<double> v;
        for (int c = 1; c <= NCOLS; ++c)
            for (int r = 1; r <= NROWS; ++r) v.push_back(field(r, c));
        return v;
    }
    // A (time, y, x) or (time, x, y) file of two steps; step 1 holds field.
    static void make(const char* name, const char* var, bool yFirst, bool ascending, bool withCellsize,
                     NcFile::FileFormat format = NcFile::nc4) {
        // The file object closes the file when it goes out of scope, so the data is complete on
        // disk before a test reads it.
        NcFile file(name, NcFile::replace, format);
        // No length is given, which makes time the unlimited dimension. The classic formats
        // require it to be the first dimension of a variable, as it is in both orders below.
        const NcDim t = file.addDim("time");
        const NcDim x = file.addDim("x", NCOLS);
        const NcDim y = file.addDim("y", NROWS);
        NcVar xv = file.addVar("x", ncDouble, x);
        NcVar yv = file.addVar("y", ncDouble, y);
        NcVar tv = file.addVar("time", ncDouble, t);
        NcVar v = file.addVar(var, ncFloat, yFirst ? std::vector<NcDim>{t, y, x} : std::vector<NcDim>{t, x, y});
        if (withCellsize) v.putAtt("default_cellsize", ncDouble, 50.0);
        // The fraction .7 shows whether the reader truncates the origin: 1000.7 must become 1000,
        // where rounding would give 1001.
        std::vector<double> xs{1000.7, 1100.7, 1200.7, 1300.7};
        xv.putVar(xs.data());
        std::vector<double> ys(NROWS);
        // Ascending gives 500, 600, 700 and descending 700, 600, 500. The lowest row is therefore
        // 500 either way, while its index changes.
        for (int i = 0; i < NROWS; ++i) ys[i] = ascending ? 500.0 + 100 * i : 500.0 + 100 * (NROWS - 1 - i);
        yv.putVar(ys.data());
        for (std::size_t s = 0; s < 2; ++s) {
            const double tval = 60.0 * s;
            tv.putVar(std::vector<std::size_t>{s}, std::vector<std::size_t>{1}, &tval);
            std::vector<float> data(NROWS * NCOLS);
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c) {
                    // Row 1 is the northern one, so with ascending y it is stored last. For r = 1,
                    // c = 2 the row index is 2 and the value goes to 2 * 4 + 1 = 9 with y first,
                    // or to 1 * 3 + 2 = 5 with x first.
                    const int fileRow = ascending ? NROWS - r : r - 1;  // index along y
                    const std::size_t i = yFirst ? fileRow * NCOLS + (c - 1) : (c - 1) * NROWS + fileRow;
                    // Step 0 is filled with -1, so a read that ignores the time index cannot pass.
                    // The numbers are small integers, which a float holds exactly.
                    data[i] = static_cast<float>(s == 1 ? field(r, c) : -1.0);
                }
            v.putVar(std::vector<std::size_t>{s, 0, 0},
                     yFirst ? std::vector<std::size_t>{1, NROWS, NCOLS} : std::vector<std::size_t>{1, NCOLS, NROWS},
                     data.data());
        }
    }
};

TEST_F(ForeignFiles, EveryStorageOrderGivesColumnsFromNorthToSouth) {
    struct Case {
        const char* file;
        bool yFirst, ascending;
    };
    const Case cases[] = {
        {"tyx_up.nc", true, true},
        {"tyx_down.nc", true, false},
        {"txy_up.nc", false, true},
        {"txy_down.nc", false, false},
    };
    for (const Case& k : cases) {
        make(k.file, "tair", k.yFirst, k.ascending, false);
        Field f;
        ASSERT_EQ(read(std::string(k.file) + "<tair>1", f), 0) << k.file << messages();
        EXPECT_EQ(f.values, expectedColumns()) << k.file;
        EXPECT_EQ(f.x0, 1000.0) << k.file;  // truncated
        EXPECT_EQ(f.y0, 500.0) << k.file;   // the lowest row
        EXPECT_EQ(f.cellsize, 100.0) << k.file;
        // The check uses isnan because NaN compares unequal to everything, itself included.
        EXPECT_TRUE(std::isnan(f.fill)) << k.file;  // no fill value declared
    }
}

TEST_F(ForeignFiles, PackedValuesAreUnpackedAndFillValuesKept) {
    {
        // The inner block ends the life of the file object and so closes the file before the
        // reader opens it.
        NcFile file("packed.nc", NcFile::replace, NcFile::nc4);
        const NcDim t = file.addDim("time", 1);
        const NcDim y = file.addDim("y", 1);
        const NcDim x = file.addDim("x", 3);
        NcVar v = file.addVar("temp", ncShort, std::vector<NcDim>{t, y, x});
        v.putAtt("scale_factor", ncDouble, 0.1);
        v.putAtt("add_offset", ncDouble, 273.15);
        v.putAtt("_FillValue", ncShort, static_cast<short>(-32767));
        NcVar yv = file.addVar("y", ncDouble, y);
        const double y0 = 250.0;
        yv.putVar(&y0);
        const short data[3] = {100, -32767, 0};
        v.putVar(std::vector<std::size_t>{0, 0, 0}, std::vector<std::size_t>{1, 1, 3}, data);
    }
    Field f;
    ASSERT_EQ(read("packed.nc<temp>0", f), 0) << messages();
    ASSERT_EQ(f.values.size(), 3u);
    // Stored 100 becomes 100 * 0.1 + 273.15 = 283.15. The comparison allows for rounding because
    // 0.1 has no exact binary form.
    EXPECT_NEAR(f.values[0], 283.15, 1e-9);
    // The fill value must be recognised before unpacking. Scaled like the others it would become
    // -3003.55 and no longer match the reported fill.
    EXPECT_EQ(f.values[1], -32767.0);
    EXPECT_NEAR(f.values[2], 273.15, 1e-9);
    EXPECT_EQ(f.fill, -32767.0);
    EXPECT_EQ(f.cellsize, 10.0);  // one row, no default_cellsize
    EXPECT_EQ(f.y0, 250.0);
}

TEST_F(ForeignFiles, GuessedVariableIsTakenWithAHint) {
    // The name "guess" does not lead to the variable "tmp", so the reader has to pick it from the
    // file's contents. The time index comes from the argument, since the name carries none.
    make("guess.nc", "tmp", true, true, true);
    Field f;
    ASSERT_EQ(read("guess.nc", f, 1), 0) << messages();
    EXPECT_EQ(f.values, expectedColumns());
    EXPECT_EQ(f.cellsize, 50.0);  // default_cellsize wins over the y spacing
    EXPECT_NE(messages().find("netcdf input file names should be provided as filename<varname>timestep "
                              "(example: \"temperature.nc<tair>12\")."),
              std::string::npos)
        << messages();
    EXPECT_NE(diagnosticsFile().find("<line level=\"3\" description= \"netcdf input file names"), std::string::npos);
}

TEST_F(ForeignFiles, ReaderFailuresGiveTheirMessages) {
    make("tyx.nc", "tair", true, true, false);
    {
        NcFile file("flat.nc", NcFile::replace, NcFile::nc4);
        const NcDim y = file.addDim("y", NROWS);
        const NcDim x = file.addDim("x", NCOLS);
        NcVar v = file.addVar("flat", ncDouble, std::vector<NcDim>{y, x});
        std::vector<double> data(NROWS * NCOLS, 1.0);
        v.putVar(data.data());
    }
    struct Case {
        const char* name;
        int code;
        const char* message;
    };
    // The expected texts are searched as parts of the output. The last one stops after "Internal
    // message is: " because the netCDF library supplies the rest.
    const Case cases[] = {
        {"tyx.nc<prec>0", 26, "cannot find variable \"prec\" in file \"tyx.nc\" for reading from netCDF."},
        {"flat.nc<flat>1", 26,
         "exception occured when reading from netCDF file flat.nc<flat>1. Internal message is: variable \"flat\" has "
         "no third, time dimension: it holds one grid, so time index 1 cannot be read"},
        {"missing.nc<tair>0", 26, "exception occured when reading from netCDF file missing.nc<tair>0. Internal message is: "},
    };
    for (const Case& k : cases) {
        console.str("");
        Field f;
        EXPECT_EQ(read(k.name, f), k.code) << k.name;
        EXPECT_NE(messages().find(k.message), std::string::npos) << k.name << ": " << messages();
    }
    // The file collects the entries of all the cases, whereas the console text is emptied each
    // time. Quotes inside the description must be escaped as &quot; because the attribute itself
    // is quoted.
    EXPECT_NE(diagnosticsFile().find("<line level=\"0\" description= \"cannot find variable &quot;prec&quot;"),
              std::string::npos)
        << diagnosticsFile();
}

// A classic file cut short reads zeros where its values are missing, so its
// length is checked against its header; an intact one of every classic
// format, with its records, still reads. A field of two dimensions (as GIS
// tools write one) is one record for any date.
TEST_F(ForeignFiles, ClassicFilesAreCheckedAgainstTheirHeaderAndFlatFieldsAreOneRecord) {
    struct Format {
        // The order matters: the third file is made by converting the first. It starts out in the
        // classic format and is then overwritten by nccopy, and the grep on its first bytes
        // confirms the format number 5.
        const char* file;
        NcFile::FileFormat format;
    } formats[] = {{"cdf1.nc", NcFile::classic}, {"cdf2.nc", NcFile::classic64}, {"cdf5.nc", NcFile::classic}};
    for (const Format& k : formats) {
        make(k.file, "tair", true, false, false, k.format);
        // The 64-bit data format, which the object interface cannot make.
        if (std::string(k.file) == "cdf5.nc")
            ASSERT_EQ(std::system("nccopy -k cdf5 cdf1.nc cdf5.nc && head -c 4 cdf5.nc | od -c | grep -q 005"), 0);
        Field f;
        ASSERT_EQ(read(std::string(k.file) + "<tair>1", f), 0) << k.file << messages();
        EXPECT_EQ(f.values, expectedColumns()) << k.file;
    }
    for (const Format& k : formats) {
        // A copy under a new name is cut, because the cache may still hold the intact file open
        // under the old one.
        const std::string cut = std::string("cut_") + k.file;
        std::filesystem::copy_file(k.file, cut, std::filesystem::copy_options::overwrite_existing);
        // One record holds 8 bytes of time and 48 bytes of values, so 20 bytes fall within the
        // second record. The read below asks for step 0, whose data is complete, and must still be
        // refused.
        std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 20);
        console.str("");
        Field f;
        EXPECT_EQ(read(cut + "<tair>0", f), 26) << cut;
        EXPECT_NE(messages().find("exception occured when reading from netCDF file " + cut +
                                  "<tair>0. Internal message is: the file is truncated: it holds "),
                  std::string::npos)
            << cut << ": " << messages();
    }

    {
        NcFile file("band.nc", NcFile::replace, NcFile::classic);
        const NcDim y = file.addDim("y", NROWS);
        const NcDim x = file.addDim("x", NCOLS);
        NcVar v = file.addVar("Band1", ncFloat, std::vector<NcDim>{y, x});
        std::vector<float> data;
        for (int r = NROWS; r >= 1; --r)  // bottom-up, y ascending
            for (int c = 1; c <= NCOLS; ++c) data.push_back(static_cast<float>(field(r, c)));
        NcVar yv = file.addVar("y", ncDouble, y);
        std::vector<double> ys;
        for (int i = 0; i < NROWS; ++i) ys.push_back(550.0 + 100 * i);
        v.putVar(data.data());
        yv.putVar(ys.data());
    }
    // The bare name must find Band1 as well, although it does not match the file name.
    for (const char* name : {"band.nc<Band1>0", "band.nc"}) {
        Field f;
        ASSERT_EQ(read(name, f), 0) << name << messages();
        EXPECT_EQ(f.values, expectedColumns()) << name;
        EXPECT_EQ(f.y0, 550.0) << name;
    }
    Field dated;
    // With index -1 and a date, a file with a time axis would be searched for that date. Here
    // there is no axis to search, so the one grid is returned.
    ASSERT_EQ(read("band.nc<Band1>", dated, -1, 2005, 3, 7, 0, 0), 0) << messages();
    EXPECT_EQ(dated.values, expectedColumns());
}

TEST_F(ForeignFiles, ThousandOpenFilesAreTheLimit) {
    make("one.nc", "tair", true, true, false);
    // Indexing creates 999 entries without a file behind them. They count towards the limit, so
    // the test does not have to open that many files.
    for (int i = 0; i < ncFileCache::maxOpenFiles - 1; ++i) cache.files["held" + std::to_string(i)];
    Field f;
    ASSERT_EQ(read("one.nc<tair>1", f), 0) << messages();  // the 1000th file
    // The second file is really created, so the refusal can come from the limit but not from a
    // missing file.
    make("two.nc", "tair", true, true, false);
    EXPECT_EQ(read("two.nc<tair>1", f), 1100);
    EXPECT_NE(messages().find("more than 1000 different netCDF files can not be hold open at the same "
                              "time."),
              std::string::npos)
        << messages();
    EXPECT_EQ(read("one.nc<tair>1", f), 0);  // files already held still read
}

TEST_F(ForeignFiles, TimeTextRefusesValuesBefore1970) {
    {
        NcFile file("early.nc", NcFile::replace, NcFile::nc4);
        const NcDim t = file.addDim("time", 1);
        const NcDim y = file.addDim("y", 1);
        const NcDim x = file.addDim("x", 1);
        NcVar tv = file.addVar("time", ncDouble, t);
        // An hour before the start of 1970. The grid itself must still read; only turning the time
        // into text is refused.
        const double minutes = -60.0;
        tv.putVar(&minutes);
        NcVar v = file.addVar("v", ncDouble, std::vector<NcDim>{t, y, x});
        const double one = 1.0;
        v.putVar(&one);
    }
    Field f;
    ASSERT_EQ(read("early.nc<v>0", f), 0) << messages();
    // Stays 0 if nothing is thrown, and the comparison with 1101 then fails.
    int code = 0;
    try {
        cache.readNetcdfTime("early.nc", 0);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 1101);
    EXPECT_NE(messages().find("actual time value in netCDF is invalid (either before 1970-01-01 or after "
                              "3000-12-31)"),
              std::string::npos);
}

}  // namespace
