// The spatial frame of a run as the staged start-up builds it on 1, 2 and 3
// instances from the fixture grids (12 x 10 cells, zones 3, 7 and 12, two
// river links): every cell and every link has one owner, the halo lists
// carry exactly the neighbour cells, the zone table means the same on every
// instance, and the code grids hold table positions.
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/MPIDistribution.h"
#include "config_fixture.h"
#include "support/mpi_watchdog.h"

namespace {

constexpr double ND = -9999.0;
constexpr int NROWS = 10;
constexpr int NCOLS = 12;
constexpr int DATA_CELLS = 87;

int worldRank() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

int worldSize() {
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}

// An ASCII grid read without the model's readers: values[row][column],
// both 1-based; empty when the file does not open.
std::vector<std::vector<double>> readAscii(const std::string& name, int& ncols, int& nrows) {
    std::ifstream in(name);
    std::vector<std::vector<double>> values;
    if (!in) return values;
    std::string key;
    double header[6] = {0, 0, 0, 0, 0, 0};
    for (double& h : header) in >> key >> h;
    ncols = static_cast<int>(header[0]);
    nrows = static_cast<int>(header[1]);
    values.assign(static_cast<size_t>(nrows + 1), std::vector<double>(static_cast<size_t>(ncols + 1), ND));
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) in >> values[r][c];
    return values;
}

std::vector<std::vector<double>> fixtureGrid(const char* name) {
    int nc = 0, nr = 0;
    return readAscii(fixtureDir() + name, nc, nr);
}

const char* LANDUSE_LINE =
    " 0.2 80 81 82 83 84 85 86 87 88 89 90 91 110 140 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.2 0.3 0.4 "
    "0.5 1.7 3.45\n";
const char* SOIL_LINE = " 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2 900 0.1\n";
const char* IRRIGATION_LINE = " 2 2 40 60 starting from 05 01 with 10 mm 3 times every 7 days\n";

