// Runs the surface routing on a small valley for a few steps and writes, on
// instance 0, every step's total runoff per subbasin and the final grids of
// the whole raster as exact hexadecimal doubles into "surfrout_result.txt",
// so that runs on other instance and thread counts can be compared byte by
// byte. A tracer travels with the water: its total-runoff concentration
// and the final pond and delivered concentrations are written too.
// Argument: the flow-path method (1 to 6).
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/MPIDistribution.h"
#include "routing/surfrout_fixture.h"

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int method = argc > 1 ? std::atoi(argv[1]) : 1;
    int status = 0;
    try {
        std::ostringstream console;
        DiagStream diag("diag.xml", 4, console);
        SurfaceCase sc;
        sc.nrows = 9;
        sc.ncols = 7;
        sc.method = method;
        sc.subSteps = 6;
        sc.minStep = "10";
        sc.maxStep = "300";
        sc.maxErrorVelocity = "1e-10";
        sc.distributed = size > 1;
        sc.dem = [](int r, int c) {
            return 0.05 * std::abs(c - 4) + 0.03 * (9 - r) + 0.004 * ((r * 7 + c * 3) % 5);
        };
        sc.zone = [](int r, int c) { return r == 1 && c == 1 ? NODATA : (r <= 4 ? 1.0 : 2.0); };
        sc.river = [](int, int c) { return c == 4; };
        sc.flowTime = [](int r, int) { return 1.0 + (r <= 4 ? (4 - r) / 2 : (9 - r) / 2); };
        sc.tracers = 1;
        SurfaceFixture f(diag, sc);
        // The rain's concentration differs from cell to cell, so that what
        // the river cells deliver depends on where the water came from.
        f.rainConcentration = [](int, int r, int c) { return 1.0 + 0.25 * ((r * 3 + c) % 4); };
        surfaceroutingclass& m = f.start(60.0, 30.0);
        double** inter = f.grid("interflow");
        double** interC = f.grid("_CONC_QI_1_");
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 7; ++c) {
                inter[r][c] = 0.5 + 0.1 * (c % 3);
                interC[r][c] = 0.2 * r;
            }
        f.baseflowRows[0] = {0.0, 0.2, 0.3};
        std::ostringstream out;
        for (int s = 0; s < 6; ++s) {
            f.step(m, 2, s, [s](int r, int c) { return s < 3 ? 3.0 + (r + c) % 3 : 0.0; });
            for (int j = 1; j <= f.zoneCount; ++j) {
                char line[64];
                std::snprintf(line, sizeof line, "Qg %d %d %a %a\n", s, j, m.Qg[0][j], m.Qg[1][j]);
                out << line;
            }
        }
        auto dump = [&](const char* what, int index, double** local) {
            double** whole = sc.distributed ? MPIGatherGridCopy(&m, index, local) : local;
            if (rank == 0)
                for (int r = 1; r <= 9; ++r)
                    for (int c = 1; c <= 7; ++c) {
                        char line[96];
                        const double v = sc.zone(r, c) == NODATA ? NODATA : whole[r][c];
                        std::snprintf(line, sizeof line, "%s %d %d %a\n", what, r, c, v);
                        out << line;
                    }
            if (sc.distributed && rank == 0) m.freeMatrix(whole, 1, 9, 1, 7, 9);
        };
        dump("pond", 0, f.grid("SurfStorSiltingUp"));
        dump("head", m.headIndex, m.head);
        dump("flux", m.fluxIndex, m.fluxGrid);
        dump("velocity", m.velocityIndex, m.velocityGrid);
        dump("pondConcentration", m.siltingUpConcIndex[1], m.siltingUpConc[1]);
        dump("delivered", 0, f.grid("_CONC_QD_1_"));
        if (rank == 0) {
            FILE* file = std::fopen("surfrout_result.txt", "w");
            if (!file) throw 18;
            std::fputs(out.str().c_str(), file);
            std::fclose(file);
        }
        m.finishRun(false);
    } catch (int code) {
        std::fprintf(stderr, "stopped with code %d\n", code);
        status = code;
    }
    MPI_Finalize();
    return status;
}
