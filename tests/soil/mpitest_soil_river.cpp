// River cells of the soil model next to the groundwater model give the same
// bytes per cell, and the same re-infiltration records on instance 0,
// whether the cells lie on one instance computed by one thread or are cut
// between instances (a row shared by two) and computed by four threads.
// In the first test each link has one river cell, so no link crosses a
// strip; in the second the links cross two and three strips and the river
// runs short, so what a cell may take depends on the cells above it on
// other instances.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "soil/BoundaryExchange.h"
#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

// River links as the decomposition hands them over: cells (row, column)
// from upstream to downstream, the owner of each link clipped to the
// instance count.
struct LinkSpec {
    int code;
    int owner;
    std::vector<std::pair<int, int>> cells;
};

struct LinkListsFixture {
    RiverLinkList links;
    std::vector<RiverCellList> sendList, receiveList;
    RiverLinkLists lists;
    LinkListsFixture(const std::vector<LinkSpec>& specs, const OwnerGrid& owners, int rank, int size) {
        receiveList.assign(static_cast<std::size_t>(size), RiverCellList());
        for (const LinkSpec& spec : specs) {
            const int owner = std::min(spec.owner, size - 1);
            auto* cells = new RiverCellList();
            for (std::size_t i = 0; i < spec.cells.size(); ++i) {
                RiverCell cell;
                cell.row = spec.cells[i].first;
                cell.column = spec.cells[i].second;
                cell.linkId = spec.code;
                cell.stripInstance = static_cast<int>(owners[cell.row - 1][cell.column - 1]);
                cell.owner = owner;
                cell.position = static_cast<int>(i);
                cells->push_back(cell);
                if (cell.stripInstance == rank) {
                    if (sendList.size() <= static_cast<std::size_t>(owner)) sendList.resize(owner + 1);
                    sendList[static_cast<std::size_t>(owner)].push_back(cell);
                }
                if (owner == rank) receiveList[static_cast<std::size_t>(cell.stripInstance)].push_back(cell);
            }
            links.push_back(std::make_unique<RiverLink>(spec.code, owner, static_cast<int>(cells->size()), cells));
        }
        lists.links = &links;
        lists.sendList = &sendList;
        lists.receiveList = &receiveList;
    }
};

// The river cells of a run: link codes by cell, depths, the links when
// they go through the exchange (empty: each cell on its own instance), the
// discharge of each record.
struct RiverSetup {
    std::vector<std::pair<std::pair<int, int>, double>> codes;   // cell, link code
    std::vector<std::pair<std::pair<int, int>, double>> depths;  // cell, river depth
    std::vector<LinkSpec> links;
    std::vector<std::pair<int, double>> discharges;  // record, m3/s
    // Heat transfer with air below freezing on part of the cells: the
    // temperature stacks and grids travel with the cells too.
    bool heat = false;
};

std::string heatSection() {
    std::ostringstream s;
    s << "[heat_transfer]\n1 switch\n1 method\n0\n0\n";
    const double values[19] = {12, -0.007, 800, 1500, 0.58, 1e-10, 0.5562, 2.33, 4187, 1940,
                               2090, 334000, 1000, 1.22, 0.5, 60, 1800, 1, 1};
    for (double v : values) s << v << " value\n";
    s << "temper.txt point file\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
    return s.str();
}

RiverSetup oneCellLinks() {
    RiverSetup s;
    // River cells of subbasins 2, 3 (row 1, cut between instances) and 6
    // (row 2); the deep ones get groundwater, the shallow one gives river
    // water.
    s.codes = {{{1, 2}, 2.0}, {{1, 3}, 3.0}, {{2, 2}, 6.0}};
    s.depths = {{{1, 2}, 0.8}, {{1, 3}, 0.05}, {{2, 2}, 0.7}};
    for (int k : {2, 3, 6}) s.discharges.push_back({k, 0.2 * k});
    return s;
}

