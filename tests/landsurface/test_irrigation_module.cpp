// Irrigation on a small dry plot: each rule and origin against hand values,
// the surface-water shares of reservoirs and rivers along the topology, the
// demand independent of the output statistics, and the wiring failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "irrigation_fixture.h"

using irr::IrrigationRun;

namespace {
bool dataCell(int r, int c) { return ls::LandsurfaceRun::ownCell(r, c); }
}  // namespace

TEST(IrrigationStep, EveryRuleOnADryPlot) {
    struct Case {
        const char* what;
        int method, origin, interval;
        double sb1, ratio, previous, pumping;
        int month, day;
        double expected;
    };
    // SBLOW 0.25, SBHIGH 0.35, root depth 0.5 m, minimum ratio 0.6; the
    // schedule lists 24 and 48 mm on June 15 (first wins) and 10 mm on July 1.
    const Case cases[] = {
        {"table, hourly share of a listed day", 1, 1, 60, 0.2, 1.0, 0.0, 1000, 6, 15, 1.0},
        {"schedule text, daily", 2, 1, 1440, 0.2, 1.0, 0.0, 1000, 7, 1, 10.0},
        {"table, a day not listed", 1, 1, 1440, 0.2, 1.0, 5.0, 1000, 6, 16, 0.0},
        {"soil moisture, daily start", 3, 1, 1440, 0.2, 1.0, 0.0, 1000, 6, 16, 75.0},
        {"soil moisture, daily stop", 3, 1, 1440, 0.3, 1.0, 75.0, 1000, 6, 16, 0.0},
        {"soil moisture, hourly start", 3, 1, 60, 0.2, 1.0, 0.0, 1000, 6, 16, 3.125},
        {"soil moisture, hourly running above SBLOW", 3, 1, 60, 0.3, 1.0, 3.125, 1000, 6, 16, 3.125},
        {"ratio, daily start", 4, 1, 1440, 0.2, 0.4, 0.0, 1000, 6, 16, 75.0},
        {"ratio, daily, ratio reached", 4, 1, 1440, 0.2, 0.8, 75.0, 1000, 6, 16, 0.0},
        {"groundwater capped by the pumpable water", 3, 1, 1440, 0.2, 1.0, 0.0, 20, 6, 16, 20.0},
        {"surface water, river ample", 3, 2, 1440, 0.2, 1.0, 0.0, 20, 6, 16, 75.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        IrrigationRun run;
        IrrigationTableEntry& e = run.entries[1];
        e.method = k.method;
        e.origin = k.origin;
        e.minETRtoETP = 0.6;
        e.addEvent(6, 15, 24.0);
        e.addEvent(6, 15, 48.0);
        e.addEvent(7, 1, 10.0);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                run.grid("SB_1_grid")[r][c] = k.sb1;
                run.grid("ETR2ETP")[r][c] = k.ratio;
                run.grid("irrigation_amounts")[r][c] = k.previous;
                run.grid("Max_Pumping")[r][c] = k.pumping;
                run.grid("precipitation")[r][c] = 2.0;
            }
        // A cell without a code and one with a code beyond the table.
        run.grid("irrigation_codes")[3][1] = 0.0;
        run.grid("irrigation_codes")[3][2] = 5.0;
        SubmodelRun::writeControlFile(IrrigationRun::section(k.interval));
        int code = -1;
        irrigationclass* m = run.build(&code);
        ASSERT_NE(m, nullptr) << run.console.str();
        run.wire(*m);
        m->runTimeStep(0, k.interval == 60 ? 12 : 24, k.day, k.month, 2001);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                const double w = run.grid("irrigation_amounts")[r][c];
                if (!dataCell(r, c)) {
                    EXPECT_EQ(w, -9999.0);
                    continue;
                }
                const double expected = r == 3 ? 0.0 : k.expected;
                EXPECT_DOUBLE_EQ(w, expected) << r << "," << c;
                EXPECT_DOUBLE_EQ(run.grid("precipitation")[r][c], 2.0 + expected) << r << "," << c;
            }
        IrrigationRun::finish(m);
    }
}

