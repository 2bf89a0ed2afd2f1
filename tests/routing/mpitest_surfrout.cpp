// The surface routing distributed over the instances: a bad level stops
// every instance in the same way, and a bad section stops every instance's
// construction.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "routing/surfrout_fixture.h"
#include "support/mpi_watchdog.h"

namespace {

SurfaceCase valley(int method) {
    SurfaceCase sc;
    sc.nrows = 9;
    sc.ncols = 7;
    sc.method = method;
    sc.subSteps = 2;
    sc.distributed = true;
    sc.dem = [](int r, int c) { return 0.05 * std::abs(c - 4) + 0.03 * (9 - r); };
    sc.river = [](int, int c) { return c == 4; };
    return sc;
}

}  // namespace

// A NaN level in the last strip under method 6 with the dump switched on:
// its owner writes the dump file, and every instance leaves the sweep with
// 199 after the same sweep.
TEST(SurfaceRoutingDistributed, NaNLevelStopsEveryInstance) {
    MpiWatchdog watchdog("NaNLevelStopsEveryInstance");
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    SurfaceFixture f(diag, valley(6));
    surfaceroutingclass& m = f.start();
    m.setDumpOptions(true, true, false, 0);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const char* dumpName = "surfrout_dump_row_9_col_2_iteration_1_2001010103.dmp";
    if (f.own(9, 2)) std::remove(dumpName);
    int code = 0;
    try {
        f.step(m, 1, 3, [](int r, int c) { return r == 9 && c == 2 ? std::nan("") : 2.0; });
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 199);
    if (f.own(9, 2)) {
        std::ifstream dump(dumpName, std::ios::binary | std::ios::ate);
        EXPECT_TRUE(dump.good());
        EXPECT_EQ(dump.tellg(), std::streamoff(59 * sizeof(double)));
    }
    m.finishRun(false);
    MPI_Barrier(MPI_COMM_WORLD);
}

// Water handed in as NaN in the last strip (methods 1-5) stops every
// instance with the same code and message.
TEST(SurfaceRoutingDistributed, NaNInputStopsEveryInstance) {
    MpiWatchdog watchdog("NaNInputStopsEveryInstance");
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    SurfaceFixture f(diag, valley(1));
    surfaceroutingclass& m = f.start();
    int code = 0;
    try {
        f.step(m, 1, 3, [](int r, int c) { return r == 9 && c == 2 ? std::nan("") : 2.0; });
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 10);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) {  // the console shows instance 0's entries
        EXPECT_NE(console.str().find("surface routing at row 9, column 2: the water handed in"), std::string::npos)
            << console.str();
    }
    m.finishRun(false);
    MPI_Barrier(MPI_COMM_WORLD);
}

TEST(SurfaceRoutingDistributed, BadSectionStopsEveryInstance) {
    MpiWatchdog watchdog("BadSectionStopsEveryInstance");
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    SurfaceCase sc = valley(0);
    SurfaceFixture f(diag, sc);
    int code = 0;
    f.build(&code);
    EXPECT_EQ(code, 10);
    MPI_Barrier(MPI_COMM_WORLD);
}