// Link 3 runs through the strips of instances 0, 1 and 2, link 5 through
// those of 1 and 2, link 6 from 2 back to 0; owners 1, 2 and 0, so an
// owner whose strip starts below row 1 computes in the row above it. The
// rivers of links 3 and 5 carry less than their shallow cells would take.
RiverSetup straddlingLinks() {
    RiverSetup s;
    s.links = {{6, 0, {{2, 1}, {1, 2}}}, {3, 1, {{1, 1}, {1, 3}, {2, 3}, {2, 4}}}, {5, 2, {{1, 4}, {2, 2}}}};
    for (const LinkSpec& l : s.links)
        for (const auto& cell : l.cells) {
            s.codes.push_back({cell, static_cast<double>(l.code)});
            s.depths.push_back({cell, l.code == 6 ? 0.8 : 0.05});
        }
    s.discharges = {{3, 2e-3}, {5, 1e-3}, {6, 1.2}};
    return s;
}

// Per cell in row-major order: theta of every layer and the sub-step
// outputs of the last sub-step; then value 13 of records 0..8.
std::vector<double> runSteps(const OwnerGrid& owners, int threads, int interaction,
                             const RiverSetup& setup = oneCellLinks()) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    modelobject regions;
    buildRegionsFixture(regions, owners);
    SoilRun run;
    run.soilTable[1] = SoilTypeEntry();
    run.soilTable[1].parse(&run.diag,
                           "1 loam { method = MultipleHorizons; layers = 6; thickness = 0.15; ksat = 1e-4; "
                           "theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; }",
                           "MultipleHorizons");
    run.grid("flow_times", 0.0);
    TestGrid& rain = run.grid("precipitation", 0.0);
    TestGrid& links = run.grid("river_links", -9999.0);
    TestGrid& depth = run.grid("river_depth", 0.0);
    run.grid("river_width", 8.0);
    run.grid("kolmation", 1e-3);
    for (const auto& code : setup.codes) links.data()[code.first.first][code.first.second] = code.second;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) rain.data()[r][c] = c == 3 ? 0.0 : 5.0 * c + 3.0 * r;
    // No rain on the shallow river cells, so they can take river water.
    for (const auto& d : setup.depths)
        if (d.second < 0.1) rain.data()[d.first.first][d.first.second] = 0.0;
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) owner.data()[r][c] = owners[r - 1][c - 1];
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];
    SoilSection section;
    section.method = 3;
    section.interaction = interaction;
    section.iniLevel = "2";
    if (setup.heat) {
        section.extra = heatSection();
        double** air = run.data("temperature");
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) air[r][c] = -9.0 + 3.0 * c + r;
    }
    EXPECT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);
    m.groundwaterFlag = 1;
    int error = -1;
    m.initTracers(&error, 0, nullptr, nullptr, 0);
    EXPECT_EQ(error, 0) << run.takeConsole();
    for (const auto& d : setup.depths) depth.data()[d.first.first][d.first.second] = d.second;
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    LinkListsFixture linkLists(setup.links, owners, rank, size);
    if (!setup.links.empty()) m.riverLinks = &linkLists.lists;
    ReinfiltrationRecord* records = m.getReinfiltrationRecords();
    const int previousThreads = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (int step = 1; step <= 3; ++step) {
        if (rank == 0)
            for (const auto& q : setup.discharges) {
                const int k = q.first;
                records[k].discharge = q.second;
                records[k].flowVelocity = 0.5;
                records[k].reinfiltration = records[k].reinfiltrationMean = 0.0;
            }
        m.beginSubSteps(0, step, 1, 1, 2001, 0);
        for (int j = 1; j <= 2; ++j) {
            for (int r = run.rowFrom; r <= run.rowTo; ++r)
                for (int c = 1; c <= 4; ++c) run.data("baseflow")[r][c] = 0.0;
            m.runSubStep(0, step, 1, 1, 2001, j);
        }
        m.endSubSteps(0, step, 1, 1, 2001, 2);
    }
    omp_set_num_threads(previousThreads);

    const char* grids[] = {"directflow", "interflow", "groundwater_distance", "groundwater_recharge",
                           "river_infiltration", "river_exfiltration"};
    const int perCell = 6 + 6;
    const std::size_t temperatures = 8 * perCell + 9;
    const std::size_t values = temperatures + (setup.heat ? 8 * 6 : 0);
    std::vector<double> own(values, 0.0), all(values, 0.0);
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (owners[r - 1][c - 1] != rank) continue;
            double* v = &own[((r - 1) * 4 + (c - 1)) * perCell];
            for (int k = 1; k <= 6; ++k) *v++ = m.theta[r][c][k];
            for (const char* g : grids) *v++ = run.data(g)[r][c];
            if (setup.heat)
                for (int k = 1; k <= 6; ++k)
                    own[temperatures + static_cast<std::size_t>(((r - 1) * 4 + (c - 1)) * 6 + k - 1)] =
                        m.soilTemperature[r][c][k];
        }
    if (rank == 0)
        for (int k = 0; k <= 8; ++k) own[8 * perCell + k] = records[k].reinfiltration;
    // Each cell is held by one instance, the others add 0.
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    run.model.reset();
    releaseRegionsFixture(regions);
    return all;
}

}  // namespace