// Subbasin 1 (zone 3, 0.4 of 0.005 km²) drains into subbasin 2 (0.6). Every
// cell asks 24 mm of surface water a day. Subbasin 1 has 10 mm in its
// reservoirs and 7 mm in its river, subbasin 2 30 mm in its river.
TEST(IrrigationStep, SurfaceWaterFromReservoirsThenRiversDownstream) {
    for (int statisticCode : {0, 2001, 2003}) {
        SCOPED_TRACE(statisticCode);
        IrrigationRun run;
        run.entries[1].method = 1;
        run.entries[1].origin = 2;
        run.entries[1].addEvent(6, 15, 24.0);
        run.river = {0, 7, 30};
        run.reservoir = {0, 10, 0};
        run.downstream = {0, 2, 0};
        run.targets.downstream = run.downstream.data();
        int flag = 1;
        run.riverRecords[2].routingDescription = flag;
        run.riverRecords[2].discharge = 1.0;
        run.riverRecords[2].channelArea = 0.003;
        run.riverRecords[1].discharge = 1.0;  // no routing description: untouched
        SubmodelRun::writeControlFile(IrrigationRun::section(1440, statisticCode, statisticCode));
        int code = -1;
        irrigationclass* m = run.build(&code);
        ASSERT_NE(m, nullptr) << run.console.str();
        run.wire(*m);
        m->runTimeStep(0, 24, 15, 6, 2001);

        // Subbasin 1: 14 mm from the river of which 7 are there: rho 0.5,
        // (10 + 0.5 * 14) / 24 of the demand. Subbasin 2: its river less
        // what subbasin 1 took upstream (7 * 0.4 / 0.6) still covers 24 mm.
        const double w1 = 17.0, w2 = 24.0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c)
                if (dataCell(r, c)) {
                    EXPECT_NEAR(run.grid("irrigation_amounts")[r][c], r == 1 ? w1 : w2, 1e-12) << r << "," << c;
                }
        EXPECT_DOUBLE_EQ(run.river[1], 0.5);
        EXPECT_DOUBLE_EQ(run.river[2], 1.0);
        EXPECT_DOUBLE_EQ(run.reservoir[1], 10.0);
        EXPECT_DOUBLE_EQ(run.reservoir[2], 0.0);
        // The demand records handed to the routing: area-weighted sum and area.
        const ZoneRecord* sw = m->getSurfaceWaterIrrigationRecords();
        ASSERT_NE(sw, nullptr);
        EXPECT_NEAR(sw[1].count, 2 * w1, 1e-12);
        EXPECT_DOUBLE_EQ(sw[1].weighted, 2.0);
        EXPECT_NEAR(sw[2].count, 3 * w2, 1e-12);
        EXPECT_DOUBLE_EQ(sw[2].weighted, 3.0);
        // The channel of subbasin 2 loses subbasin 1's 7 mm and its own 24 mm.
        const double perMm = 16.666666666666668 / 1440.0 * 0.005;
        const double q = 1.0 - perMm * 0.4 * 7.0 - perMm * 0.6 * 24.0;
        EXPECT_NEAR(run.riverRecords[2].discharge, q, 1e-14);
        EXPECT_NEAR(run.riverRecords[2].channelFlow[0], q / 0.003 * 1440 * 0.06, 1e-9);
        EXPECT_EQ(run.riverRecords[1].discharge, 1.0);
        IrrigationRun::finish(m);
    }
}

TEST(IrrigationStep, NoWaterAnywhereCutsSurfaceWaterToNothing) {
    IrrigationRun run;
    run.entries[1].method = 1;
    run.entries[1].origin = 2;
    run.entries[1].addEvent(6, 15, 24.0);
    run.river = {0, 0, 0};
    SubmodelRun::writeControlFile(IrrigationRun::section(1440));
    int code = -1;
    irrigationclass* m = run.build(&code);
    ASSERT_NE(m, nullptr);
    run.wire(*m);
    m->runTimeStep(0, 24, 15, 6, 2001);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c)
            if (dataCell(r, c)) {
                EXPECT_EQ(run.grid("irrigation_amounts")[r][c], 0.0);
                EXPECT_EQ(run.grid("precipitation")[r][c], 0.0);
            }
    EXPECT_EQ(run.river[1], 0.0);
    IrrigationRun::finish(m);
}