// Land uses 5, 8; soils 2, 1 (swapped against their positions); irrigation
// types 6, 4; river links in use (fourth value of [unsatzon_model] is 2);
// the albedo the land-use parameter grids need, made from its default.
// The grids are named relative to the initial-state directory; "river_links"
// comes last, after standard grids that hold no data at the decomposition.
std::string frameControlFile() {
    return generalSections("WriteAsciiGrids = 1\nInitialStateDirectory = " + fixtureDir() +
                           "\nDefaultOutputDirectory = out/\n") +
           legacyModelTime() +
           "[landuse_table]\n2\n"
           "5 field" + LANDUSE_LINE + "8 meadow" + LANDUSE_LINE +
           "[soil_table]\n2\n"
           "2 clay" + SOIL_LINE + "1 sand" + SOIL_LINE +
           "[irrigation]\n1\n"
           "[irrigation_table]\n2\n"
           "6 orchard" + IRRIGATION_LINE + "4 vines" + IRRIGATION_LINE +
           "[radiation_correction]\n1\n"
           "[unsatzon_model]\n1\n1\n1\n2\n"
           "[zone_grid]\nzones.asc\n"
           "[elevation_model]\nelevation.asc\n"
           "[standard_grids]\n5\n"
           "landuse.asc landuse 0 writecode = 8 outname = landuse_start\n"
           "soil.asc soil_types 0\n"
           "irrigation.asc irrigation_codes 0\n"
           "made_albedo albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n"
           "river_links.asc river_links 0\n"
           "[variable_grids]\n1\n"
           "never_read.asc snow_start 0 0.5\n0\n0\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Instance 0 writes the control file, the speed file (equal speeds, so the
// strips do not depend on timing) and the output directory.
void prepare(const std::string& name, const std::string& text) {
    // Nobody may still be reading the files of a previous test.
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank() == 0) {
        writeTextFile(name, text);
        writeTextFile("MpiSpeedFactor.dat", "1\n");
        std::filesystem::remove_all("out");
        std::filesystem::create_directory("out");
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

struct StartUp : ::testing::Test {
    MpiWatchdog watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 300};
};

// Instance 0's whole region grid, on every instance.
std::vector<double> regionsOfInstanceZero(const defaultini& ini) {
    std::vector<double> map(static_cast<size_t>((NROWS + 1) * (NCOLS + 1)), ND);
    if (worldRank() == 0)
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) map[static_cast<size_t>(r * (NCOLS + 1) + c)] = ini.mpiRegions[r][c];
    MPI_Bcast(map.data(), static_cast<int>(map.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return map;
}

TEST_F(StartUp, FrameZonesLinksAndCodesOnEveryInstance) {
    prepare("frame.txt", frameControlFile());
    ConfigHarness h("frame.txt");
    defaultini& ini = *h.ini;
    ASSERT_EQ(thrownCode([&] { h.runTo(16); }), 0) << h.text();
    ASSERT_EQ(ini.initStage, 17);
    const int rank = worldRank(), size = worldSize();
    const GridGeometry& g = ini.geometry;
    EXPECT_EQ(g.ncols, NCOLS);
    EXPECT_EQ(g.nrows, NROWS);
    EXPECT_EQ(g.xllcorner, 3500000.0);
    EXPECT_EQ(g.cellsize, 100.0);
    EXPECT_EQ(g.nodata, ND);

    const auto zones = fixtureGrid("zones.asc");
    const std::vector<double> map = regionsOfInstanceZero(ini);
    auto region = [&](int r, int c) { return map[static_cast<size_t>(r * (NCOLS + 1) + c)]; };

    // Every cell with data has exactly one instance, and each instance's own
    // rows are those of its cells.
    {
        SCOPED_TRACE("cell owners");
        std::vector<int> counted(static_cast<size_t>(size), 0);
        int firstRow = 0, lastRow = 0;
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) {
                const double owner = region(r, c);
                if (zones[r][c] == ND) {
                    EXPECT_EQ(owner, ND) << r << "," << c;
                    continue;
                }
                ASSERT_TRUE(owner >= 0 && owner < size) << r << "," << c << ": " << owner;
                ++counted[static_cast<size_t>(owner)];
                if (owner == rank) {
                    if (firstRow == 0) firstRow = r;
                    lastRow = r;
                }
            }
        EXPECT_EQ(g.rowFrom, firstRow);
        EXPECT_EQ(g.rowTo, lastRow);
        int total = 0;
        for (int i = 0; i < size; ++i) {
            EXPECT_EQ(ini.cellsPerInstance[i], counted[static_cast<size_t>(i)]) << "instance " << i;
            EXPECT_GT(counted[static_cast<size_t>(i)], 0) << "instance " << i;
            total += ini.cellsPerInstance[i];
        }
        EXPECT_EQ(total, DATA_CELLS);
        // Every instance holds the same owners in the rows it holds.
        for (int r = ini.decomposition.heldFrom; r <= ini.decomposition.heldTo; ++r)
            for (int c = 1; c <= NCOLS; ++c) EXPECT_EQ(ini.mpiRegions[r][c], region(r, c)) << r << "," << c;
    }

    // Two links, each with one owner, the same on every instance; every
    // link cell is in the list of the strip that holds it.
    {
        SCOPED_TRACE("river links");
        const RiverLinkList& links = ini.decomposition.riverLinks;
        ASSERT_EQ(links.size(), 2u);
        const int ids[2] = {1, 2}, cells[2] = {7, 4};
        int ownersOfZero[2] = {links[0]->owner, links[1]->owner};
        MPI_Bcast(ownersOfZero, 2, MPI_INT, 0, MPI_COMM_WORLD);
        for (int k = 0; k < 2; ++k) {
            RiverLink& link = *links[static_cast<size_t>(k)];
            EXPECT_EQ(link.linkId, ids[k]);
            EXPECT_EQ(link.cellCount, cells[k]);
            EXPECT_EQ(link.owner, ownersOfZero[k]);
            EXPECT_TRUE(link.owner >= 0 && link.owner < size);
            for (const RiverCell& cell : *link.getCells()) {
                EXPECT_EQ(cell.owner, link.owner);
                EXPECT_EQ(cell.stripInstance, region(cell.row, cell.column));
            }
        }
        int inMyStrip = 0, expectedInMyStrip = 0;
        for (const RiverCellList& list : ini.decomposition.stripCellsByOwner) inMyStrip += static_cast<int>(list.size());
        for (const auto& link : links)
            for (const RiverCell& cell : *link->getCells()) expectedInMyStrip += cell.stripInstance == rank ? 1 : 0;
        EXPECT_EQ(inMyStrip, expectedInMyStrip);
        int total = 0;
        MPI_Allreduce(&inMyStrip, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        EXPECT_EQ(total, 11);
    }

    // The zone table and the column ranges do not depend on the instances.
    {
        SCOPED_TRACE("zone table");
        ASSERT_EQ(ini.zoneCount, 3);
        EXPECT_EQ(ini.maxZoneCode, 12);
        const double codes[3] = {3, 7, 12}, counts[3] = {26, 37, 24};
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(ini.zoneTable[k].code, codes[k - 1]);
            EXPECT_EQ(ini.zoneTable[k].count, counts[k - 1]);
            EXPECT_EQ(ini.zoneTable[k].weightSum, counts[k - 1]);
            EXPECT_DOUBLE_EQ(ini.zoneTable[k].areaFraction, counts[k - 1] / DATA_CELLS);
            EXPECT_EQ(ini.zoneIndex[static_cast<int>(codes[k - 1])], k);
        }
        EXPECT_EQ(ini.zoneIndex[4], 0);
        EXPECT_DOUBLE_EQ(ini.zoneTable[0].areaFraction, 0.87);  // 87 cells of 1 ha
        const int ranges[NROWS + 1][2] = {{0, -1}, {3, 10}, {2, 11}, {1, 12}, {1, 12}, {1, 12},
                                          {1, 11}, {1, 10}, {2, 9},  {3, 8},  {0, -1}};
        for (int r = 1; r <= NROWS; ++r) {
            const bool kept = rank == 0 || (r >= g.rowFrom && r <= g.rowTo);
            EXPECT_EQ(ini.columnRanges[r].first, kept ? ranges[r][0] : 0) << "row " << r;
            EXPECT_EQ(ini.columnRanges[r].last, kept ? ranges[r][1] : -1) << "row " << r;
        }
    }

    // Own cells and halo cells of the distributed grids: the frame grids as
    // read, the code grids as table positions, the variable grid made from
    // its default value.
    {
        SCOPED_TRACE("grid values");
        const auto elevation = fixtureGrid("elevation.asc");
        const auto landuse = fixtureGrid("landuse.asc");
        const auto soil = fixtureGrid("soil.asc");
        const auto irrigation = fixtureGrid("irrigation.asc");
        const int landusePos = ini.findGrid("landuse1", false);
        const int soilPos = ini.findGrid("soil_types", false);
        const int irrigationPos = ini.findGrid("irrigation_codes", false);
        const int snowPos = ini.findGrid("snow_start", false);
        ASSERT_GT(landusePos, 0);
        ASSERT_GT(soilPos, 0);
        ASSERT_GT(irrigationPos, 0);
        EXPECT_EQ(snowPos, 11);  // after 5 standard and 3 decomposition grids
        // 5 standard, 1 variable, 3 decomposition grids, the cell sizes,
        // "RelCellArea" and the coordinates of stages 10 and 11, and the
        // evaporation resistance and nine parameter grids of the one land-use
        // layer of stage 14.
        EXPECT_EQ(ini.configGridCount, 24);
        EXPECT_GT(ini.findGrid("SurfaceEvaporationResistance", false), 0);
        EXPECT_GT(ini.findGrid("VegetationDuration1", false), 0);
        EXPECT_EQ(ini.soilGrid, h.table[soilPos].data);
        EXPECT_EQ(ini.irrigationGrid, h.table[irrigationPos].data);
        const int halo = ini.decomposition.haloIndex;
        for (int r = ini.decomposition.heldFrom; r <= ini.decomposition.heldTo; ++r)
            for (int c = 1; c <= NCOLS; ++c) {
                const bool own = region(r, c) == rank;
                const bool haloCell = h.table[halo].data[r][c] >= 0;
                if (zones[r][c] == ND || !(own || haloCell || rank == 0)) continue;
                SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
                EXPECT_EQ(ini.zoneGrid[r][c], zones[r][c]);
                EXPECT_EQ(ini.elevationGrid[r][c], elevation[r][c]);
                EXPECT_EQ(h.table[landusePos].data[r][c], landuse[r][c] == 5 ? 1 : 2);
                EXPECT_EQ(ini.soilGrid[r][c], soil[r][c] == 2 ? 1 : 2);
                const double irrigated = irrigation[r][c] == 6 ? 1 : irrigation[r][c] == 4 ? 2 : 0;
                EXPECT_EQ(ini.irrigationGrid[r][c], irrigated);
                EXPECT_EQ(h.table[snowPos].data[r][c], 0.5);
            }
        // Outside the catchment an unknown land-use code is not looked at.
        if (rank == 0) {
            EXPECT_EQ(h.table[landusePos].data[10][1], 99.0);
        }
    }

    // Files of instance 0: the decomposition and the land-use grid as read
    // (write code 8: once, at start-up).
    if (rank == 0) {
        int nc = 0, nr = 0;
        const auto written = readAscii("out/MPIRegions_0", nc, nr);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(nc, NCOLS);
        EXPECT_EQ(nr, NROWS);
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) EXPECT_EQ(written[r][c], region(r, c)) << r << "," << c;
        EXPECT_FALSE(std::filesystem::exists("out/MPIRegions_1"));
        const auto landuseAsRead = readAscii("out/landuse_start.filled", nc, nr);
        ASSERT_FALSE(landuseAsRead.empty());
        EXPECT_EQ(landuseAsRead[3][1], 5.0);
        EXPECT_EQ(landuseAsRead[3][12], 8.0);
        for (const char* text : {"check_irrig_Codes", "2.:replacing codes in irrigation grid irrigation.asc",
                                 "check_SOIL_Codes...", "2 replaced by 1 ...", "...ok"})
            EXPECT_NE(h.text().find(text), std::string::npos) << text;
    }
}

