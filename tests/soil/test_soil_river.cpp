// The soil model next to the groundwater model: river cells exfiltrate into
// the river and take river water back; every cell's water balance closes
// with the exchange, the re-infiltration records carry the step's mean
// rate (not one rate per water step) and a link code without a subbasin
// stops the run.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>

#include "base/Errors.h"
#include "soil/BoundaryExchange.h"
#include "soil_fixture.h"

namespace {

double cellWater(const unsatzonmodellklasse& m, int r, int c) {
    double w = 0.0;
    for (int k = 1; k <= m.layerCount; ++k)
        w += m.theta[r][c][k] * (m.geodeticHeads[r][c][k - 1] - m.geodeticHeads[r][c][k]) * 1000.0;
    return w;
}

void fill(SoilRun& run, const char* name, double value) {
    double** g = run.data(name);
    for (int r = 1; r <= SoilRun::ROWS; ++r)
        for (int c = 1; c <= SoilRun::COLS; ++c) g[r][c] = value;
}

// Cells (1,1) and (1,2) are river cells of subbasin 3 and of code 0; the
// rest is land. The groundwater model stands in by clearing "baseflow" (its
// exchange through the column bottom) before every sub-step.
struct RiverRun {
    SoilRun run;
    SoilSection section;
    int subSteps = 2;

    explicit RiverRun(int interaction) {
        section.interaction = interaction;
        run.grid("flow_times", 0.0);
        run.grid("precipitation", 0.0);
        TestGrid& links = run.grid("river_links", -9999.0);
        links.data()[1][1] = 3.0;
        links.data()[1][2] = 0.0;
        run.grid("river_width", 10.0);
        run.grid("kolmation", 1e-3);
        run.grid("river_depth", 0.0);
    }
    int build() {
        const int code = run.construct(section.text());
        if (code != 0) return code;
        unsatzonmodellklasse& m = *run.model;
        m.setSubStepCount(subSteps);
        m.setSnowInCanopy(false);
        m.groundwaterFlag = 1;
        int error = -1;
        m.initTracers(&error, 0, nullptr, nullptr, 0);
        return error;
    }
    // One step; `each` runs after every sub-step.
    void step(int hour, const std::function<void(int)>& each = nullptr) {
        unsatzonmodellklasse& m = *run.model;
        m.beginSubSteps(0, hour, 1, 1, 2001, 0);
        for (int j = 1; j <= subSteps; ++j) {
            for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation", "baseflow"})
                fill(run, name, 0.0);
            m.runSubStep(0, hour, 1, 1, 2001, j);
            if (each) each(j);
        }
        m.endSubSteps(0, hour, 1, 1, 2001, subSteps);
    }
};

}  // namespace

// A water table above the river bed: the river cells lose groundwater to
// the river (interaction 1, no record is touched) and every cell's balance
// closes with that exfiltration.
TEST(SoilRiver, ExfiltrationClosesEveryCellsBalance) {
    RiverRun river(1);
    ASSERT_EQ(river.build(), 0) << river.run.takeConsole();
    unsatzonmodellklasse& m = *river.run.model;
    ASSERT_NE(m.getReinfiltrationRecords(), nullptr);
    // The bed 0.5 m below the water table of each river cell.
    for (int c = 1; c <= 2; ++c) river.run.data("river_depth")[1][c] = -m.groundwaterDistance[1][c] + 0.5;
    double** direct = river.run.data("directflow");
    double** inter = river.run.data("interflow");
    double** et = river.run.data("real_transpiration0");
    double** out = river.run.data("river_exfiltration");
    double** in = river.run.data("river_infiltration");
    double before[3][5];
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) before[r][c] = cellWater(m, r, c);
    double exfiltrated[3] = {0, 0, 0};
    for (int hour = 1; hour <= 4; ++hour)
        river.step(hour, [&](int) {
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) {
                    const double after = cellWater(m, r, c);
                    // Layer 0 of the real transpiration holds the soil evaporation too.
                    const double leaving = direct[r][c] + inter[r][c] + m.baseflow[r][c] + et[r][c] + out[r][c] -
                                           in[r][c];
                    EXPECT_NEAR(before[r][c] - after, leaving, 1e-9 * (before[r][c] + 1.0))
                        << "hour " << hour << " cell " << r << "," << c;
                    before[r][c] = after;
                    if (r == 1 && c <= 2) exfiltrated[c] += out[r][c];
                    if (r == 2 || c > 2) { EXPECT_EQ(out[r][c], 0.0) << "no river in " << r << "," << c; }
                    EXPECT_EQ(in[r][c], 0.0) << "no re-infiltration with interaction 1";
                }
        });
    EXPECT_GT(exfiltrated[1], 0.0);
    EXPECT_GT(exfiltrated[2], 0.0) << "code 0 still exchanges";
    for (int k = 0; k <= 8; ++k) EXPECT_EQ(m.getReinfiltrationRecords()[k].reinfiltration, 0.0) << k;
}

