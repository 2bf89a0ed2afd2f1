// The groundwater sub-step on one instance against analytic references:
// steady confined flow between two fixed heads (a line; with uniform
// recharge a parabola) for both methods, the Theis drawdown around a pumped
// cell, the water balance of every cell and of the grid, and the edge cases
// of the transmissivity, flux, baseflow and solver loops.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "groundwater_fixture.h"
#include "soil/GroundwaterKernels.h"

namespace {

// Holds the modelobject of one instance and frees the columnRanges array that singleInstance
// leaves in it. Declare it before the AquiferRun that uses mo: locals are destroyed in reverse
// order, so the run goes first.
struct SingleGrid {
    SingleGrid(int nrows, int ncols) { singleInstance(mo, nrows, ncols); }
    ~SingleGrid() { delete[] mo.columnRanges; }
    modelobject mo;
};

// h(x) = 110 - x/200 + R/(2T) x (2000 - x), T = 1e-3 m^2/s, cells of 100 m.
double steadyHead(double x, double recharge) { return 110.0 - x / 200.0 + recharge / 2e-3 * x * (2000.0 - x); }

// Strip of 21 columns, 2000 m between the fixed heads at columns 1 and 21. Free cells start at 105
// m, the mean of both ends, so without recharge the solver still has to build the slope.
AquiferProblem steadyStrip(int method, double recharge) {
    AquiferProblem p;
    p.nrows = 3;
    p.ncols = 21;
    p.settings.method = method;
    p.settings.maxIterations = 200000;
    p.settings.maxError = 1e-12;
    p.settings.relaxation = 0.0;
    // A sub-step of this length makes the storage term tiny against the lateral exchange, so a few
    // sub-steps reach the steady state that steadyHead describes.
    p.settings.timeIntervalMinutes = 1e6;
    p.head = [](int, int, int) { return 105.0; };
    p.fixedHead = [](int, int c, int) { return c == 1 ? 110.0 : c == 21 ? 100.0 : NODATA; };
    // NODATA means no prescribed inflow. The fixed-head columns get none, and a recharge of 0 is
    // passed as NODATA too, so that case runs without any inflow.
    p.fixedInflow = [recharge](int, int c, int) { return (c == 1 || c == 21 || recharge == 0.0) ? NODATA : recharge; };
    return p;
}

// Exponential integral E1(u) = W(u) from its series.
double wellFunction(double u) {
    // The series is -gamma - ln u + u - u^2/4 + ... After step n, term holds (-u)^n / n!, so
    // subtracting term / n gives the alternating signs. Sixty terms are ample for the arguments
    // used here, which stay below 0.32.
    double sum = -0.5772156649015329 - std::log(u), term = 1.0;
    for (int n = 1; n < 60; ++n) {
        term *= -u / n;
        sum -= term / n;
    }
    return sum;
}

}  // namespace

TEST(GroundwaterAquifer, SteadyConfinedFlowBetweenFixedHeads) {
    for (int method : {1, 2})
        for (double recharge : {0.0, 1e-8}) {
            SingleGrid grid(3, 21);
            AquiferRun run(grid.mo, steadyStrip(method, recharge), MPI_COMM_SELF);
            run.run(4);
            const GroundwaterLayerGrids& g = run.layer(1);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 21; ++c) {
                    const double x = (c - 1) * 100.0;
                    EXPECT_NEAR(g.head[r][c], steadyHead(x, recharge), 1e-6)
                        << "method " << method << " recharge " << recharge << " cell " << r << "," << c;
                    if (c < 21) {
                        // The flux is per unit area, so it takes the conductivity 1e-4 and not the
                        // transmissivity. Without recharge the head falls 0.5 m per 100 m cell,
                        // which gives 5e-7 m/s, positive towards higher columns. Column 21 has no
                        // east interface and is left out.
                        const double darcy = (steadyHead(x, recharge) - steadyHead(x + 100.0, recharge)) * 1e-4 / 100.0;
                        EXPECT_NEAR(g.flowX[r][c], darcy, 1e-13) << "method " << method << " cell " << c;
                    }
                    EXPECT_NEAR(g.flowY[r][c], 0.0, 1e-15);
                    // Fixed-head cells are excluded because their head cannot respond to the water
                    // they gain or lose.
                    if (c > 1 && c < 21) { EXPECT_NEAR(g.balance[r][c], 0.0, 1e-6) << "steady free cell balances"; }
                }
            if (recharge == 0.0) { EXPECT_NEAR(g.flowX[2][1], 5.0e-7, 1e-13); }
        }
}