// Own cells carry a pattern, every other cell a marker; after one halo
// exchange exactly the cells of the receive runs hold the pattern, and the
// runs cover every foreign cell next to an own cell.
TEST_F(StartUp, HaloExchangeCarriesExactlyTheNeighbourCells) {
    prepare("halo.txt", frameControlFile());
    ConfigHarness h("halo.txt");
    defaultini& ini = *h.ini;
    ASSERT_EQ(thrownCode([&] { h.runTo(8); }), 0) << h.text();
    const int rank = worldRank();
    const int from = ini.decomposition.heldFrom, to = ini.decomposition.heldTo;
    constexpr double MARK = -1.0;
    auto pattern = [](int r, int c) { return 100.0 * r + c; };

    double** grid = ini.allocMatrix(from, to, 1, NCOLS, NROWS);
    for (int r = from; r <= to; ++r)
        for (int c = 1; c <= NCOLS; ++c) grid[r][c] = ini.mpiRegions[r][c] == rank ? pattern(r, c) : MARK;
    MPIExchangeGridHalo(&ini, 0, grid);

    std::map<std::pair<int, int>, int> received;  // cell -> partner
    int receivedCells = 0;
    for (const HaloRun& run : *ini.haloReceiveList) {
        EXPECT_NE(run.partner, rank);
        EXPECT_GE(run.row, std::max(1, ini.geometry.rowFrom - 1));
        EXPECT_LE(run.row, std::min(NROWS, ini.geometry.rowTo + 1));
        for (int c = run.firstCol; c < run.firstCol + run.count; ++c) received[{run.row, c}] = run.partner;
        receivedCells += run.count;
    }
    for (int r = from; r <= to; ++r)
        for (int c = 1; c <= NCOLS; ++c) {
            const double owner = ini.mpiRegions[r][c];
            const bool own = owner == rank;
            const auto hit = received.find({r, c});
            const bool inRun = hit != received.end();
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            EXPECT_FALSE(own && inRun);
            // A foreign data cell next to an own cell is always received.
            bool touches = false;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int nr = r + dr, nc = c + dc;
                    if (nr >= from && nr <= to && nc >= 1 && nc <= NCOLS && ini.mpiRegions[nr][nc] == rank) touches = true;
                }
            if (!own && owner != ND && touches) {
                EXPECT_TRUE(inRun);
            }
            // A received cell of the partner's holds its value; a run
            // stretched over a gap carries the partner's marker there.
            const double expected = own || (inRun && owner == hit->second) ? pattern(r, c) : MARK;
            EXPECT_EQ(grid[r][c], expected);
        }
    // What one instance receives, another sends.
    int sentCells = 0;
    for (const HaloRun& run : *ini.haloSendList) sentCells += run.count;
    int totals[2] = {0, 0}, mine[2] = {receivedCells, sentCells};
    MPI_Allreduce(mine, totals, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(totals[0], totals[1]);
    if (worldSize() == 1) {
        EXPECT_EQ(totals[0], 0);
    } else {
        EXPECT_GT(totals[0], 0);
    }
    ini.freeMatrix(grid, from, to, 1, NCOLS, NROWS);
}

