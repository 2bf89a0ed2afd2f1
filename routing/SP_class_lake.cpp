// The lake side of a reservoir: its cells on the grids, the level/volume
// table built from their heights, and the volume gathered from and spread
// over the cells' ponding.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "routing/SP_class.h"

// Must run after the settings and the grids are bound and before the other lake methods: they walk
// the bounding box and read the table that are fixed here. Each failed check ends in fail, which
// does not return, so the 0 carries no error state.
int SP_class::writeLakeVolumeTable() {
    if (!isLake()) return 0;
    const LakeGrids& g = lake;
    // The box starts inside out so that the first matching cell sets all four bounds through min
    // and max.
    boxColFirst = g.ncols + 1, boxRowFirst = g.nrows + 1, boxColLast = 0, boxRowLast = 0;
    bool first = true;
    double H0 = 0;
    for (int r = 1; r <= g.nrows; r++) {
        for (int c = g.columns[r].first; c <= g.columns[r].last; c++) {
            if (g.lakeCodes[r][c] != code) continue;
            // Cells without a zone value would be counted apart from the
            // exchanges between the instances; a lake is all inside.
            if (g.zones[r][c] == g.nodata) {
                std::ostringstream m;
                m << "FATAL: lake " << code << ": the cell at row " << r << ", col " << c
                  << " has no value in the zone grid";
                fail(m.str(), ErrorCode::LakeCellHeights);
            }
            // Height of the lake's rim at this cell, with maxPonding turned from mm to m. Ground
            // at 400.2 m with 1800 mm and ground at 401.5 m with 500 mm both give 402.0 m. Each
            // cell is compared with the first one found, within 1 cm.
            const double H = g.dem[r][c] + g.maxPonding[r][c] * 0.001;
            if (first) H0 = H, first = false;
            if (std::fabs(H0 - H) > 0.01) {
                std::ostringstream m;
                m << "FATAL: \n============== ERROR ====================\n"
                  << "Error in initialization for lake " << code << "."
                  << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                  << "Value at row " << r << ", col " << c << " is " << g.dem[r][c] << "\n"
                  << "but first value of dhm for this lake was " << H0 << "\n"
                  << "\n\n=======================================\n";
                fail(m.str(), ErrorCode::LakeCellHeights);
            }
            const int zone = static_cast<int>(g.zones[r][c]);
            // The range tests stand before the lookup, so a zone code outside 0..maxZoneCode never
            // indexes zoneIndex.
            if (!g.zoneIndex || zone < 0 || zone > g.maxZoneCode ||
                g.zoneIndex[zone] != settings.subbasinPosition) {
                std::ostringstream m;
                m << "FATAL:  error in routing description or LAKE grid:\n"
                  << " Lake " << code << " must be located completely within subbasin "
                  << settings.subbasinCode << ".";
                fail(m.str(), ErrorCode::LakeSubbasin);
            }
            boxRowFirst = std::min(boxRowFirst, r), boxRowLast = std::max(boxRowLast, r);
            boxColFirst = std::min(boxColFirst, c), boxColLast = std::max(boxColLast, c);
        }
    }
    // Without any cell the box now names the single position behind the last row and column, which
    // is outside the grid. The tests of first below keep forEachLakeCell from reading there.
    if (boxColLast == 0) boxColLast = boxColFirst;
    if (boxRowLast == 0) boxRowLast = boxRowFirst;
    double hmax = 0, hmin = 9999;
    std::vector<double> heights;
    if (!first)
        forEachLakeCell([&](int r, int c) {
            // The top comes from the rim, the bottom from the bare ground; the table spans the
            // depth between them.
            hmax = std::max(hmax, g.dem[r][c] + g.maxPonding[r][c] * 0.001);
            hmin = std::min(hmin, g.dem[r][c]);
            heights.push_back(g.dem[r][c]);
        });
    if (!first) lakeTable = buildLakeVolumeTable(heights, hmax, hmin, g.cellsize * g.cellsize);
    // Without cells, or with no depth between the lowest ground and the
    // top, no level follows from a volume.
    if (first || !isUsableLakeTable(lakeTable)) {
        std::ostringstream m;
        m << "FATAL: lake " << code
          << (first ? ": no cell of the grid \"lake_codes\" carries its code"
                    : ": its cells hold no depth between the lowest ground and DEM + MAXPOND");
        fail(m.str(), ErrorCode::LakeCellHeights);
    }
    char name[64];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code);
    // A planted link under the fixed name must not redirect the write.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    // When fdopen fails, the descriptor still belongs to this method; after success fclose
    // releases it together with the stream.
    if (!f && fd >= 0) ::close(fd);
    bool ok = f != nullptr;
    if (ok) {
        std::ostringstream out;
        out << "waterlevel-volume-table lake " << code << "\n"
            << "Level[m a.s.l.]\tVolume[m^3]\n";
        for (std::size_t e = 0; e < lakeTable.level.size(); e++)
            out << lakeTable.level[e] << "\t" << lakeTable.volume[e] << "\n";
        const std::string text = out.str();
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first in the condition so that it runs even after a short write. Its
        // result counts because buffered data may fail to reach the disk only then.
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
        std::ostringstream m;
        m << "FATAL: error opening " << name
          << " for writing the waterlevel-volume-relation to disk.";
        fail(m.str(), ErrorCode::LakeTableFile);
    }
    // One slot more than there are tracers, so that tracer numbers 1..nTr index directly.
    previousState.assign(nTr + 1, 0.0);
    lakeVector.assign(nTr + 1, 0.0);
    return 0;
}

