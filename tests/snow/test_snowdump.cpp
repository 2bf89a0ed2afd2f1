// The dump file of a cell with an inconsistent layered snow pack: its name
// and its bytes for the combinations of what a run holds (no glacier, a
// static glacier, dynamic glaciers with the degree-day or the energy-balance
// method, lake, wind, radiation correction). Every value of the cell is
// distinct, so a value in the wrong place or one missing shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "snow/SnowDump.h"

namespace {

// The doubles of a dump in file order and the five date integers after them.
struct Decoded {
    std::vector<double> values;
    // Minute, hour, day, month and year, in that order.
    int32_t date[5] = {0, 0, 0, 0, 0};
};

// Works back from the end of the bytes, because the number of doubles depends on the cell's
// options and is not known beforehand. The last 20 bytes are the date and all before them must
// divide into whole doubles. The plain cell with one land use layer gives 26 doubles, so 26 * 8 +
// 20 = 228 bytes.
Decoded decode(const std::string& bytes) {
    Decoded d;
    const size_t tail = 5 * sizeof(int32_t);
    EXPECT_GE(bytes.size(), tail);
    EXPECT_EQ((bytes.size() - tail) % sizeof(double), 0u);
    const size_t n = (bytes.size() - tail) / sizeof(double);
    d.values.resize(n);
    std::memcpy(d.values.data(), bytes.data(), n * sizeof(double));
    std::memcpy(d.date, bytes.data() + n * sizeof(double), tail);
    return d;
}

// Level 0 of SOLID, LIQUID, THICK and FIRN is the sum of levels 1 to 3 (30 = 0 + 10 + 20, 54 = 3 *
// 18); DENSITY has no sum and holds 0 there. LANDUSE has no such level, its first layer is at
// index 0. The cells under test keep pointers to these arrays, which therefore have to outlive
// them.
const double SOLID[4] = {30, 0, 10, 20}, LIQUID[4] = {2, 1, 0, 1}, THICK[4] = {0.3, 0.1, 0.1, 0.1},
             DENSITY[4] = {0, 100, 200, 300}, LANDUSE[2] = {7, 9}, FIRN[4] = {54, 18, 18, 18};

// The cell with every option left at its default; each case switches on its own on top of this.
// The cell's solid snow, 30.5, differs on purpose from the 30 in level 0 of the pack, so a mix-up
// of the two shows.
snowdump::Cell baseCell() {
    snowdump::Cell x;
    x.layers = 3;
    x.packSolid = SOLID;
    x.packLiquid = LIQUID;
    x.packThickness = THICK;
    x.packDensity = DENSITY;
    x.packUpper = 2;
    x.evaporation = 0.25;
    x.solid = 30.5;
    x.liquid = 2.5;
    x.total = 33;
    x.temperature = -4;
    x.albedo = 0.8;
    x.landuseLayers = 1;
    x.landuse = LANDUSE;
    x.elevation = 2950;
    x.precipitation = 6;
    x.minute = 0;
    x.hour = 24;
    x.day = 3;
    x.month = 9;
    x.year = 2001;
    return x;
}

// The values every dump starts with: the four stacks, the upper index, the
// cell's snow, then land use, elevation and precipitation.
std::vector<double> head(int landuseLayers) {
    std::vector<double> v;
    // Each stack is written with its level 0, so 3 layers give 4 values.
    for (const double* s : {SOLID, LIQUID, THICK, DENSITY}) v.insert(v.end(), s, s + 4);
    // The upper index goes into the file as a double like its neighbours.
    v.insert(v.end(), {2, 0.25, 30.5, 2.5, 33, -4, 0.8});
    v.insert(v.end(), LANDUSE, LANDUSE + landuseLayers);
    v.insert(v.end(), {2950, 6});
    return v;
}

}  // namespace

