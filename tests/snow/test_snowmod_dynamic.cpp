// Dynamic glaciers (methods 11, 12 and 13) through a year of daily steps on a synthetic glacierized
// catchment of 240 cells (12 x 20, 100 m cells) and two subbasins:
// - subbasin 1 (columns 1-10) holds glacier 1, 28 cells between 2800 m and
//   3200 m, fully glacierized inside and 0.6 on its lower and side edges;
// - subbasin 2 (columns 11-20) holds glacier 2, four full cells (0.04 km2,
//   less than the smallest area the volume-area relation keeps, 0.0543);
// - firn lies above 2900 m (rows 1-3), three levels of (h - 2900) * 1.8;
// - a cold hollow in subbasin 1 (row 8, column 10) keeps its snow all year
//   and is deeper than 1000 mm on the evaluation day, 30 September.
// Checked every step: the water balance of each subbasin, ice and firn melt
// at their degree-day rates, the three linear storages against the exact
// reservoir solution of the step's inflow; on the evaluation day the firn
// shift, the snow turned into a new glacier, the new extents from the
// volume-area relation, the lower bands changing more, and the mass balance
// of the lost share spread over the glacier. The same year with 4 threads
// gives the same bits.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "config/LanduseTable.h"
#include "snow/Snowmod.h"
#include "support/submodel_fixture.h"