// Gives 0 for a plain reservoir and also for a lake whose table is not built yet, so 0 need not be
// a real level.
double SP_class::volumeToLevel(double V) const {
    return isLake() && lakeTable.level.size() >= 2 ? lakeVolumeToLevel(lakeTable, V) : 0.0;
}

double SP_class::levelToVolume(double W) const {
    return isLake() && lakeTable.level.size() >= 2 ? lakeLevelToVolume(lakeTable, W) : 0.0;
}

// Sums volume times concentration, then divides by the total volume. With 100 m cells, 50 mm at
// concentration 2 and 150 mm at 4 are 500 and 1500 m³, which gives (1000 + 6000) / 2000 = 3.5.
double SP_class::meanOverLakeCells(std::vector<double>& out) const {
    if (!isLake()) return 0.0;
    out.assign(nTr + 1, 0.0);
    const double area = lake.cellsize * lake.cellsize;
    int wet = 0;
    forEachLakeCell([&](int r, int c) {
        const double P = lake.ponding[r][c];
        // Written as a negation so that NaN is skipped along with zero and negative depths.
        if (!(P > 0)) return;
        const double v = area * P * 0.001;
        out[0] += v;
        for (int k = 1; k <= nTr; k++) out[k] += v * lake.tracers[k][r][c];
        wet++;
    });
    // A dry lake gets concentrations of 0 instead of a division by zero.
    for (int k = 1; k <= nTr; k++) out[k] = out[0] > 0 ? out[k] / out[0] : 0.0;
    return wet;
}

// Replaces the whole state, volume and concentrations, by what the cells hold now; waterLevel
// stays as it was.
void SP_class::sumLakeStorage() {
    if (!isLake()) return;
    std::vector<double> v;
    meanOverLakeCells(v);
    reservoirState = v;
}

// The reverse of sumLakeStorage. The volume comes from V, not from reservoirState[0], but the
// concentrations come from reservoirState, which must already hold nTr + 1 entries.
double SP_class::setLakeLevel(double V) {
    if (!isLake()) return 0.0;
    const double W = volumeToLevel(V);
    waterLevel = W;
    int wet = 0;
    forEachLakeCell([&](int r, int c) {
        const bool isWet = W > lake.dem[r][c];
        // At a level of 401.5 m, ground at 401.2 m gets 300 mm, while ground at exactly 401.5 m
        // stays dry and has its tracers cleared.
        lake.ponding[r][c] = isWet ? (W - lake.dem[r][c]) * 1000.0 : 0.0;
        for (int k = 1; k <= nTr; k++) lake.tracers[k][r][c] = isWet ? reservoirState[k] : 0.0;
        if (isWet) wet++;
    });
    return wet;
}