// A started event over three hourly steps whose source is short in the
// first (or first two) and ample after: every step applies the smaller of the
// event's rate and what the source offers it, and a step with enough water
// applies the whole rate again. SB_1 0.2 stays below SBLOW 0.25, so the
// event runs with its start rate (0.35 - 0.2) * 0.5 m / 24 = 3.125 mm an hour
// on both subbasins (no topology: each river serves its own subbasin).
TEST(IrrigationStep, AShortStepCutsThatStepAloneNotTheEvent) {
    struct Case {
        const char* what;
        int method, origin;
        // Per step: river of subbasin 1, its reservoir water, the pumpable
        // groundwater of every cell.
        double river[3], reservoir[3], pumping[3];
        double expected[3];  // subbasin 1's amount per step
    };
    const double D = 3.125;
    const Case cases[] = {
        {"suction rule, river short then ample", 3, 2, {1.0, 2.0, 50.0}, {0, 0, 0}, {1e3, 1e3, 1e3}, {1.0, 2.0, D}},
        {"ratio rule, river short then ample", 4, 2, {0.5, 50.0, 50.0}, {0, 0, 0}, {1e3, 1e3, 1e3}, {0.5, D, D}},
        {"no river at all, then ample", 3, 2, {0.0, 0.0, 50.0}, {0, 0, 0}, {1e3, 1e3, 1e3}, {0.0, 0.0, D}},
        {"reservoir and river short, then the reservoir ample", 3, 2, {0.5, 0.0, 0.0}, {1.0, 2.0, 50.0},
         {1e3, 1e3, 1e3}, {1.5, 2.0, D}},
        {"groundwater short, then ample", 3, 1, {0, 0, 0}, {0, 0, 0}, {1.0, 2.5, 50.0}, {1.0, 2.5, D}},
        {"ratio rule, groundwater short, then ample", 4, 1, {0, 0, 0}, {0, 0, 0}, {0.0, 50.0, 50.0}, {0.0, D, D}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        IrrigationRun run;
        run.entries[1].method = k.method;
        run.entries[1].origin = k.origin;
        run.entries[1].minETRtoETP = 0.6;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                run.grid("SB_1_grid")[r][c] = 0.2;
                run.grid("ETR2ETP")[r][c] = 0.4;
            }
        SubmodelRun::writeControlFile(IrrigationRun::section(60));
        int code = -1;
        irrigationclass* m = run.build(&code);
        ASSERT_NE(m, nullptr) << run.console.str();
        run.wire(*m);
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            // The routing offers anew every step; subbasin 2 always has
            // water enough.
            run.river = {0, k.river[step], 1000};
            run.reservoir = {0, k.reservoir[step], 0};
            run.riverRows[0] = run.river.data();
            run.reservoirRows[0] = run.reservoir.data();
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c) {
                    run.grid("precipitation")[r][c] = 0.0;
                    run.grid("Max_Pumping")[r][c] = r == 1 ? k.pumping[step] : 1e3;
                }
            m->runTimeStep(0, 12 + step, 16, 6, 2001);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c)
                    if (dataCell(r, c)) {
                        const double want = r == 1 ? k.expected[step] : D;
                        EXPECT_NEAR(run.grid("irrigation_amounts")[r][c], want, 1e-12) << r << "," << c;
                        EXPECT_NEAR(run.grid("precipitation")[r][c], want, 1e-12) << r << "," << c;
                    }
            // What the routing books for the subbasin is what its cells got.
            const ZoneRecord* sw = m->getSurfaceWaterIrrigationRecords();
            ASSERT_NE(sw, nullptr);
            const double surface = k.origin == 2 ? k.expected[step] : 0.0;
            EXPECT_NEAR(sw[1].count, 2 * surface, 1e-12);
        }
        IrrigationRun::finish(m);
    }
}

TEST(IrrigationWiring, RoutingOffStopsWithItsText) {
    struct Case {
        const char* what;
        bool river, reservoir, targets, areas;
        const char* text;
    };
    const Case cases[] = {
        {"no river availability", false, true, true, true,
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array maxirrig[] is NULL\n"},
        {"no reservoir availability", true, false, true, true,
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
         "maxirrigFromReservoirs[] is NULL\n"},
        {"no routing target", true, true, false, true,
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array routing-target is "
         "NULL)\n"},
        {"no area table", true, true, true, false,
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel is NULL)\n"},
    };
    // The console shows the message after its "FATAL: ".
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        IrrigationRun run;
        SubmodelRun::writeControlFile(IrrigationRun::section(1440));
        int code = -1;
        irrigationclass* m = run.build(&code);
        ASSERT_NE(m, nullptr);
        run.riverRows[0] = run.river.data();
        run.reservoirRows[0] = run.reservoir.data();
        int thrown = 0;
        try {
            m->setIrrigationLimits(k.river ? run.riverRows : nullptr, k.reservoir ? run.reservoirRows : nullptr);
            m->setRoutingTarget(k.targets ? &run.targets : nullptr);
            m->setReleaseArray(k.areas ? &run.areaTable : nullptr);
        } catch (int c) {
            thrown = c;
        }
        EXPECT_EQ(thrown, 60);
        EXPECT_NE(run.console.str().find(k.text), std::string::npos) << run.console.str();
        IrrigationRun::finish(m);
    }
}

TEST(IrrigationSection, BadLinesAndSwitches) {
    {
        IrrigationRun run;
        SubmodelRun::writeControlFile("[irrigation]\n1\n1440\ngw.stat 0\nsw.stat\n");
        int code = -1;
        EXPECT_EQ(run.build(&code), nullptr);
        EXPECT_EQ(code, 17);
        EXPECT_NE(run.console.str().find("Name des GWSTANDstatfiles fuer "), std::string::npos);
    }
    {
        IrrigationRun run;
        run.remove("SBHIGH_grid");
        SubmodelRun::writeControlFile(IrrigationRun::section(1440));
        int code = -1;
        EXPECT_EQ(run.build(&code), nullptr);
        EXPECT_EQ(code, 33);
    }
    {
        // Spin-up switch 1: nothing beyond the header is read and nothing
        // changes.
        IrrigationRun run;
        run.entries[1].addEvent(6, 15, 24.0);
        SubmodelRun::writeControlFile("[irrigation]\n1\n1440\n");
        int code = -1;
        irrigationclass* m = run.build(&code, 1);
        ASSERT_NE(m, nullptr) << run.console.str();
        m->runTimeStep(0, 24, 15, 6, 2001);
        EXPECT_EQ(run.grid("precipitation")[1][1], 0.0);
        EXPECT_EQ(run.grid("irrigation_amounts")[1][1], 0.0);
        IrrigationRun::finish(m);
    }
}