namespace {

constexpr double ND = -9999.0;
constexpr int NR = 12, NC = 20;
constexpr double CELL_KM2 = 0.01;
constexpr double VA_C = 28.5, VA_G = 1.36;

double elevationOf(int r) { return 3200.0 - 100.0 * (r - 1); }
bool isHollow(int r, int c) { return r == 8 && c == 10; }

// The year's weather at 2500 m: a seasonal sine, 6 mm on two days of three;
// cold and dry on the evaluation day so that the update sees the storages
// of the day before.
double baseTemperature(int doy) {
    if (doy == 273) return -10.0;
    return -2.0 + 12.0 * std::sin(2.0 * M_PI * (doy - 105) / 365.0);
}
double basePrecipitation(int doy) { return doy == 273 || doy % 3 == 0 ? 0.0 : 6.0; }

const int MONTH_DAYS[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

class Catchment {
public:
    Catchment() : diag("diag.xml", 4, console) {
        table = newGridTable();
        registrar.diag = &diag;
        registrar.gridTable = table;
        registrar.geometry = geometry();
        for (int r = 1; r <= NR; ++r)
            for (int c = 1; c <= NC; ++c) zones.data()[r][c] = r == NR && c == 1 ? ND : (c <= 10 ? 1.0 : 2.0);
        registrar.registerGrid(1, "zones.asc", zones.data(), nullptr, 1, "zones", 0, 1, NR);
        zoneTable.assign(3, ZoneRecord());
        zoneTable[0].code = 1;
        zoneTable[1].code = 1;
        zoneTable[1].areaFraction = 119.0 / 239.0;
        zoneTable[2].code = 2;
        zoneTable[2].areaFraction = 120.0 / 239.0;
        zoneIndex.assign(3, 0);
        zoneIndex[1] = 1;
        zoneIndex[2] = 2;
        ranges.assign(NR + 1, ColumnRange());
        for (int r = 1; r <= NR; ++r) ranges[r] = ColumnRange{1, NC};
    }
    ~Catchment() {
        for (int i = 1; i < GRID_TABLE_SIZE; i++)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
    }
    static GridGeometry geometry() {
        GridGeometry g;
        g.ncols = NC;
        g.nrows = NR;
        g.rowFrom = 1;
        g.rowTo = NR;
        g.cellsize = 100;
        g.nodata = ND;
        return g;
    }
    SubmodelContext context() {
        SubmodelContext c;
        c.diag = &diag;
        c.latitude = 46.5;
        c.longitude = 8.0;
        c.referenceMeridian = 15.0;
        c.controlFileName = "control.txt";
        c.reportInterval = 24;
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zoneTable.data();
        c.columnRanges = ranges.data();
        c.zoneCount = 2;
        c.maxZoneCode = 2;
        c.geometry = geometry();
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        return c;
    }
    TestGrid zones{NR, NC};
    std::ostringstream console;
    DiagStream diag;
    GridTableEntry* table = nullptr;
    modelobject registrar;
    std::vector<ZoneRecord> zoneTable;
    std::vector<int> zoneIndex;
    std::vector<ColumnRange> ranges;
    char outputDir[8] = "";
};

std::string snowSection() {
    return "[snow_model]\n1\n1440\n1\n1 transzone\n1 T0R\n0 T0\n0.1 CWH\n0.25 CRFR\n3 DDF\n2 c0\n0.5 c1\n0.01 z0\n"
           "1 RMFMIN\n1 RMFMAX\n0.4 ALBsnow_min\n0.9 ALBsnow_max\n"
           "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\n"
           "albedo.stat 0\noutflow.asc\n0\noutflow.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
           "storage.stat 0\ntotal.asc\n0\n0 readgrid\n";
}

std::string glacierSection(int method) {
    std::string s = std::to_string(method) +
                    " Glacier-Method\n8 DDFice\n6 DDFfirn\n4 DDFsnow\n2 MF\n0.002 Aice_min\n0.004 Aice_max\n"
                    "0.001 Asnow_min\n0.002 Asnow_max\n240 kice\n120 kfirn\n48 ksnow\n0.5 Qice\n0.25 Qfirn\n"
                    "0.125 Qsnow\nfirn.asc\n0\nqfirn.stat 0\nice.asc\n0\nqice.stat 0\nqglac.stat 0\n"
                    "qsgl.stat 0\n0 read\n3 2900 1.8\n30 9\n28.5 1.36 4 1\nfirn.mpi\n0\nfirn.stat 0\ngmb.asc\n0\n"
                    "gmbold.asc\n0\ngmb1.stat 0\ngmb2.stat 0\n1.0 debris\nnoglac.stat 0\n";
    for (int k = 0; k < 7; ++k) s += "g" + std::to_string(k) + ".asc\n0\n";
    return s + "1000 0.25\n";
}

struct Grids {
    std::map<std::string, std::vector<double>> values;
};

class DynamicYear : public ::testing::TestWithParam<int> {
protected:
    Catchment run;
    TestGrid elevation{NR, NC}, albedo{NR, NC, 0.2}, landuse{NR, NC, 1.0}, precipitation{NR, NC, 0.0},
        temperature{NR, NC, 0.0}, night{NR, NC, 0.0}, share{NR, NC, 0.0}, codes{NR, NC, ND},
        radiation{NR, NC, 150.0};
    std::vector<LanduseTableEntry> landuseTable;
    schneemodellklasse* snow = nullptr;
    std::vector<double> runoffRow = std::vector<double>(3, 0.0);
    double* runoffRows[1] = {nullptr};
    double** runoff = nullptr;

    void SetUp() override {
        for (int r = 1; r <= NR; ++r)
            for (int c = 1; c <= NC; ++c) {
                elevation.data()[r][c] = elevationOf(r);
                share.data()[r][c] = 0.0;
                codes.data()[r][c] = ND;
                if (r <= 5 && c >= 3 && c <= 8) {
                    share.data()[r][c] = r == 5 || c == 3 || c == 8 ? 0.6 : 1.0;
                    codes.data()[r][c] = 1.0;
                }
                if (r <= 2 && c >= 14 && c <= 15) {
                    share.data()[r][c] = 1.0;
                    codes.data()[r][c] = 2.0;
                }
            }
        // Glacier 1 without its two upper corners: 28 cells.
        for (int c : {3, 8}) {
            share.data()[1][c] = 0.0;
            codes.data()[1][c] = ND;
        }
    }
    void build(bool statistics = false) {
        landuseTable.resize(2);
        landuseTable[1].parse(&run.diag,
                              "1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; "
                              "JulDays = 1 100 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 1 1 1; "
                              "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }",
                              "VariableDayCount");
        int index = 2;
        auto add = [&](const char* name, double** data) {
            run.registrar.registerGrid(index++, "", data, nullptr, 0, name, 0, 1, NR);
        };
        add("elevation", elevation.data());
        add("zonegrid_soilmodel", run.zones.data());
        add("albedo", albedo.data());
        add("landuse1", landuse.data());
        add("precipitation", precipitation.data());
        add("temperature", temperature.data());
        add("temperature_night", night.data());
        add("GlacierizedCells", share.data());
        add("GlacierCodes", codes.data());
        add("global_radiation", radiation.data());
        std::string glaciers = glacierSection(GetParam());
        if (statistics)
            for (const char* name : {"\nfirn.stat", "\nnoglac.stat"}) {
                const std::string off = std::string(name) + " 0";
                glaciers.replace(glaciers.find(off), off.size(), std::string(name) + " 2001");
            }
        SubmodelRun::writeControlFile(snowSection() + "[ice_firn]\n" + glaciers);
        SubmodelContext context = run.context();
        context.landuseTable = landuseTable.data();
        int error = 0;
        snow = new schneemodellklasse(&error, context, nullptr, 0);
        ASSERT_EQ(error, 0) << run.console.str();
        snow->linkInputGrids(false);
        runoffRows[0] = runoffRow.data();
        runoff = runoffRows;
        snow->setTotalRunoff(&runoff);
    }
    void TearDown() override {
        if (snow) {
            snow->releaseTracers();
            snow->releaseAll();
            delete snow;
        }
    }
    double** grid(const char* name) {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (run.table[i].name && std::string(run.table[i].name) == name) return run.table[i].data;
        return nullptr;
    }
    double*** firnStack() {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (run.table[i].name && std::string(run.table[i].name) == "firn_WE_stack") return run.table[i].stack;
        return nullptr;
    }
    static double g(double s) { return std::min(1.0, std::max(0.0, s)); }
    double firnAt(int r, int c) {
        const double f = grid("firn_WE_stack")[r][c];
        return f == ND ? 0.0 : f;
    }
    void setWeather(int doy) {
        for (int r = 1; r <= NR; ++r)
            for (int c = 1; c <= NC; ++c) {
                double T = baseTemperature(doy) - 0.0065 * (elevationOf(r) - 2500.0);
                if (isHollow(r, c)) T = -15.0;
                temperature.data()[r][c] = T;
                night.data()[r][c] = T;
                precipitation.data()[r][c] = basePrecipitation(doy);
            }
    }
    // Every grid the run keeps as state or output, for bitwise comparison.
    Grids snapshot() {
        Grids s;
        const char* names[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "melt_from_ice",
                               "melt_from_firn", "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
                               "TotalSnowStorage_onGlacier", "GlacierMassBalance", "OldGlacierMassBalance",
                               "GlacierizedCells", "GlacierCodes", "GlacierCodesOld", "SnowMelt_onGlacier",
                               "firn_WE_stack"};
        for (const char* n : names) {
            std::vector<double>& v = s.values[n];
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) v.push_back(grid(n)[r][c]);
        }
        std::vector<double>& f = s.values["levels"];
        for (int r = 1; r <= NR; ++r)
            for (int c = 1; c <= NC; ++c)
                for (int l = 0; l <= 3; ++l) f.push_back(firnStack()[r][c][l]);
        std::vector<double>& q = s.values["Q"];
        for (int p = 1; p <= 2; ++p)
            q.insert(q.end(), {snow->Qice_els[p], snow->Qfirn_els[p], snow->Qsnow_els[p], runoffRow[p]});
        return s;
    }
};

// Initial firn and the glacier-part grids at the start.
TEST_P(DynamicYear, StartsWithFirnAboveTheFirnLine) {
    build();
    double*** f = firnStack();
    ASSERT_NE(f, nullptr);
    const struct {
        int r, c;
        double level;
    } cases[] = {{1, 5, 540.0}, {2, 4, 360.0}, {3, 8, 180.0}, {4, 5, 0.0}, {1, 14, 540.0}};
    for (const auto& k : cases) {
        for (int l = 1; l <= 3; ++l) EXPECT_DOUBLE_EQ(f[k.r][k.c][l], k.level) << k.r << "," << k.c;
        EXPECT_DOUBLE_EQ(f[k.r][k.c][0], 3.0 * k.level);
        EXPECT_DOUBLE_EQ(grid("firn_WE_stack")[k.r][k.c], 3.0 * k.level);
    }
    EXPECT_EQ(f[6][5][0], ND);
    EXPECT_EQ(grid("GlacierMassBalance")[6][5], 0.0);
    EXPECT_EQ(grid("GlacierMassBalance")[NR][1], ND);
    EXPECT_EQ(grid("GlacierCodesOld")[2][5], 1.0);
    EXPECT_EQ(grid("GlacierizedCellsOld")[5][5], 0.6);
}

TEST_P(DynamicYear, ClosesItsBalancesAndUpdatesTheExtentsOnTheEvaluationDay) {
    const int method = GetParam();
    omp_set_num_threads(1);
    build();
    const double h = 24.0;
    const double k[3] = {240.0, 120.0, 48.0};
    int doy = 0;
    bool sawFirnMelt = false, sawIceMelt = false, sawDeficit = false;
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= MONTH_DAYS[month]; ++day) {
            ++doy;
            setWeather(doy);
            // State before the step.
            std::vector<double> S(static_cast<size_t>((NR + 1) * (NC + 1))), Sg(S.size()), F(S.size()),
                B(S.size()), G0(S.size()), codes0(S.size());
            std::vector<std::vector<double>> levels0(S.size());
            auto at = [](int r, int c) { return static_cast<size_t>(r * (NC + 1) + c); };
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) {
                    S[at(r, c)] = grid("snow_storage_total")[r][c];
                    Sg[at(r, c)] = grid("TotalSnowStorage_onGlacier")[r][c];
                    F[at(r, c)] = firnAt(r, c);
                    B[at(r, c)] = grid("GlacierMassBalance")[r][c];
                    G0[at(r, c)] = share.data()[r][c];
                    codes0[at(r, c)] = codes.data()[r][c];
                    levels0[at(r, c)].assign(firnStack()[r][c], firnStack()[r][c] + 4);
                }
            double Q0[3][3];
            for (int p = 1; p <= 2; ++p) {
                Q0[p][0] = snow->Qice_els[p];
                Q0[p][1] = snow->Qfirn_els[p];
                Q0[p][2] = snow->Qsnow_els[p];
            }
            snow->runTimeStep(0, 24, day, month, 2001);
            snow->finishTimeStep(0, 24, day, month, 2001);
            const bool evaluation = month == 9 && day == 30;

