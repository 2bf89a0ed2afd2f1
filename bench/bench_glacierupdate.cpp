// One yearly update of dynamic glaciers on 1000 x 1000 cells of 100 m with
// glaciers on a tenth of the cells: 100 square glaciers of 32 x 32 cells,
// one per subbasin of 100 x 100 cells, half of them losing 2 m water
// equivalent in the year and half gaining 1 m; two firn levels and five
// elevation bands. Printed: the time of the start-up list, of the cell part
// (snow into firn and new glacier on every cell), of the extent update and
// of the mass-balance spread. The gathers and scatters between instances
// are not part of it.
// Run: build/bench/bench_glacierupdate
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "snow/GlacierExtents.h"
#include "snow/GlacierYearCell.h"

namespace {

constexpr int N = 1000;

struct Grid {
    std::vector<double> cells;
    std::vector<double*> rows;
    explicit Grid(double v) : cells(static_cast<size_t>(N + 1) * (N + 1), v), rows(N + 1) {
        for (int r = 0; r <= N; ++r) rows[r] = &cells[static_cast<size_t>(r) * (N + 1)];
    }
};

double seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main() {
    const double ND = -9999.0;
    Grid share(0.0), code(ND), shareOld(0.0), codeOld(ND), mb(0.0), oldMb(0.0), subbasin(0.0), elevation(0.0),
        firnSum(0.0), f0(0.0), f1(0.0), f2(0.0), total(0.0), solid(0.0), liquid(0.0);
    for (int r = 1; r <= N; ++r)
        for (int c = 1; c <= N; ++c) {
            const int br = (r - 1) / 100, bc = (c - 1) / 100;
            subbasin.rows[r][c] = br * 10 + bc + 1;
            elevation.rows[r][c] = 1500.0 + 2.0 * r + 0.5 * c;
            const int ir = (r - 1) % 100, ic = (c - 1) % 100;
            if (ir >= 34 && ir < 66 && ic >= 34 && ic < 66) {
                const int k = br * 10 + bc + 1;
                share.rows[r][c] = shareOld.rows[r][c] = ir == 34 || ic == 34 ? 0.6 : 1.0;
                code.rows[r][c] = codeOld.rows[r][c] = k;
                mb.rows[r][c] = k % 2 ? -2000.0 : 1000.0;
                if (ir >= 50) {
                    f1.rows[r][c] = f2.rows[r][c] = 150.0;
                    f0.rows[r][c] = firnSum.rows[r][c] = 300.0;
                }
            }
            total.rows[r][c] = solid.rows[r][c] = (c % 7 == 0) ? 1200.0 : 300.0;
        }
    std::vector<double**> levels = {f0.rows.data(), f1.rows.data(), f2.rows.data()};
    glacier::GlacierGrids g;
    g.nrows = g.ncols = N;
    g.cellSize = 100.0;
    g.share = share.rows.data();
    g.code = code.rows.data();
    g.shareOld = shareOld.rows.data();
    g.codeOld = codeOld.rows.data();
    g.massBalance = mb.rows.data();
    g.oldMassBalance = oldMb.rows.data();
    g.subbasin = subbasin.rows.data();
    g.elevation = elevation.rows.data();
    g.firn = levels.data();
    g.firnSum = firnSum.rows.data();
    g.firnLevels = 2;
    glacier::GlacierList list;
    list.settings.numElevBands = 5;

    auto t = std::chrono::steady_clock::now();
    std::string failure;
    if (!list.buildGlacierList(g, failure)) {
        std::printf("%s\n", failure.c_str());
        return 1;
    }
    const double build = seconds(t);
    double startArea = 0.0;
    for (const glacier::GlacierRecord& rec : list.glacierList) startArea += rec.area;

    t = std::chrono::steady_clock::now();
    double stack[3];
    for (int r = 1; r <= N; ++r)
        for (int c = 1; c <= N; ++c) {
            glacieryear::Cell cell;
            cell.share = share.rows[r][c];
            cell.code = code.rows[r][c];
            cell.total = total.rows[r][c];
            cell.solid = solid.rows[r][c];
            for (int l = 0; l < 3; ++l) stack[l] = levels[l][r][c];
            cell.firn = stack;
            cell.firnLevels = 2;
            cell.massBalance = mb.rows[r][c];
            glacieryear::turnSnowIntoGlacier(cell, 1000.0, 0.25);
            total.rows[r][c] = cell.total;
            solid.rows[r][c] = cell.solid;
            // The benchmark keeps the glacier grids as they are, so that
            // the update below sees the set-up's mass balance.
        }
    const double cellPart = seconds(t);

    t = std::chrono::steady_clock::now();
    list.updateGlacierExtents(g);
    const double update = seconds(t);

    t = std::chrono::steady_clock::now();
    list.redistributeGlacierMassBalance(g, -1);
    const double spread = seconds(t);

    double area = 0.0;
    for (const glacier::GlacierRecord& rec : list.glacierList) area += rec.area;
    int warnings = 0;
    for (const std::string& m : list.messages) warnings += m.rfind("WARNING", 0) == 0;
    std::printf("glaciers %zu, total area %.3f km2 (start %.3f), %d warnings\n", list.glacierList.size(), area,
                startArea, warnings);
    std::printf("start-up list      %8.3f s\n", build);
    std::printf("cell part          %8.3f s\n", cellPart);
    std::printf("extent update      %8.3f s\n", update);
    std::printf("mass-balance spread%8.3f s\n", spread);
    return 0;
}