TEST(SnowDump, ValuesInFileOrder) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(snowdump::Cell&);
        std::vector<double> after;  // what follows the precipitation
        int landuseLayers;
    };
    const Case cases[] = {
        {"no glacier, degree-day", [](snowdump::Cell&) {}, {}, 1},
        {"two vegetation layers and wind",
         [](snowdump::Cell& x) {
             // The second land use code lands between the first one and the elevation, not at the
             // end. That is why a case carries its own layer count for head() beside the values in
             // after.
             x.landuseLayers = 2;
             x.wind = true;
             x.windSpeed = 4.5;
         },
         {4.5}, 2},
        {"static glacier: the grid value only",
         [](snowdump::Cell& x) {
             // glacierPart stays off, so neither glacier snow nor firn may follow the grid value.
             x.glacierGrid = true;
             x.glacierValue = 2;
         },
         {2}, 1},
        {"dynamic glacier, degree-day: share, glacier snow, firn",
         [](snowdump::Cell& x) {
             x.glacierGrid = true;
             x.glacierValue = 0.6;
             x.glacierPart = true;
             x.glacierSolid = 41;
             x.glacierLiquid = 3;
             // A sublimation of 0 still takes its place in the file; it is expected between the
             // liquid snow and the firn sum.
             x.glacierSublimation = 0;
             x.firnLevels = 3;
             x.firn = FIRN;
         },
         {0.6, 41, 3, 0, 54, 18, 18, 18}, 1},
        {"dynamic glacier, energy balance, lake, wind, radiation correction",
         [](snowdump::Cell& x) {
             x.glacierGrid = true;
             x.glacierValue = 1;
             x.glacierPart = true;
             x.glacierSolid = 41;
             x.glacierLiquid = 3;
             x.glacierSublimation = 0.125;
             // The energy balance puts nine values between the sublimation and the firn: three of
             // the glacier part, the same three of the snow beside it, then humidity, cloudiness
             // and radiation. Lake, wind and radiation factor come after the firn.
             x.energyBalance = true;
             x.glacierSnowTemp = 270.5;
             x.glacierSurfaceTemp = 268.25;
             x.glacierBalance = -12.5;
             x.snowTemp = 271.5;
             x.surfaceTemp = 269.25;
             x.balance = -8.5;
             x.humidity = 0.6;
             x.cloudiness = 0.5;
             x.radiation = 150;
             x.firnLevels = 3;
             x.firn = FIRN;
             x.lake = true;
             x.lakeCode = 5;
             x.ponding = 0.75;
             x.wind = true;
             x.windSpeed = 4.5;
             x.radiationCorrection = true;
             x.radiationFactor = 1.25;
         },
         {1, 41, 3, 0.125, 270.5, 268.25, -12.5, 271.5, 269.25, -8.5, 0.6, 0.5, 150, 54, 18, 18, 18, 5, 0.75, 4.5,
          1.25},
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh cell for each case, so that no option of the case before stays on.
        snowdump::Cell x = baseCell();
        k.set(x);
        const Decoded d = decode(snowdump::image(x));
        std::vector<double> expected = head(k.landuseLayers);
        expected.insert(expected.end(), k.after.begin(), k.after.end());
        // Exact comparison is right here: the doubles are copied as bytes and never rounded.
        // Comparing whole vectors also catches a value too many or too few.
        EXPECT_EQ(d.values, expected);
        const int32_t date[5] = {0, 24, 3, 9, 2001};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d.date[i], date[i]) << "date field " << i;
    }
}

TEST(SnowDump, FileNames) {
    struct Case {
        int rank, solidLayer, liquidLayer, row, col, year, month, day, hour;
        const char* name;
    };
    // A layer number of 0 leaves its part out of the name, and with both at 0 neither swes nor
    // swel appears. Month, day and hour are padded to two digits (2001, 1, 5, 7 gives 2001010507),
    // while rank, row and column are not padded. Hour 24 stays 24 and does not roll over to the
    // next day.
    const Case cases[] = {
        {0, 0, 1, 3, 12, 2001, 1, 5, 7, "MPI_0_swel(1)_dump_row_3_col_12_2001010507.dmp"},
        {2, 2, 0, 10, 1, 1999, 12, 31, 24, "MPI_2_swes(2)_dump_row_10_col_1_1999123124.dmp"},
        {1, 1, 3, 4, 5, 2002, 6, 9, 0, "MPI_1_swes(1)_swel(3)_dump_row_4_col_5_2002060900.dmp"},
        {0, 0, 0, 1, 1, 2001, 1, 1, 1, "MPI_0_dump_row_1_col_1_2001010101.dmp"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(snowdump::fileName(k.rank, k.solidLayer, k.liquidLayer, k.row, k.col, k.year, k.month, k.day,
                                     k.hour),
                  k.name);
}