            // Melt rates of bare glacier cells, where the day's snow melt on
            // the glacier was 0 (no snow the day before).
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) {
                    const double T = temperature.data()[r][c];
                    // Method 13 melts the glacier's snow by the snow model's
                    // own method, which also melts the day's fresh snow.
                    if (!(g(G0[at(r, c)]) > 0.0) || !(T > 0.0) || Sg[at(r, c)] != 0.0 ||
                        grid("SolidSnowStorage_onGlacier")[r][c] > 0.0 ||
                        (method == 13 && precipitation.data()[r][c] != 0.0))
                        continue;
                    const double aIce = snow->getSeasonalIceRadiationFactor(1, day, month);
                    const double aSnow = snow->getSeasonalSnowRadiationFactor(1, day, month);
                    const double rateIce = method == 11 ? 8.0 * T : (150.0 * aIce + 2.0) * T;
                    const double rateFirn = method == 11 ? 6.0 * T : (150.0 * aSnow + 2.0) * T;
                    const double firnMeltValue = grid("melt_from_firn")[r][c], iceMelt = grid("melt_from_ice")[r][c];
                    if (F[at(r, c)] > 0.0) {
                        const double fromFirn = std::min(rateFirn, F[at(r, c)]);
                        EXPECT_NEAR(firnMeltValue, fromFirn, 1e-9) << r << "," << c << " day " << doy;
                        EXPECT_NEAR(iceMelt, rateFirn - fromFirn, 1e-9) << r << "," << c << " day " << doy;
                        sawFirnMelt = true;
                        if (rateFirn > F[at(r, c)]) sawDeficit = true;
                        // The firn goes from the top level down.
                        if (!evaluation) {
                            double rest = fromFirn;
                            for (int l = 1; l <= 3; ++l) {
                                const double take = std::min(rest, levels0[at(r, c)][static_cast<size_t>(l)]);
                                EXPECT_NEAR(firnStack()[r][c][l], levels0[at(r, c)][static_cast<size_t>(l)] - take,
                                            1e-9);
                                rest -= take;
                            }
                        }
                    } else {
                        EXPECT_NEAR(iceMelt, rateIce, 1e-9) << r << "," << c << " day " << doy;
                        EXPECT_EQ(firnMeltValue, 0.0);
                        sawIceMelt = true;
                    }
                }

            // Water balance of each subbasin: precipitation + ice melt =
            // change of the snow on both parts and of the firn (by share) +
            // every outflow.
            double inflow[3] = {0, 0, 0}, change[3] = {0, 0, 0}, out[3] = {0, 0, 0};
            double meltIce[3] = {0, 0, 0}, meltFirn[3] = {0, 0, 0}, meltSnow[3] = {0, 0, 0}, gSum[3] = {0, 0, 0};
            int cells[3] = {0, 0, 0};
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) {
                    if (run.zones.data()[r][c] == ND) continue;
                    const int p = static_cast<int>(run.zones.data()[r][c]);
                    const double s = g(G0[at(r, c)]);
                    const double ice = grid("melt_from_ice")[r][c], firn = grid("melt_from_firn")[r][c];
                    const double onGlacier = grid("SnowMelt_onGlacier")[r][c];
                    ++cells[p];
                    gSum[p] += s;
                    meltIce[p] += s * ice;
                    if (!evaluation) {
                        const double a = firnAt(r, c) > 0.0 ? 1.0 : 0.0;
                        meltFirn[p] += s * (a * onGlacier + firn);
                        meltSnow[p] += s * (1.0 - a) * onGlacier;
                    }
                    inflow[p] += precipitation.data()[r][c] + s * ice;
                    change[p] += (1.0 - s) * (grid("snow_storage_total")[r][c] - S[at(r, c)]) +
                                 s * (grid("TotalSnowStorage_onGlacier")[r][c] - Sg[at(r, c)]) +
                                 s * (firnAt(r, c) - F[at(r, c)]);
                    out[p] += (1.0 - s) * grid("snowcover_outflow")[r][c] + s * (onGlacier + firn + ice);
                    // The glacier part's own balance of the day.
                    if (s > 0.0 && !evaluation) {
                        EXPECT_NEAR(grid("GlacierMassBalance")[r][c] - B[at(r, c)],
                                    grid("snow_fraction")[r][c] + grid("rain_fraction")[r][c] - onGlacier - firn - ice,
                                    1e-9);
                    }
                }
            if (!evaluation) {
                for (int p = 1; p <= 2; ++p)
                    EXPECT_NEAR(inflow[p], change[p] + out[p], 1e-8) << "subbasin " << p << ", day " << doy;
            }

            // Linear storages: the exact solution of a reservoir with the
            // day's mean melt over the glacierized part as constant inflow.
            if (!evaluation)
                for (int p = 1; p <= 2; ++p) {
                    const double G = gSum[p] / cells[p];
                    const double inflows[3] = {meltIce[p] / gSum[p], meltFirn[p] / gSum[p], meltSnow[p] / gSum[p]};
                    const double Q[3] = {snow->Qice_els[p], snow->Qfirn_els[p], snow->Qsnow_els[p]};
                    for (int j = 0; j < 3; ++j)
                        EXPECT_NEAR(Q[j], inflows[j] + (Q0[p][j] - inflows[j]) * std::exp(-h / k[j]), 1e-9)
                            << "subbasin " << p << " storage " << j << " day " << doy;
                    EXPECT_NEAR(runoffRow[static_cast<size_t>(p)], (Q[0] + Q[1] + Q[2]) * G, 1e-9);
                }

            if (!evaluation) continue;

            // ---- the yearly update
            // Fully glacierized cells lose the snow beside the glacier; the
            // glacier's snow becomes the top firn level.
            EXPECT_EQ(grid("snow_storage_total")[2][5], 0.0);
            for (int r : {2, 4}) {
                const std::vector<double>& before = levels0[at(r, 5)];
                double*** f = firnStack();
                EXPECT_NEAR(f[r][5][2], before[1], 1e-9) << "row " << r;
                EXPECT_NEAR(f[r][5][3], before[2], 1e-9) << "row " << r;
            }
            EXPECT_EQ(grid("TotalSnowStorage_onGlacier")[2][5], 0.0);

            // The cold hollow: 1000 mm stay on the cell, the rest forms a
            // new glacier of a quarter of the cell.
            // The extent update then sizes the new glacier: the share it
            // adds takes the 1000 mm lying there into the glacier part, and
            // the firn spreads over the larger part (no water made).
            const double hollow = S[at(8, 10)];
            ASSERT_GT(hollow, 1000.0);
            const double newCode = 3.0;
            EXPECT_EQ(codes.data()[8][10], newCode);
            const double firnNew = hollow + 0.75 / 0.25 * (hollow - 1000.0);
            const double grown = g(share.data()[8][10]);
            ASSERT_GE(grown, 0.25);
            EXPECT_NEAR(grid("snow_storage_total")[8][10], grown >= 1.0 ? 0.0 : 1000.0, 1e-9);
            EXPECT_NEAR(firnStack()[8][10][1], 0.25 * firnNew / grown, 1e-6);
            EXPECT_NEAR(grid("TotalSnowStorage_onGlacier")[8][10], (grown - 0.25) * 1000.0 / grown, 1e-9);
            // Every subbasin keeps its water across the update: the day's
            // inflow is the change of snow and firn, each part by its share
            // before and after, plus the outflows and the lowest firn level
            // that turned into ice.
            {
                double inflowDay[3] = {0, 0, 0}, changeDay[3] = {0, 0, 0}, outDay[3] = {0, 0, 0};
                for (int r = 1; r <= NR; ++r)
                    for (int c = 1; c <= NC; ++c) {
                        if (run.zones.data()[r][c] == ND) continue;
                        const int p = static_cast<int>(run.zones.data()[r][c]);
                        const double s0 = g(G0[at(r, c)]), s1 = g(share.data()[r][c]);
                        const double ice = grid("melt_from_ice")[r][c], firn = grid("melt_from_firn")[r][c];
                        const double onGlacier = grid("SnowMelt_onGlacier")[r][c];
                        inflowDay[p] += precipitation.data()[r][c] + s0 * ice;
                        changeDay[p] += (1.0 - s1) * grid("snow_storage_total")[r][c] +
                                        s1 * (grid("TotalSnowStorage_onGlacier")[r][c] + firnAt(r, c)) -
                                        ((1.0 - s0) * S[at(r, c)] + s0 * (Sg[at(r, c)] + F[at(r, c)]));
                        outDay[p] += (1.0 - s0) * grid("snowcover_outflow")[r][c] + s0 * (onGlacier + firn + ice);
                        if (s0 > 0.0) {
                            // The day's firn melt came from the top level down.
                            double rest = firn, lowest = 0.0;
                            for (int l = 1; l <= 3; ++l) {
                                const double level = levels0[at(r, c)][static_cast<size_t>(l)];
                                const double take = std::min(rest, level);
                                rest -= take;
                                lowest = level - take;
                            }
                            outDay[p] += s0 * lowest;
                        }
                    }
                for (int p = 1; p <= 2; ++p)
                    EXPECT_NEAR(inflowDay[p], changeDay[p] + outDay[p], 1e-8)
                        << "subbasin " << p << " across the yearly update";
            }

            // Areas after the update (share sums of each glacier's cells).
            double area[4] = {0, 0, 0, 0};
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) {
                    const double code = codes.data()[r][c];
                    if (code >= 1.0 && code <= 3.0) area[static_cast<int>(code)] += share.data()[r][c] * CELL_KM2;
                }
            // Glacier 1 by the volume-area relation: volume of the start
            // area plus the year's mass balance as ice.
            double a0 = 0.0, dV = 0.0;
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c)
                    if (codes0[at(r, c)] == 1.0) {
                        a0 += G0[at(r, c)] * CELL_KM2;
                        dV += B[at(r, c)] / 0.85 * G0[at(r, c)] * 100.0 * 100.0 * 1e-9;
                    }
            EXPECT_NEAR(a0, 0.232, 1e-12);
            const double v1 = VA_C * std::pow(a0, VA_G) + dV;
            const double expected1 = std::max(std::pow(v1 / VA_C, 1.0 / VA_G), 0.0543);
            EXPECT_LT(dV, 0.0) << "glacier 1 should lose mass in this climate";
            EXPECT_NEAR(area[1], expected1, 1e-6);
            // Glacier 2 started below the smallest area the relation keeps
            // and was held there since: no cell changes, whatever its
            // balance. The new glacier 3 grows from a quarter cell to that
            // smallest area.
            EXPECT_NEAR(area[2], 0.04, 1e-12);
            EXPECT_NEAR(area[3], 0.0543, 1e-6);
            // Lower bands give more of their share: the edge column from
            // 2800 m (row 5) up to 3100 m (row 2).
            for (int r = 2; r <= 4; ++r)
                EXPECT_GT(G0[at(r + 1, 3)] - share.data()[r + 1][3], G0[at(r, 3)] - share.data()[r][3]) << "row " << r;
            // The mass balance of the share glacier 1 lost goes evenly to
            // the share it kept; the old reference follows.
            double lostBalance = 0.0, kept = 0.0;
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) {
                    if (codes0[at(r, c)] != 1.0) continue;
                    const bool still = codes.data()[r][c] == 1.0;
                    lostBalance += (still ? G0[at(r, c)] - share.data()[r][c] : G0[at(r, c)]) * B[at(r, c)];
                    if (still) kept += share.data()[r][c];
                }
            const double mean = lostBalance / kept;
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) {
                    if (codes0[at(r, c)] != 1.0) continue;
                    if (codes.data()[r][c] == 1.0 && share.data()[r][c] > 0.0) {
                        EXPECT_NEAR(grid("GlacierMassBalance")[r][c], B[at(r, c)] + mean, 1e-9);
                        EXPECT_EQ(grid("OldGlacierMassBalance")[r][c], grid("GlacierMassBalance")[r][c]);
                    } else if (!(share.data()[r][c] > 0.0)) {
                        EXPECT_EQ(grid("GlacierMassBalance")[r][c], 0.0);
                    }
                }
        }
    EXPECT_TRUE(sawFirnMelt);
    EXPECT_TRUE(sawIceMelt);
    // The lowest firn cells run out of firn in summer (the rest melts from
    // the ice); method 13's snow keeps them covered longer.
    if (method != 13) { EXPECT_TRUE(sawDeficit); }
    EXPECT_EQ(run.console.str().find("WARNING"), std::string::npos) << run.console.str();

    // The same year with four threads.
    const Grids one = snapshot();
    snow->releaseTracers();
    snow->releaseAll();
    delete snow;
    snow = nullptr;
    SetUp();
    omp_set_num_threads(4);
    build();
    doy = 0;
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= MONTH_DAYS[month]; ++day) {
            setWeather(++doy);
            snow->runTimeStep(0, 24, day, month, 2001);
            snow->finishTimeStep(0, 24, day, month, 2001);
        }
    omp_set_num_threads(1);
    const Grids four = snapshot();
    for (const auto& kv : one.values) {
        const std::vector<double>& b = four.values.at(kv.first);
        ASSERT_EQ(kv.second.size(), b.size());
        for (size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ(std::memcmp(&kv.second[i], &b[i], sizeof(double)), 0) << kv.first << " " << i;
    }
}