// A river above a deep water table (interaction 2): the river cell takes
// water, its balance closes with it, and after the step value 13 of its
// subbasin holds the step's mean take in m^3/s, whatever the number of
// water steps (method 3 makes several).
TEST(SoilRiver, ReinfiltrationRecordHoldsTheStepsMeanRate) {
    RiverRun river(2);
    river.section.method = 3;
    river.section.iniLevel = "1";
    // Thin, conductive layers: several water steps per sub-step.
    river.run.soilTable[1] = SoilTypeEntry();
    river.run.soilTable[1].parse(&river.run.diag,
                                 "1 loam { method = MultipleHorizons; layers = 8; thickness = 0.1; ksat = 1e-4; "
                                 "theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; }",
                                 "MultipleHorizons");
    ASSERT_EQ(river.build(), 0) << river.run.takeConsole();
    unsatzonmodellklasse& m = *river.run.model;
    ReinfiltrationRecord* records = m.getReinfiltrationRecords();
    ASSERT_NE(records, nullptr);
    ASSERT_LT(m.groundwaterDistance[1][1], -0.5);
    river.run.data("river_depth")[1][1] = 0.3;
    river.run.data("precipitation")[1][1] = 40.0;  // mm per step
    double** in = river.run.data("river_infiltration");
    double** steps = river.run.data("number_of_substeps");
    const double subStepSeconds = 3600.0 / river.subSteps;
    const double area = 1000.0 * 1000.0;
    double before = cellWater(m, 1, 1);
    int waterSteps = 0;
    for (int hour = 1; hour <= 1; ++hour) {
        // The routing's values for the step, on instance 0.
        records[3].discharge = 0.5;
        records[3].flowVelocity = 1.0;
        records[3].reinfiltration = records[3].reinfiltrationMean = 0.0;
        double expected = 0.0;
        river.step(hour, [&](int) {
            const double after = cellWater(m, 1, 1);
            const double taken = in[1][1];
            EXPECT_NEAR(after - before, 40.0 / river.subSteps + taken - river.run.data("directflow")[1][1] -
                                            river.run.data("interflow")[1][1] - m.baseflow[1][1] -
                                            river.run.data("real_transpiration0")[1][1] -
                                            river.run.data("river_exfiltration")[1][1],
                        1e-9 * (before + 1.0));
            before = after;
            expected += taken / 1000.0 * area / subStepSeconds / river.subSteps;
            waterSteps = std::max(waterSteps, static_cast<int>(steps[1][1]));
        });
        EXPECT_GT(expected, 0.0) << "hour " << hour;
        EXPECT_NEAR(records[3].reinfiltration, expected, 1e-12 * expected) << "hour " << hour;
        EXPECT_EQ(records[3].reinfiltrationMean, 0.0);
        // The take of a sub-step is bounded by the river's share of it.
        EXPECT_LE(records[3].reinfiltration, 0.5 / river.subSteps * (1.0 + 1e-12));
        for (int k : {0, 1, 2, 4}) EXPECT_EQ(records[k].reinfiltration, 0.0) << k;
    }
    EXPECT_GE(waterSteps, 2) << "the case needs several water steps";
}

// A river cell's link code selects its record by the zone table: a code
// that maps to no subbasin stops the run at its first sub-step with 199;
// a fractional code is taken by its integer part.
TEST(SoilRiver, LinkCodeWithoutSubbasinStopsTheRun) {
    struct Case {
        double code;
        int expected;
    };
    const Case cases[] = {{9.0, ErrorCode::InvalidRiverLink}, {3.7, 0}, {-2.0, 0}};
    for (const Case& k : cases) {
        RiverRun river(2);
        ASSERT_EQ(river.build(), 0) << river.run.takeConsole();
        unsatzonmodellklasse& m = *river.run.model;
        river.run.data("river_links")[1][1] = k.code;
        river.run.data("river_depth")[1][1] = 0.1;
        m.getReinfiltrationRecords()[3].discharge = 10.0;
        m.getReinfiltrationRecords()[3].flowVelocity = 1.0;
        int code = 0;
        try {
            river.step(1);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, k.expected) << k.code;
        if (k.expected != 0) {
            EXPECT_NE(river.run.takeConsole().find("There is a river link \"9\" from the river link grid"),
                      std::string::npos);
        }
    }
}

