// Subbasin runoff on 1, 2 and 3 instances, with row 1 cut between two
// instances and subbasin 1 spread over all three: the released runoff and
// baseflow of every step are the sums over the cells formed as one instance
// forms them (each row in column order, the rows in row order), bit for bit,
// so the subbasin runoff does not depend on the instance count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

// Weights and flows are pure functions of cell, step and sub-step, so each instance can work out
// the reference for the whole catchment without communication. Tenths and thirds have no exact
// binary form, so a sum added in another order may differ in its last bits, which the exact
// comparison below would catch.
double area(int r, int c) { return 0.3 + 0.1 * c + 0.07 * r; }
double direct(int r, int c, int step, int sub) { return 0.1 * (7 * r + 3 * c + sub) / 3.0 + 0.01 * step; }
double inter(int r, int c, int step, int sub) { return 0.2 / (r + c + sub + step); }
double base(int r, int c, int step, int sub) { return 0.05 * std::sqrt(double(r * c + sub + step)); }

}  // namespace

TEST(SoilRunoffInstances, SubbasinRunoffIsTheRowOrderedSum) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    OwnerGrid owners(2, std::vector<double>(4, 0.0));
    // With two instances row 1 is owned 0 0 1 1 and row 2 lies on instance 1; with one instance
    // min() puts every cell on instance 0.
    for (int c = 1; c <= 4; ++c) {
        owners[0][c - 1] = c <= 2 ? 0 : std::min(1, size - 1);
        owners[1][c - 1] = std::min(2, size - 1);
    }
    modelobject regions;
    buildRegionsFixture(regions, owners);

    SoilRun run;
    const int codes[2][4] = {{1, 1, 1, 1}, {1, 2, 2, 2}};
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    TestGrid& relArea = run.grid("RelCellArea", 1.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            owner.data()[r][c] = owners[r - 1][c - 1];
            run.data("zonegrid_soilmodel")[r][c] = codes[r - 1][c - 1];
            relArea.data()[r][c] = area(r, c);
        }
    run.registrar.relCellArea = relArea.data();
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];
    SoilSection section;
    section.codes = "1 2";
    // Each row holds one value per code, so two codes need two values everywhere.
    section.rows = {"2 3", "1 1", "0.5 0.7", "2 2", "0.1 0.2", "0.3 0.3"};
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.relCellArea = relArea.data();
    const int subSteps = 2;
    m.setSubStepCount(subSteps);
    // Starts at -1 so that the check for 0 also shows that initTracers set the code.
    int error = -1;
    m.initTracers(&error, 0, nullptr, nullptr, 0);
    ASSERT_EQ(error, 0) << run.takeConsole();

    for (int step = 1; step <= 2; ++step) {
        m.shiftFlowTimeTables();
        // The reference: per sub-step the row partials (column order) added
        // in row order.
        double sx[3] = {0, 0, 0}, sxI[3] = {0, 0, 0}, rel[3] = {0, 0, 0}, bv[3] = {0, 0, 0}, bw[3] = {0, 0, 0};
        for (int sub = 1; sub <= subSteps; ++sub) {
            // Whole rows are filled, including the cells of a shared row that another instance
            // owns. The reference takes each cell once, so counting such a cell twice would fail
            // the test.
            for (int r = run.rowFrom; r <= run.rowTo; ++r)
                for (int c = 1; c <= 4; ++c) {
                    run.data("directflow")[r][c] = direct(r, c, step, sub);
                    run.data("interflow")[r][c] = inter(r, c, step, sub);
                    run.data("baseflow")[r][c] = base(r, c, step, sub);
                }
            m.addSubStepRunoff();
            for (int r = 1; r <= 2; ++r) {
                // The partials restart at zero for each row and enter the totals only when the row
                // is complete; adding cells straight into the totals would group the additions
                // differently.
                double p[3][5] = {};
                for (int c = 1; c <= 4; ++c) {
                    double* q = p[codes[r - 1][c - 1]];
                    const double A = area(r, c);
                    q[0] += direct(r, c, step, sub) * subSteps * A;
                    q[1] += inter(r, c, step, sub) * subSteps * A;
                    // The area is added once per sub-step, so the divisor holds it twice, which
                    // offsets the factor subSteps. Flows of 1 and 3 in a cell of area A give (2A +
                    // 6A) / 2A = 4, the total of the step.
                    q[2] += A;
                    q[3] += subSteps * base(r, c, step, sub) * A;
                    q[4] += A;
                }
                for (int k = 1; k <= 2; ++k) {
                    sx[k] += p[k][0];
                    sxI[k] += p[k][1];
                    rel[k] += p[k][2];
                    bv[k] += p[k][3];
                    bw[k] += p[k][4];
                }
            }
        }
        m.endSubSteps(0, step, 1, 1, 2001, subSteps);
        // The comparison is made on instance 0 only, and EXPECT_EQ on doubles allows no tolerance.
        if (rank == 0)
            for (int k = 1; k <= 2; ++k) {
                EXPECT_EQ(m.QD[0][k], sx[k] / rel[k]) << "step " << step << " subbasin " << k;
                EXPECT_EQ(m.QI[0][k], sxI[k] / rel[k]) << "step " << step << " subbasin " << k;
                EXPECT_EQ(m.QBb[0][k], bv[k] / bw[k]) << "step " << step << " subbasin " << k;
                EXPECT_EQ(m.Qg[0][k], m.QIi[0][k] + m.QDd[0][k] + m.QBb[0][k]);
            }
    }
    m.setState(1);
    m.finishRun(false);
    MPI_Barrier(MPI_COMM_WORLD);
    run.model.reset();
    releaseRegionsFixture(regions);
}