// The same line and parabola along a column: the row solver reaches them
// through its explicit north-south terms, in sub-steps below its stable
// limit S dy^2 / (2 T) = 500 s.
TEST(GroundwaterAquifer, SteadyConfinedFlowAlongAColumn) {
    for (int method : {1, 2})
        for (double recharge : {0.0, 1e-8}) {
            AquiferProblem p = steadyStrip(method, recharge);
            // Swapping the dimensions turns the strip into 21 rows by 3 columns. The fixed heads
            // and the inflow of steadyStrip test the column number, so both must be replaced by
            // versions that test the row.
            std::swap(p.nrows, p.ncols);
            p.fixedHead = [](int r, int, int) { return r == 1 ? 110.0 : r == 21 ? 100.0 : NODATA; };
            p.fixedInflow = [recharge](int r, int, int) { return (r == 1 || r == 21 || recharge == 0.0) ? NODATA : recharge; };
            int subSteps = 4;
            if (method == 2) {
                // 400 s keeps the explicit terms below the 500 s limit, at the price of many
                // sub-steps: 20000 of them cover 8e6 s. The slowest deviation from the steady
                // state decays with L^2 S / (pi^2 T), about 4e4 s, so roughly 200 such times pass
                // before the heads are compared.
                p.settings.timeIntervalMinutes = 400.0 / 60.0;
                subSteps = 20000;
            }
            SingleGrid grid(21, 3);
            AquiferRun run(grid.mo, p, MPI_COMM_SELF);
            run.run(subSteps);
            const GroundwaterLayerGrids& g = run.layer(1);
            for (int r = 1; r <= 21; ++r) {
                const double y = (r - 1) * 100.0;
                EXPECT_NEAR(g.head[r][2], steadyHead(y, recharge), 1e-6) << "method " << method << " row " << r;
                if (r < 21) {
                    const double darcy = (steadyHead(y, recharge) - steadyHead(y + 100.0, recharge)) * 1e-4 / 100.0;
                    EXPECT_NEAR(g.flowY[r][2], darcy, 1e-13) << "method " << method << " row " << r;
                }
            }
        }
}

// Unconfined: the transmissivity follows the saturated thickness, and the
// steady heads between two fixed heads approach the Dupuit parabola
// h^2 = h0^2 - (h0^2 - hL^2) x / L (base at 0, top far above).
TEST(GroundwaterAquifer, SteadyUnconfinedFlowFollowsDupuit) {
    for (int method : {1, 2}) {
        AquiferProblem p = steadyStrip(method, 0.0);
        p.head = [](int, int, int) { return 15.0; };
        p.top = [](int, int, int) { return 200.0; };
        // Top and thickness are equal, which puts the base at 0. Heads between 10 and 20 m stay
        // far below the top, so the wetted thickness equals the head.
        p.thickness = [](int, int, int) { return 200.0; };
        p.fixedHead = [](int, int c, int) { return c == 1 ? 20.0 : c == 21 ? 10.0 : NODATA; };
        SingleGrid grid(3, 21);
        AquiferRun run(grid.mo, p, MPI_COMM_SELF);
        run.run(30);
        for (int c = 1; c <= 21; ++c) {
            const double x = (c - 1) * 100.0;
            // Halfway, at x = 1000 m, this gives sqrt(250) = 15.81 m, where a constant
            // transmissivity would give 15 m. The tolerance of 0.01 m therefore tells the two
            // apart.
            const double dupuit = std::sqrt(400.0 - 300.0 * x / 2000.0);
            EXPECT_NEAR(run.layer(1).head[2][c], dupuit, 0.01) << "method " << method << " column " << c;
        }
    }
}

