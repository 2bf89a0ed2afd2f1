// The firn stack of a dynamic glacier cell: its initial levels and how a
// firn melt empties it level by level, with what the stack cannot give
// counted once as ice melt.
#include <gtest/gtest.h>

#include "snow/FirnStack.h"

namespace {

constexpr double ND = -9999.0;

TEST(FirnStack, InitialLevelsGrowAboveTheFirnBase) {
    double levels[4];
    firnstack::fillInitial(levels, 3, 3000.0, 2800.0, 1.8);
    EXPECT_DOUBLE_EQ(levels[1], 360.0);
    EXPECT_DOUBLE_EQ(levels[3], 360.0);
    EXPECT_DOUBLE_EQ(levels[0], 1080.0);
    firnstack::fillInitial(levels, 3, 2700.0, 2800.0, 1.8);
    for (double v : levels) EXPECT_EQ(v, 0.0);
}

TEST(FirnStack, MeltEmptiesTheLevelsFromTheTopDown) {
    struct Case {
        const char* name;
        double level1, melt;
        double after[4];
        double fromFirn, deficit;
    };
    // Levels 2 and 3 hold 20 and 30.
    const Case cases[] = {
        {"within level 1", 10.0, 5.0, {55.0, 5.0, 20.0, 30.0}, 5.0, 0.0},
        {"into level 2", 10.0, 25.0, {35.0, 0.0, 5.0, 30.0}, 25.0, 0.0},
        {"beyond the stack", 10.0, 70.0, {0.0, 0.0, 0.0, 0.0}, 60.0, 10.0},
        {"nodata level counts as empty", ND, 5.0, {45.0, 0.0, 15.0, 30.0}, 5.0, 0.0},
        {"no melt", 10.0, 0.0, {60.0, 10.0, 20.0, 30.0}, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        double levels[4] = {k.level1 == ND ? 50.0 : 60.0, k.level1, 20.0, 30.0};
        const firnstack::FirnMelt m = firnstack::takeMelt(levels, 3, ND, k.melt);
        for (int l = 0; l < 4; ++l) EXPECT_DOUBLE_EQ(levels[l], k.after[l]) << k.name << " level " << l;
        EXPECT_DOUBLE_EQ(m.fromFirn, k.fromFirn) << k.name;
        EXPECT_DOUBLE_EQ(m.deficit, k.deficit) << k.name;
        // The melt is counted once: what the firn gave plus what the ice gives.
        EXPECT_DOUBLE_EQ(m.fromFirn + m.deficit, k.melt) << k.name;
    }
}

}  // namespace