// Received river cells cannot carry tracers yet: an instance that receives
// cells of its links stops, one that receives none runs on; without the
// groundwater model there are no records and no river grids.
TEST(SoilRiver, TracersAndMissingGroundwaterModel) {
    RiverRun river(2);
    ASSERT_EQ(river.build(), 0) << river.run.takeConsole();
    unsatzonmodellklasse& m = *river.run.model;
    m.tracerCount = 1;
    RiverLinkList links;
    std::vector<RiverCellList> sendList(1), receiveList(1);
    RiverLinkLists lists;
    lists.links = &links;
    lists.sendList = &sendList;
    lists.receiveList = &receiveList;
    auto codeOf = [&](RiverLinkLists* given) {
        m.riverLinks = given;
        int code = 0;
        try {
            m.prepareMPIReinfiltration();
        } catch (int c) {
            code = c;
        }
        return code;
    };
    EXPECT_EQ(codeOf(nullptr), 0) << "no link lists";
    EXPECT_EQ(codeOf(&lists), 0) << "no received cells";
    ::RiverCell cell;
    cell.row = 1;
    cell.column = 1;
    cell.linkId = 3;
    receiveList[0].push_back(cell);
    EXPECT_EQ(codeOf(&lists), ErrorCode::ReinfiltrationTracers);
    EXPECT_NE(river.run.takeConsole().find("prepareMPIReinfiltration() doesn't allow tracers yet"), std::string::npos);
    m.riverLinks = nullptr;
    m.tracerCount = 0;

    SoilRun plain;
    plain.grid("flow_times", 0.0);
    SoilSection section;
    section.interaction = 2;
    ASSERT_EQ(plain.construct(section.text()), 0);
    int error = -1;
    plain.model->initTracers(&error, 0, nullptr, nullptr, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(plain.model->getReinfiltrationRecords(), nullptr);
    EXPECT_EQ(plain.data("river_infiltration"), nullptr);
}

// Three river cells of one link, downhill from (1,3) over (1,1) to (1,2),
// and a river too small for all of them: the cell furthest upstream takes
// first, the ones below only what it left, on any thread count.
TEST(SoilRiver, CellsOfALinkTakeFromUpstreamDown) {
    auto run = [](int threads) {
        RiverRun river(2);
        river.section.iniLevel = "1";
        double** elevation = river.run.data("[elevation_model]");
        elevation[1][3] = 1003.0;
        elevation[1][1] = 1002.0;
        elevation[1][2] = 1001.0;
        river.run.data("river_links")[1][2] = 3.0;
        river.run.data("river_links")[1][3] = 3.0;
        EXPECT_EQ(river.build(), 0) << river.run.takeConsole();
        unsatzonmodellklasse& m = *river.run.model;
        for (int c = 1; c <= 3; ++c) river.run.data("river_depth")[1][c] = 0.3;
        ReinfiltrationRecord* records = m.getReinfiltrationRecords();
        records[3].discharge = 0.02;  // m^3/s: 18 m^3 of the 36 m^3 one cell could take per sub-step
        records[3].flowVelocity = 1.0;
        std::vector<double> taken;
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        river.step(1, [&](int) {
            for (int c = 1; c <= 3; ++c) taken.push_back(river.run.data("river_infiltration")[1][c]);
        });
        omp_set_num_threads(previous);
        taken.push_back(records[3].reinfiltration);
        return taken;
    };
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    ASSERT_EQ(one.size(), 7u);
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], four[i]) << i;
    // The first sub-step: the upstream cell (1,3) takes the river's share;
    // the cells below it get nothing.
    EXPECT_GT(one[2], 0.0);
    EXPECT_EQ(one[0], 0.0);
    EXPECT_EQ(one[1], 0.0);
    EXPECT_LE(one[6], 0.02 / 2 * (1.0 + 1e-12));
}