TEST(GroundwaterAquifer, TheisDrawdownAroundAPumpedCell) {
    // The well sits 600 m from the outermost cell centres, twice the largest distance compared
    // below, because the Theis solution assumes an aquifer without borders.
    const int n = 121, centre = 61;
    AquiferProblem p;
    p.nrows = p.ncols = n;
    p.cellsize = 10.0;
    p.settings.method = 1;
    p.settings.maxIterations = 10000;
    p.settings.maxError = 1e-8;
    p.settings.relaxation = 0.0;
    p.settings.timeIntervalMinutes = 60.0;
    p.settings.subStepCount = 60;  // 60 s sub-steps
    const double pumping = 5e-3;   // m^3/s
    // The prescribed inflow is a rate per area: 5e-3 m^3/s over a cell of 10 m x 10 m is 5e-5 m/s,
    // negative for a withdrawal.
    p.fixedInflow = [&](int r, int c, int) { return (r == centre && c == centre) ? -pumping / 100.0 : NODATA; };
    SingleGrid grid(n, n);
    AquiferRun run(grid.mo, p, MPI_COMM_SELF);
    // 120 sub-steps of 60 s make the 7200 s used as t below. Change the two together.
    run.run(120);
    const double T = 1e-3, S = 1e-4, t = 7200.0;
    for (int cells : {5, 10, 20, 30}) {
        const double r = cells * 10.0;
        // u runs from 0.0087 at 50 m to 0.3125 at 300 m, which means drawdowns of about 1.66 m and
        // 0.35 m. The tolerance is relative, so the small distant drawdown is tested as strictly
        // as the near one.
        const double u = r * r * S / (4 * T * t);
        const double theis = pumping / (4 * M_PI * T) * wellFunction(u);
        const double drawdown = 100.0 - run.layer(1).head[centre][centre + cells];
        EXPECT_NEAR(drawdown, theis, 0.025 * theis) << "r = " << r << " m";
    }
    // The pumped cell books its withdrawal: it balances like any other.
    EXPECT_NEAR(run.layer(1).balance[centre][centre], 0.0, 1e-4);
}

// Storage change = lateral + leakage + prescribed inflow + fixed-head
// exchange, per free cell and summed over the grid, with two leaky layers.
TEST(GroundwaterAquifer, WaterBalanceClosesPerCellAndOverTheGrid) {
    AquiferProblem p;
    p.nrows = 6;
    p.ncols = 7;
    p.layers = 2;
    p.settings.method = 1;
    // With alpha 1 the lateral terms use the new heads alone, so the exchange with the fixed cells
    // can be summed from g.head below. Any other alpha would need the weighted mean of old and new
    // heads there.
    p.settings.alpha = 1.0;
    p.settings.maxIterations = 100000;
    p.settings.maxError = 1e-13;
    p.settings.relaxation = 1.0;
    p.settings.timeIntervalMinutes = 600.0;
    p.head = [](int r, int c, int l) { return 100.0 + 0.3 * r - 0.2 * c + 0.5 * l; };
    // Heads near 100 m lie far above both tops, so the layers stay confined and the storage change
    // below may be taken as coefficient times head change.
    p.top = [](int, int, int l) { return l == 1 ? 60.0 : 50.0; };
    p.kx = [](int r, int c, int) { return 1e-4 * (1.0 + 0.1 * ((r + 2 * c) % 4)); };
    p.storage = [](int, int c, int l) { return l == 1 ? 0.05 : 1e-3 * c; };
    p.fixedHead = [](int r, int c, int l) { return (l == 2 && c == 7) ? 101.0 + 0.1 * r : NODATA; };
    p.fixedInflow = [](int r, int c, int l) { return (l == 1 && r == 3 && c == 3) ? 2e-6 : (l == 2 && r == 5 && c == 2) ? -1e-6 : NODATA; };
    p.leakance = [](int, int, int) { return 1e-6; };
    SingleGrid grid(6, 7);
    AquiferRun run(grid.mo, p, MPI_COMM_SELF);
    run.aquifer->runSubStep();
    GroundwaterAquifer& a = *run.aquifer;
    const double dt = a.subStepSeconds(), area = 1e4;
    double storageChange = 0.0, sources = 0.0, fixedExchange = 0.0;
    for (int l = 1; l <= 2; ++l) {
        const GroundwaterLayerGrids& g = run.layer(l);
        // Valid heads lie above NODATA, so this comparison marks the cells with a prescribed head.
        auto fixed = [&](int r, int c) { return g.fixedHead[r][c] > NODATA; };
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 7; ++c) {
                if (fixed(r, c)) continue;
                EXPECT_NEAR(g.balance[r][c], 0.0, 1e-7) << "layer " << l << " cell " << r << "," << c;
                storageChange += g.storage[r][c] * (g.head[r][c] - g.headOld[r][c]) * area;
                // The exchange is kept with the upper layer, positive upwards, so layer 2 takes it
                // with the opposite sign. Both entries cancel in the sum except in column 7: there
                // the lower cell is fixed and skipped, and layer 1's leakage remains as a true
                // source.
                double leak = l == 1 ? g.leakage[r][c] : -run.layer(1).leakage[r][c];
                double q = g.fixedInflow[r][c] > NODATA ? g.fixedInflow[r][c] : 0.0;
                sources += (leak + q) * area * dt;
                // Lateral exchange with fixed-head neighbours.
                if (c < 7 && fixed(r, c + 1)) fixedExchange += g.transX[r][c] * (g.head[r][c + 1] - g.head[r][c]) * dt;
                // transX[r][c] belongs to the interface between c and c + 1, so the west side
                // reads c - 1. In square cells width and distance cancel, which makes T times head
                // difference times dt a volume. North and south need no term, as the fixed cells
                // fill a whole column.
                if (c > 1 && fixed(r, c - 1)) fixedExchange += g.transX[r][c - 1] * (g.head[r][c - 1] - g.head[r][c]) * dt;
            }
    }
    // Demands that more than 1 m^3 crosses the fixed heads, so the balance cannot close merely
    // because nothing flows.
    EXPECT_GT(std::fabs(fixedExchange), 1.0);
    EXPECT_NEAR(storageChange, sources + fixedExchange, 1e-8 * std::fabs(storageChange) + 1e-9);
}