TEST(SoilRiverInstances, SameBytesOnAnyInstancesAndThreads) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid single(2, std::vector<double>(4, 0.0));
    const OwnerGrid cut = cutTwoByFourOwners(size);
    for (int interaction : {1, 2}) {
        const std::vector<double> reference = runSteps(single, 1, interaction);
        for (int threads : {1, 4}) {
            const std::vector<double> other = runSteps(cut, threads, interaction);
            ASSERT_EQ(reference.size(), other.size());
            for (std::size_t i = 0; i < reference.size(); ++i)
                if (std::memcmp(&reference[i], &other[i], sizeof(double)) != 0)
                    ADD_FAILURE() << "interaction " << interaction << ", " << threads << " threads on " << size
                                  << " instances: value " << i << ": " << reference[i] << " vs " << other[i];
        }
        // The rivers exchanged water: out of the shallow ones, and with
        // interaction 2 into the deep one, booked in its record.
        const int perCell = 12;
        EXPECT_GT(reference[(0 * 4 + 1) * perCell + 11] + reference[(1 * 4 + 1) * perCell + 11], 0.0)
            << "exfiltration, interaction " << interaction;
        if (interaction == 2) {
            EXPECT_GT(reference[(0 * 4 + 2) * perCell + 10], 0.0) << "re-infiltration";
            EXPECT_GT(reference[8 * perCell + 3], 0.0) << "record of subbasin 3";
        }
    }
}

TEST(SoilRiverInstances, LinksAcrossStripsGiveTheBytesOfOneInstance) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid single(2, std::vector<double>(4, 0.0));
    const OwnerGrid cut = cutTwoByFourOwners(size);
    RiverSetup setup = straddlingLinks();
    for (bool heat : {true, false}) {
        setup.heat = heat;
        const std::vector<double> reference = runSteps(single, 1, 2, setup);
        for (int threads : {1, 4}) {
            const std::vector<double> other = runSteps(cut, threads, 2, setup);
            ASSERT_EQ(reference.size(), other.size());
            for (std::size_t i = 0; i < reference.size(); ++i)
                if (std::memcmp(&reference[i], &other[i], sizeof(double)) != 0)
                    ADD_FAILURE() << (heat ? "heat, " : "") << threads << " threads on " << size
                                  << " instances: value " << i << ": " << reference[i] << " vs " << other[i];
        }
    }
    const std::vector<double> reference = runSteps(single, 1, 2, setup);
    // The short rivers bind: over the step their cells take what the river
    // carries per sub-step (value 13 after the reduce is the sub-steps'
    // mean), and the most downstream cell of link 3 gets less than the
    // first one.
    const int perCell = 12;
    const std::size_t records = 8 * perCell;
    EXPECT_NEAR(reference[records + 3], 2e-3 / 2, 1e-12);
    EXPECT_NEAR(reference[records + 5], 1e-3 / 2, 1e-12);
    const double upstream = reference[(0 * 4 + 0) * perCell + 10];
    const double downstream = reference[(1 * 4 + 3) * perCell + 10];
    EXPECT_GT(upstream, 0.0);
    EXPECT_LT(downstream, upstream);
}
