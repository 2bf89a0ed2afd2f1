// Writing and reading a 2000 x 2000 ASCII grid, beside gdal_translate
// converting the same file (when it is installed). Run in a scratch
// directory: bench_asciigrid [size]
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"

namespace {
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
// Size in units of 1e6 bytes. A failing stat gives 0.0, so an absent file shows up as 0.0 MB in
// the printout and does not stop the run.
double megabytes(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? st.st_size / 1e6 : 0.0;
}
}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    {
        DiagStream diag("bench_diag.xml", 2);
        modelobject obj(&diag, "none", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        std::strcpy(obj.moduleName, "bench");
        GridGeometry& g = obj.geometry;
        // A single instance holds the whole raster, so its rows run from 1 to n and match the
        // bounds of the matrices below.
        g.ncols = g.nrows = n;
        g.rowFrom = 1;
        g.rowTo = n;
        g.xllcorner = 3500000;
        g.yllcorner = 5500000;
        g.cellsize = 100;
        g.nodata = -9999;
        double** grid = obj.allocMatrix(1, n, 1, n, n);
        // One cell in 17 is missing, along the anti-diagonals: in row 1 these are columns 16, 33,
        // 50 and so on. The others vary smoothly between -100 and 100.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                grid[r][c] = (r + c) % 17 == 0 ? -9999 : 100.0 * std::sin(r * 0.01) * std::cos(c * 0.013);

        auto t0 = std::chrono::steady_clock::now();
        obj.writeGridWithDate("bench_grid.asc", grid, true, false, false, -1, -1, -1, -1, -1);
        double tw = seconds(t0);
        double mb = megabytes("bench_grid.asc");

        // Passed by address so that readGrid can set it; it is freed below with the same bounds as
        // grid.
        double** back = nullptr;
        t0 = std::chrono::steady_clock::now();
        obj.readGrid("bench_grid.asc", &back, 0, 1, 0, 0, 0, 0, 0, 0, 0);
        double tr = seconds(t0);

        std::printf("grid %d x %d, %.1f MB\n", n, n, mb);
        std::printf("write: %.3f s, %.1f MB/s\n", tw, mb / tw);
        std::printf("read:  %.3f s, %.1f MB/s\n", tr, mb / tr);
        // The shell's command -v exits with 0 when the tool is found, so the comparison is skipped
        // without it.
        if (std::system("command -v gdal_translate > /dev/null 2>&1") == 0) {
            t0 = std::chrono::steady_clock::now();
            int rc = std::system("gdal_translate -q -of AAIGrid bench_grid.asc bench_gdal.asc > /dev/null 2>&1");
            double tg = seconds(t0);
            // The time covers reading and writing, so compare it with the sum of the two times
            // above.
            if (rc == 0)
                std::printf("gdal_translate AAIGrid -> AAIGrid (read + write): %.3f s, %.1f MB/s of input\n", tg,
                            mb / tg);
        }
        obj.freeMatrix(grid, 1, n, 1, n, n);
        obj.freeMatrix(back, 1, n, 1, n, n);
        obj.releaseAll();
    }
    // The inner block has closed, so obj and diag are destroyed before MPI shuts down.
    MPI_Finalize();
    return 0;
}