TEST(GroundwaterAquifer, IterationCounts) {
    struct Case {
        int method, maxIterations;
        bool allFixed;
        int sweeps;
        const char* why;
    } cases[] = {
        {1, 0, false, 1, "maxiter 0: one sweep"},
        {1, 1, false, 1, "maxiter 1: one sweep"},
        {2, 50, false, 1, "method 2: one solve"},
        {1, 50, true, 1, "every cell fixed: change 0 after one sweep"},
        {3, 50, false, 1, "another method: no solve"},
    };
    for (const Case& k : cases) {
        AquiferProblem p = steadyStrip(k.method, 0.0);
        p.settings.maxIterations = k.maxIterations;
        p.settings.maxError = 1e-9;
        if (k.allFixed) p.fixedHead = [](int, int c, int) { return 100.0 + c; };
        SingleGrid grid(3, 21);
        AquiferRun run(grid.mo, p, MPI_COMM_SELF);
        run.aquifer->runSubStep();
        // The report is indexed by layer from 1. Method 3 also counts one sweep although its heads
        // do not move, which the last check of the loop confirms.
        EXPECT_EQ(run.aquifer->reports[1].iterations, k.sweeps) << k.why;
        if (k.allFixed) { EXPECT_EQ(run.aquifer->reports[1].change, 0.0) << k.why; }
        if (k.method == 3) { EXPECT_EQ(run.layer(1).head[2][5], 105.0) << k.why; }
    }
}

// A 3 x 4 grid with one nodata cell, a partly and a fully glacierized cell.
TEST(GroundwaterAquifer, TransmissivityFluxAndBaseflowEdgeCases) {
    AquiferProblem p;
    p.nrows = 3;
    p.ncols = 4;
    p.settings.method = 3;  // heads stay: the loops alone are under test
    p.zone = [](int r, int c) { return (r == 3 && c == 4) ? NODATA : 1.0; };
    p.glacier = [](int r, int c) { return (r == 1 && c == 2) ? 0.4 : (r == 2 && c == 3) ? 1.0 : 0.0; };
    // Heads rise by 1 m per column and are equal along a column, so flow in x runs westwards and
    // is negative.
    p.head = [](int, int c, int) { return 100.0 + c; };
    SingleGrid grid(3, 4);
    AquiferRun run(grid.mo, p, MPI_COMM_SELF);
    run.aquifer->runSubStep();
    const GroundwaterLayerGrids& g = run.layer(1);
    const double T = 10.0 * 1e-4;
    // Interfaces are stored with their west or north cell. The west side of the partly glacierized
    // cell (1,2) is therefore read at transX[1][1], and its own entries hold its east and south
    // sides.
    struct Case {
        double** grid;
        int r, c;
        double expected;
        const char* why;
    } cases[] = {
        {g.transX, 2, 1, T, "two wet confined cells: T"},
        {g.transX, 1, 4, 0.0, "last column"},
        {g.transY, 3, 1, 0.0, "last row"},
        {g.transX, 1, 1, 0.0, "west interface of a partly glacierized cell"},
        {g.transX, 1, 2, 0.0, "own east interface of a partly glacierized cell"},
        {g.transY, 1, 2, 0.0, "own south interface of a partly glacierized cell"},
        {g.transX, 2, 3, 0.0, "fully glacierized cell"},
        {g.transX, 2, 2, 0.0, "towards a fully glacierized cell"},
        {g.flowX, 2, 2, 0.0, "flux towards a fully glacierized cell: 0"},
        {g.flowY, 2, 4, NODATA, "flux towards a cell without data: nodata"},
        {g.flowX, 3, 3, NODATA, "flux east towards a cell without data: nodata"},
        {g.flowX, 1, 3, -1.0 * 1e-4 / 100.0, "Darcy flux from the cell's own conductivity, westwards"},
    };
    for (const Case& k : cases) EXPECT_DOUBLE_EQ(k.grid[k.r][k.c], k.expected) << k.why;
    EXPECT_EQ(run.aquifer->coupling.baseflow[2][3], 0.0) << "glacier share 1: no baseflow";
}