// The tables a balance of the subbasins needs across the yearly turn: the
// water the snow model holds after the turn (the snow of both parts and the
// firn, each over its part of the cells) and the firn the turn makes ice
// (the lowest level, over the glacier's share before the turn). With them
// the evaluation day closes like any other: precipitation + ice melt =
// change of the held water + what left the cells + the firn made ice.
TEST_P(DynamicYear, WritesTheHeldWaterAndTheFirnMadeIceAcrossTheTurn) {
    omp_set_num_threads(1);
    build(true);
    auto held = [&](int r, int c) {
        const double s = g(share.data()[r][c]);
        double w = (1.0 - s) * (grid("snowstorage_solid")[r][c] + grid("snowstorage_liquid")[r][c]);
        if (s > 0.0)
            w += s * (grid("SolidSnowStorage_onGlacier")[r][c] + grid("LiquidSnowStorage_onGlacier")[r][c] +
                      firnAt(r, c));
        return w;
    };
    // Per day and subbasin: the water held after the step and the firn made ice.
    std::vector<std::vector<double>> heldOf(3), iceOf(3);
    double before[3] = {0, 0, 0};
    int doy = 0;
    for (int month = 1; month <= 9; ++month)
        for (int day = 1; day <= MONTH_DAYS[month]; ++day) {
            setWeather(++doy);
            const bool evaluation = month == 9 && day == 30;
            snow->runTimeStep(0, 24, day, month, 2001);
            // The day's melt is done; the turn comes with the end of the step.
            double toIce[3] = {0, 0, 0}, inflow[3] = {0, 0, 0}, out[3] = {0, 0, 0};
            int cells[3] = {0, 0, 0};
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) {
                    if (run.zones.data()[r][c] == ND) continue;
                    const int p = static_cast<int>(run.zones.data()[r][c]);
                    const double s = g(share.data()[r][c]);
                    ++cells[p];
                    if (s > 0.0 && firnStack()[r][c][3] != ND) toIce[p] += s * firnStack()[r][c][3];
                    const double ice = grid("melt_from_ice")[r][c];
                    inflow[p] += precipitation.data()[r][c] + s * ice;
                    out[p] += (1.0 - s) * grid("snowcover_outflow")[r][c] +
                              s * (grid("SnowMelt_onGlacier")[r][c] + grid("melt_from_firn")[r][c] + ice);
                }
            snow->finishTimeStep(0, 24, day, month, 2001);
            for (int p = 1; p <= 2; ++p) {
                double after = 0.0;
                for (int r = 1; r <= NR; ++r)
                    for (int c = 1; c <= NC; ++c)
                        if (run.zones.data()[r][c] != ND && static_cast<int>(run.zones.data()[r][c]) == p)
                            after += held(r, c);
                after /= cells[p];
                const double ice = evaluation ? toIce[p] / cells[p] : 0.0;
                heldOf[p].push_back(after);
                iceOf[p].push_back(ice);
                if (doy > 1) {
                    EXPECT_NEAR(inflow[p] / cells[p], after - before[p] + out[p] / cells[p] + ice, 1e-8)
                        << "subbasin " << p << " day " << doy;
                }
                before[p] = after;
                if (evaluation) {
                    EXPECT_GT(ice, 1.0) << "subbasin " << p;
                }
            }
        }
    snow->flushOutputs();
    // The tables hold these with five decimals, one row a day.
    const char* files[2] = {"firn_stores_.stat", "firn_toice_.stat"};
    const std::vector<std::vector<double>>* expected[2] = {&heldOf, &iceOf};
    for (int k = 0; k < 2; ++k) {
        std::ifstream f(files[k]);
        ASSERT_TRUE(f.good()) << files[k];
        std::string line;
        for (int i = 0; i < 3; ++i) std::getline(f, line);
        size_t row = 0;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            double y, m, d, h, v1, v2;
            ASSERT_TRUE(static_cast<bool>(in >> y >> m >> d >> h >> v1 >> v2)) << files[k] << ": " << line;
            ASSERT_LT(row, (*expected[k])[1].size()) << files[k];
            EXPECT_NEAR(v1, (*expected[k])[1][row], 5.1e-6) << files[k] << " row " << row;
            EXPECT_NEAR(v2, (*expected[k])[2][row], 5.1e-6) << files[k] << " row " << row;
            ++row;
        }
        EXPECT_EQ(row, (*expected[k])[1].size()) << files[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, DynamicYear, ::testing::Values(11, 12, 13));

}  // namespace