TEST_F(StartUp, FailuresStopEveryInstanceAtTheirStage) {
    const std::string text = frameControlFile();
    struct Case {
        const char* what;
        std::string text;
        int stage;
        int code;
        const char* message;
    } cases[] = {
        {"zone grid missing", replaced(text, "[zone_grid]\nzones.asc", "[zone_grid]\nnowhere.asc"), 6, 21,
         "(mpi-rank  0) FATAL: error opening "},
        {"variable grids missing", replaced(text, "[variable_grids]", "[no_variable_grids]"), 8, 17,
         "[variable_grids]"},
        {"land use 8 not in its table",
         replaced(text, std::string("[landuse_table]\n2\n5 field") + LANDUSE_LINE + "8 meadow",
                  std::string("[landuse_table]\n2\n5 field") + LANDUSE_LINE + "9 meadow"),
         13, 31,
         "\nland use 8 in grid landuse.asc (landuse)\nis not present in the land use table in the control file \n"},
        {"no albedo for the land-use parameter grids",
         replaced(replaced(text, "[standard_grids]\n5\n", "[standard_grids]\n4\n"),
                  "made_albedo albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n", ""),
         14, 12,
         "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
         "variable grid (there, it can be created automatically)"},
        {"irrigation type 4 not in its table", replaced(text, "4 vines", "5 vines"), 15, 31,
         "\nirrigation type 4 in grid irrigation.asc (irrigation_codes)\nis not present in the irrigation table"},
        {"soil type 1 not in its table", replaced(text, "1 sand", "7 sand"), 16, 32,
         "\nsoil type 1 in grid soil.asc (soil_types)\nis not present in the control file \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare("bad_frame.txt", c.text);
        ConfigHarness h("bad_frame.txt");
        EXPECT_EQ(thrownCode([&] { h.runTo(16); }), c.code);
        EXPECT_EQ(h.ini->initStage, c.stage);
        if (worldRank() == 0) {
            EXPECT_NE(h.text().find(c.message), std::string::npos) << h.text();
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// One cell with data feeds one instance only: more instances stop alike at
// the decomposition, naming an instance without cells.
TEST_F(StartUp, InstanceWithoutCellsStopsEveryInstance) {
    std::string text = frameControlFile();
    text = replaced(text, "[zone_grid]\nzones.asc", "[zone_grid]\nsingle_cell.asc");
    text = replaced(text, "[elevation_model]\nelevation.asc", "[elevation_model]\nsingle_cell_elevation.asc");
    text = replaced(text, "[standard_grids]\n5\n", "[standard_grids]\n0\n");
    prepare("single.txt", text);
    ConfigHarness h("single.txt");
    const int code = thrownCode([&] { h.runTo(7); });
    if (worldSize() == 1) {
        EXPECT_EQ(code, 0) << h.text();
        EXPECT_EQ(h.ini->zoneCount, 1);
        EXPECT_TRUE(std::filesystem::exists("out/MPIRegions_0"));
    } else {
        EXPECT_EQ(code, 121);
        EXPECT_EQ(h.ini->initStage, 6);
        if (worldRank() == 0) {
            EXPECT_NE(h.text().find("receives no cells; run the model with fewer MPI instances"), std::string::npos)
                << h.text();
        }
    }
}

}  // namespace