TEST(GroundwaterAquifer, FrozenGroundAndZoneBorders) {
    AquiferProblem p;
    p.nrows = 1;
    p.ncols = 4;
    p.settings.method = 3;
    // Flow control 3 closes interfaces between different zones. Cells 2 and 3 are both wet with 6
    // m, so without the border they would conduct 6e-4 like cells 3 and 4.
    p.settings.flowControl = 3;
    p.zone = [](int, int c) { return c <= 2 ? 1.0 : 2.0; };
    p.head = [](int, int c, int) { return c == 1 ? 95.0 : 96.0; };
    p.top = [](int, int, int) { return 100.0; };  // unconfined: wetted thickness h - top + b
    SingleGrid grid(1, 4);
    // Row and column 0 are padding for the indices from 1. The frozen depth of 10 m takes up the
    // whole thickness of cell 1.
    double frozenStorage[2][5] = {{0}, {0, 10.0, 0.0, 0.0, 0.0}};
    double* frozenRows[2] = {frozenStorage[0], frozenStorage[1]};
    AquiferRun run(grid.mo, p, MPI_COMM_SELF);
    run.aquifer->coupling.frozenDepth = frozenRows;
    // Called directly instead of through a sub-step, after the frozen depth is attached, because
    // the reduced thickness enters here.
    run.aquifer->computeTransmissivities();
    const GroundwaterLayerGrids& g = run.layer(1);
    // Cell 1 frozen through: (95 - 100 + 0) K < 0, dry; cell 2 wet and higher:
    // water enters the dry cell with cell 2's value (6 m x K).
    EXPECT_DOUBLE_EQ(g.transX[1][1], 6.0 * 1e-4);
    EXPECT_DOUBLE_EQ(g.transX[1][2], 0.0) << "zone border with flow control 3";
    EXPECT_DOUBLE_EQ(g.transX[1][3], 6.0 * 1e-4);
}

TEST(GroundwaterAquifer, RowSolverIsolatedCellAndLeakage) {
    // An isolated cell (no conductivity on any side) with an inflow rises
    // by q dt / S; two layers exchange by leakage from the previous heads.
    AquiferProblem p;
    p.nrows = 1;
    p.ncols = 3;
    p.layers = 2;
    p.settings.method = 2;
    // Zero conductivity in column 2 closes both of its interfaces in x, and with a single row
    // there is no neighbour in y.
    p.kx = [](int, int c, int) { return c == 2 ? 0.0 : 1e-4; };
    p.ky = [](int, int, int) { return 0.0; };
    p.fixedInflow = [](int, int c, int l) { return (l == 2 && c == 2) ? 1e-6 : NODATA; };
    p.head = [](int, int, int l) { return l == 1 ? 100.0 : 100.5; };
    p.leakance = [](int, int, int) { return 1e-7; };
    SingleGrid grid(1, 3);
    AquiferRun run(grid.mo, p, MPI_COMM_SELF);
    run.aquifer->runSubStep();
    // The inflow alone lifts the head by 1e-6 x 3600 / 1e-4 = 36 m, to 136.5 m.
    EXPECT_NEAR(run.layer(2).head[1][2], 100.5 + 1e-6 * 3600.0 / 1e-4, 1e-9);
    // The lower start head is 0.5 m higher, so water moves upwards and the value is positive. The
    // heads after the solve would give another difference.
    EXPECT_NEAR(run.layer(1).leakage[1][1], 0.5 * 1e-7, 1e-20);
    EXPECT_EQ(run.layer(2).leakage[1][1], 0.0) << "bottom layer";
}
