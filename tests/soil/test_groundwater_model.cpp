// The groundwater model built from its control-file section and the grid
// table: what it registers and starts with, the control-point file, the
// progress line, and the stops and messages of unusable input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "config/tracer_ini_class.h"
#include "config/SoilTable.h"
#include "soil/GroundwaterKernels.h"
#include "soil/Gwflow.h"
#include "statistics/zonalstatistic.h"
#include "support/submodel_fixture.h"

namespace {

// Reads the whole file into one string. A file that cannot be opened gives an empty string and no
// error, so a missing output shows up as a failed comparison in the calling test.
std::string readFile(const std::string& name) {
    std::ifstream f(name);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Settings of one control file; a test changes single fields before text() turns them into lines.
// The defaults describe a one-layer model that builds without error on the fixture's grids.
struct Section {
    int layers = 1;
    int method = 1;
    // Row first, then column, both counted from 1 on the 3 x 2 grid: "4 1" fails on the row and "1
    // 3" on the column. "0 0" is accepted and leaves the control-point file unwritten.
    std::string control = "1 1";
    // Holds the complete line with its line break, so that an empty string removes the line
    // altogether, which is a case of its own beside the value 0.
    std::string pondLine = "1 use ponds\n";
    // The blank line at the end matters: an empty line closes the tuning section, and any lake
    // text follows directly after it.
    std::string tuning = "[groundwater_tuning]\nfrozenDepthScaling = 0.5\n\n";
    std::string lake;
    // In minutes: 1440 is reported by the model as a sub-step of 86400 s when the step is not
    // divided.
    double interval = 60;
    // With 1 the tests supply head and concentration files for the model to start from; with 0 the
    // start values come from the grids and the tracer table.
    int gridRead = 0;

    // Joins the lines in a fixed order: flow settings, the control point, the pond line, the
    // output files of each layer, then tuning and lake. The pond line, tuning and lake text bring
    // their own line breaks, so a test that replaces one must include them.
    std::string text() const {
        std::string s = "[groundwater_flow]\n1 flow control parameter for\n" + std::to_string(interval) +
                        " time interval for\n" + std::to_string(method) +
                        " method in\n50 maxiter in\n1e-9 maxerror_allowed in\n1.0 alpha in\n0 sor-parameter in\n" +
                        std::to_string(gridRead) + " grid read parameter in\n" +
                        std::to_string(layers) + " number of layers in\n" + control +
                        " control_row/column for control point fluxes in\ngwcontrol.txt name of the control point file\n" +
                        pondLine;
        // Every layer adds four file names, each followed by a line with 0. With layers = 0 one
        // set is still written, so the section stays complete and the layer count is the only
        // thing wrong with it.
        for (int l = 1; l <= std::max(layers, 1); ++l)
            s += "heads" + std::to_string(l) + ".asc\n0\nflowx.asc\n0\nflowy.asc\n0\nbalance.asc\n0\n";
        return s + tuning + lake;
    }
};

// The 3 x 2 run of the sub-model fixture with the grids the groundwater
// model needs for two layers.
class GroundwaterModelRun : public SubmodelRun {
public:
    // Fills the grid table before any model exists. Both layers get their grids even when a test
    // builds only one, so a test switches to two layers by changing Section::layers alone.
    GroundwaterModelRun() {
        soil.resize(2);
        soil[0].code = 1;
        // The soil_types grid is 1 in every cell and so points to this entry. Its depth of 2.0
        // becomes the thickness of layer 1, in place of the 10.0 given in aquifer_thickness_1.
        soil[1].totalDepth = 2.0;
        add("[elevation_model]", 120.0);
        add("groundwater_recharge", 0.0);
        // Added to the elevation, this gives the starting head the tests expect: 120.0 + (-1.5) =
        // 118.5.
        add("groundwater_distance", -1.5);
        add("soil_types", 1.0);
        add("baseflow", 0.0);
        for (int l = 1; l <= 2; ++l) {
            const std::string n = std::to_string(l);
            add("aquifer_thickness_" + n, 10.0);
            add("gw_k_x_" + n, 1e-4);
            add("gw_k_y_" + n, 1e-4);
            add("gw_storage_coeff_" + n, l == 1 ? 0.1 : 1e-3);
            add("gw_boundary_fix_h_" + n, NODATA);
            add("gw_boundary_fix_q_" + n, NODATA);
        }
        add("gw_kolmation_1", 1e-6);
    }
    // The model gives back its table entries while the grids, the soil table and the base fixture
    // still exist. The pointer is null when construction threw or when a test has already reset
    // the model.
    ~GroundwaterModelRun() {
        if (model) model->releaseAll();
        model.reset();
    }
    // Creates a constant 3 x 2 grid, keeps it in the map and registers its data under the next
    // entry number. The table holds the bare data pointer, so use a new name each time: a second
    // grid of the same name would free the data the first entry still points to.
    void add(const std::string& name, double value) {
        grids[name] = std::make_unique<TestGrid>(3, 2, value);
        registrar.registerGrid(next++, name.c_str(), grids[name]->data(), nullptr, 0, name.c_str(), 0, 1, 3);
    }
    // Constructs the model; returns the error code (0 when it stands).
    int build(const Section& s, int reportInterval = 24) {
        // The control file has to be on disk before the constructor runs, as the model takes its
        // settings from it.
        writeControlFile(s.text());
        SubmodelContext c = context();
        c.soilTable = soil.data();
        c.reportInterval = reportInterval;
        int error = 0;
        try {
            // A failure can arrive in two ways, as a code in error or as a thrown int, and build()
            // returns either as its result. After a throw the assignment has not happened and
            // model stays null, so tests must check for 0 before using it.
            model = std::make_unique<gwflowclass>(&error, c, nullptr, 0, nullptr);
        } catch (int code) {
            return code;
        }
        return error;
    }
    // Rows and columns count from 1, so [3][1] is row 3, column 1. The name must have been added
    // before: the map would otherwise create an empty pointer and the call would dereference it.
    double** grid(const std::string& name) { return grids[name]->data(); }

    // The context carries a raw pointer into this vector, so it must not be resized once build()
    // has been called.
    std::vector<SoilTypeEntry> soil;
    std::map<std::string, std::unique_ptr<TestGrid>> grids;
    std::unique_ptr<gwflowclass> model;
    // The entry number add() uses next. Once the test's grids are in, it is also the first free
    // entry, where the model's own grids begin.
    int next = 2;
};

}  // namespace

TEST(GroundwaterModel, BuildsItsLayersAndRecordsTheControlPoint) {
    GroundwaterModelRun run;
    Section s;
    s.layers = 2;
    // A report interval of 1 in place of the default 24 is what lets the test expect a progress
    // line from the sub-steps below.
    ASSERT_EQ(run.build(s, 1), 0) << run.takeConsole();
    gwflowclass& m = *run.model;
    EXPECT_EQ(m.isActive(), 1);
    EXPECT_DOUBLE_EQ(m.settings.frozenDepthScaling, 0.5);
    EXPECT_EQ(m.usePond, 1);
    EXPECT_EQ(m.pondGridFlag, 0) << "no grid ponding_storage";
    // findGrid returns 0 for a name the table does not hold, so a positive number proves the
    // registration. Some names carry an underscore before the layer number and others do not; they
    // must be spelled exactly this way.
    for (const char* name : {"gw_head_1", "gw_head_old_2", "gw_head_old_old_1", "gw_transmissivity_y_2",
                             "gw_flow_x_1", "gw_balance2", "gw_leakage_1", "aquifer_upper_limit2"})
        EXPECT_GT(m.findGrid(name, true), 0) << name;
    // Layers, rows and columns are all indexed from 1.
    const GroundwaterLayerGrids& g1 = m.aquifer->layers[1];
    const GroundwaterLayerGrids& g2 = m.aquifer->layers[2];
    EXPECT_DOUBLE_EQ(g1.thickness[1][1], 2.0) << "layer 1 is the soil column";
    EXPECT_DOUBLE_EQ(g1.head[1][1], 118.5) << "elevation plus distance";
    // The elevation 120.0 less the soil depth 2.0 gives 118.0.
    EXPECT_DOUBLE_EQ(g2.upperLimit[3][2], 118.0) << "top of layer 2: elevation minus the soil depth";
    EXPECT_EQ(m.outputs[1].headsOld, "heads1_old.asc");

    // Read before any sub-step has run, so the header line must already be on disk once the model
    // is built.
    const std::string header = readFile("gwcontrol.txt");
    EXPECT_EQ(header,
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t"
              "[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");
    // Empties the captured console, so that the search for the progress line sees only what the
    // sub-steps print.
    run.takeConsole();
    // The time arguments come back in the control-point rows: the second one, 1, in the HH column
    // and 2001 in the YY column.
    m.beginSubSteps(0, 1, 2, 3, 2001, 0);
    for (int j = 1; j <= 3; ++j) m.runSubStep(0, 1, 2, 3, 2001, j);
    EXPECT_NE(run.takeConsole().find("GWlevel 2, MPI-rank 0, Steps "), std::string::npos)
        << "hourly output control: the progress line at every sub-step";
    // Each sub-step adds one row in memory. The rows reach the file with flushOutputs(), after
    // which the counter is back at 0.
    EXPECT_EQ(m.controlRowsHeld, 3);
    m.endSubSteps(0, 1, 2, 3, 2001, 0);
    m.flushOutputs();
    EXPECT_EQ(m.controlRowsHeld, 0);
    const std::string text = readFile("gwcontrol.txt");
    std::istringstream lines(text);
    std::string line;
    // Skips the header, so that only data rows are counted.
    std::getline(lines, line);
    int rows = 0;
    while (std::getline(lines, line)) {
        ++rows;
        std::istringstream v(line);
        // Four time columns and six flux columns for each of two layers: 4 + 2 * 6 = 16. The
        // fluxes of layer 1 start at x[4] and those of layer 2 at x[10], so x[11] is the
        // counterpart of x[5].
        double x[16];
        for (double& d : x) v >> d;
        EXPECT_EQ(x[0], 2001);
        EXPECT_EQ(x[3], 1);
        EXPECT_EQ(x[5], -8888) << "north of row 1";
        EXPECT_EQ(x[8], -8888) << "west of column 1";
        EXPECT_EQ(x[11], -8888) << "layer 2, north";
    }
    EXPECT_EQ(rows, 3);
    const std::string console = run.takeConsole();
    // The 360 bytes are the three data rows, 120 bytes each on average; the header is not among
    // them because it was written at construction.
    EXPECT_NE(console.find("write gwcontrol.txt(360 of 2097152 buffer-bytes)"), std::string::npos) << console;
}

// The layer grids take free entries only: an entry another module holds
// among them keeps its grid.
TEST(GroundwaterModel, LayerGridsPassEntriesOtherModulesHold) {
    GroundwaterModelRun run;
    // Lies in the middle of the range the model is about to fill: it takes three entries, meets
    // this one and has to step over it.
    const int held = run.next + 3;
    TestGrid other(3, 2, 7.0);
    // Registered directly and not through add(), so run.next still names the first free entry.
    run.registrar.registerGrid(held, "other_module", other.data(), nullptr, 0, "other_module", 0, 1, 3);
    ASSERT_EQ(run.build(Section()), 0) << run.takeConsole();
    EXPECT_STREQ(run.table[held].name, "other_module");
    EXPECT_EQ(run.table[held].data, other.data());
    std::vector<int> entries;
    for (const char* name : {"gw_head_1", "gw_head_old_1", "gw_head_old_old_1", "gw_transmissivity_x_1",
                             "gw_transmissivity_y_1", "gw_flow_x_1", "gw_flow_y_1", "gw_balance1", "gw_leakage_1",
                             "aquifer_upper_limit1"})
        entries.push_back(run.model->findGrid(name, true));
    for (int e : entries) EXPECT_NE(e, held);
    EXPECT_EQ(entries.front(), run.next) << "from the first free entry on";
    // Eleven grids would normally fill next to next + 10. With the held entry skipped, the last
    // one moves to next + 11.
    EXPECT_EQ(entries.back(), run.next + 11) << "the eleventh grid one entry further";
    // Released here and not left to the fixture, so that the table can be inspected afterwards.
    // The fixture's destructor then finds a null model and does nothing more with it.
    run.model->releaseAll();
    run.model.reset();
    EXPECT_STREQ(run.table[held].name, "other_module") << "released with the model: its own entries only";
}

TEST(GroundwaterModel, UnusableInputStops) {
    struct Case {
        const char* name;
        // Runs before build() and may alter the section, the grids or both, which lets one table
        // cover faulty control lines as well as faulty cell values.
        std::function<void(Section&, GroundwaterModelRun&)> change;
        int code;
        const char* message;
    } cases[] = {
        {"no layer", [](Section& s, GroundwaterModelRun&) { s.layers = 0; }, ErrorCode::MissingValue,
         "at least one aquifer layer"},
        {"control row outside", [](Section& s, GroundwaterModelRun&) { s.control = "4 1"; }, ErrorCode::ControlPointRow,
         "row index (4) for output-cell must be between 1 and 3 (Input as row col) or 0 0 "},
        {"control column outside", [](Section& s, GroundwaterModelRun&) { s.control = "1 3"; },
         ErrorCode::ControlPointColumn, "column index (3) for output-cell must be between 1 and 2 (Input as row col) "},
        {"control point not two numbers", [](Section& s, GroundwaterModelRun&) { s.control = "1 x"; },
         ErrorCode::MissingValue, "control_row/column for control point fluxes in "},
        {"storage coefficient 0", [](Section&, GroundwaterModelRun& r) { r.grid("gw_storage_coeff_1")[3][1] = 0.0; },
         ErrorCode::GroundwaterAquiferInput, "layer 1, row 3, column 1"},
        {"conductivity not finite", [](Section& s, GroundwaterModelRun& r) { s.layers = 2; r.grid("gw_k_x_2")[1][2] = NAN; },
         ErrorCode::GroundwaterAquiferInput, "layer 2, row 1, column 2"},
        {"lake without ponds",
         [](Section& s, GroundwaterModelRun& r) {
             // Without a lake_codes grid the model only reports that lake modelling is switched
             // off, so the grid is needed to reach the lake checks at all.
             r.add("lake_codes", 1.0);
             s.pondLine = "0 no ponds\n";
             s.lake = "[lake_model]\n1 flow control parameter for\n1 initialization method for\n";
         },
         ErrorCode::GroundwaterLakeSettings, "pond_use must be set in groundwater_flow\nfor using the [lake_model]"},
        {"lake without pond grid",
         [](Section& s, GroundwaterModelRun& r) {
             // The pond line keeps its default of 1 while no ponding_storage grid exists. Without
             // a lake that combination is only reported; with one it stops the model.
             r.add("lake_codes", 1.0);
             s.lake = "[lake_model]\n1 flow control parameter for\n1 initialization method for\n";
         },
         ErrorCode::FileOpen, "LAKE-grid was found, but no POND-Grid."},
        {"lake method 3",
         [](Section& s, GroundwaterModelRun& r) {
             r.add("lake_codes", 1.0);
             // Lake and pond grids are both present here, which leaves the initialization method 3
             // as the only unusable input.
             r.add("ponding_storage", 0.0);
             s.lake = "[lake_model]\n1 flow control parameter for\n3 initialization method for\n";
         },
         ErrorCode::GroundwaterLakeSettings, "Lake initialization method (3) not valid."},
        // The layer's grids need 11 entries; 991 to 999 is not room enough.
        {"grid table without room for the layer grids",
         [](Section&, GroundwaterModelRun& r) {
             while (r.next <= 990) r.add("filler" + std::to_string(r.next), 0.0);
         },
         ErrorCode::GridTableFull, "FATAL: no free grid (gridmaxanzahl must be larger than 1000)!"},
    };
    for (const Case& k : cases) {
        // A new fixture for every case keeps changed cells and added grids from reaching the next
        // one.
        GroundwaterModelRun run;
        Section s;
        k.change(s, run);
        // EXPECT and not ASSERT, so that one failing case does not hide the results of those after
        // it.
        EXPECT_EQ(run.build(s), k.code) << k.name;
        const std::string console = run.takeConsole();
        EXPECT_NE(console.find(k.message), std::string::npos) << k.name << "\n" << console;
    }
    // A missing layer grid stops through the grid-table lookup.
    GroundwaterModelRun run;
    // Overwrites the first letter of the registered name in the table itself. The grid and its
    // data remain, but a lookup of gw_k_y_1 no longer matches.
    run.table[run.registrar.findGrid("gw_k_y_1", true)].name[0] = 'x';
    EXPECT_EQ(run.build(Section()), ErrorCode::MissingGrid);
    EXPECT_NE(run.takeConsole().find("gw_k_y_1 not found in memory"), std::string::npos);
}

TEST(GroundwaterModel, InformationAndWarnings) {
    struct Case {
        const char* name;
        std::function<void(Section&, GroundwaterModelRun&)> change;
        // An empty text is found in any string, so such a case checks only the scaling value and,
        // for "0 0", the absent file.
        const char* message;
        // 0.5 shows that the tuning line was read; 1.0 is the value that stays when the line has
        // no number or comes after the end of its section.
        double scaling;
    } cases[] = {
        {"no Use-Pond line", [](Section& s, GroundwaterModelRun&) { s.pondLine = ""; },
         "in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is not present", 0.5},
        {"Use-Pond 0", [](Section& s, GroundwaterModelRun&) { s.pondLine = "0\n"; },
         "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model", 0.5},
        {"Use-Pond 1 without grid", [](Section&, GroundwaterModelRun&) {}, "Use-Pond-Flag is 1\n POND-Grid was not found", 0.5},
        {"scaling without a number",
         [](Section& s, GroundwaterModelRun&) { s.tuning = "[groundwater_tuning]\nfrozenDepthScaling = \n"; },
         "holds no number after \"=\"; frozenDepthScaling stays 1", 1.0},
        {"empty line ends the tuning section",
         [](Section& s, GroundwaterModelRun&) { s.tuning = "[groundwater_tuning]\n\nfrozenDepthScaling = 0.5\n"; }, "", 1.0},
        {"row solver beyond its stable sub-step",
         [](Section& s, GroundwaterModelRun& r) {
             // One cell conducts 1.0 against 1e-4 elsewhere. Together with method 2 and an
             // undivided day this exceeds the stable sub-step, which gives a warning and not a
             // stop: the build still has to return 0.
             r.grid("gw_k_y_1")[2][1] = 1.0;
             s.method = 2;
             s.interval = 1440;
         },
         "in modul groundwater_flow: layer 1: the sub-step of 86400 s exceeds", 0.5},
        {"no lake grid", [](Section&, GroundwaterModelRun&) {},
         "no LAKE-grid was found in groundwater_flow\nLake modelling is switched off for groundwater_flow.\n", 0.5},
        {"control point 0 0", [](Section& s, GroundwaterModelRun&) { s.control = "0 0"; }, "", 0.5},
    };
    for (const Case& k : cases) {
        GroundwaterModelRun run;
        Section s;
        k.change(s, run);
        // A control-point file left by an earlier run would defeat the check that "0 0" writes
        // none.
        std::remove("gwcontrol.txt");
        ASSERT_EQ(run.build(s), 0) << k.name << run.takeConsole();
        const std::string console = run.takeConsole();
        EXPECT_NE(console.find(k.message), std::string::npos) << k.name << "\n" << console;
        EXPECT_DOUBLE_EQ(run.model->settings.frozenDepthScaling, k.scaling) << k.name;
        if (s.control == "0 0") {
            EXPECT_FALSE(std::ifstream("gwcontrol.txt").good()) << "no control-point file";
        }
    }
}

namespace {

// Tracer table entries as the configuration reads them.
std::vector<TracerInfo> aquiferTracerTable() {
    // Three elements for two tracers: tracers count from 1 and element 0 stays unused.
    std::vector<TracerInfo> table(3);
    TracerInfo& a = table[1];
    a.name = "tri";
    a.evaporating = 1;
    a.gwini = 5.0;
    a.statext = "sta";
    a.gridext = "asc";
    a.statcode = 2001;
    a.half_time = -9999.0;
    TracerInfo& b = table[2];
    // Copies the first tracer, so its fields must all be set by now. The second then differs only
    // in its name, in not evaporating and in decaying with a half-life of 3 days.
    b = a;
    b.name = "rad";
    b.evaporating = 0;
    b.radioactive = 1;
    b.half_time = 3.0;
    return table;
}

// Writes the header and then the rows from the top, so v[0] is row 1 and v[2][1] is row 3, column
// 2 in the model's counting. The parameter type fixes the size to 3 x 2 at compile time.
void writeAsciiGrid(const std::string& name, const double (&v)[3][2]) {
    std::ofstream f(name);
    f << "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n";
    for (int r = 0; r < 3; ++r) f << v[r][0] << " " << v[r][1] << "\n";
}

}  // namespace

// The tracer grids, statistics and start values of the groundwater model,
// the concentrations through a step and its outputs, and what the release
// frees.
TEST(GroundwaterModel, TracersAreSetUpStepAndRelease) {
    GroundwaterModelRun run;
    Section s;
    s.layers = 2;
    s.interval = 1440;
    ASSERT_EQ(run.build(s), 0) << run.takeConsole();
    gwflowclass& m = *run.model;
    // Splits the day of 1440 minutes into four sub-steps of 0.25 day. It comes before initTracers,
    // after which the decay factor is expected to match this length.
    m.setSubStepCount(4);
    std::vector<TracerInfo> table = aquiferTracerTable();
    // Starts at -1, so a 0 afterwards proves that initTracers has set it.
    int error = -1;
    StatisticRegistryEntry registry[8];
    m.initTracers(&error, 2, table.data(), registry, 8);
    ASSERT_EQ(error, 0) << run.takeConsole();
    for (const char* name : {"concstor_tracer_1_layer_1_groundwater_flow", "concstor_tracer_2_layer_2_groundwater_flow",
                             "concflux_tracer_1_groundwater_flow", "concflux_tracer_2_groundwater_flow"})
        EXPECT_GT(m.findGrid(name, true), 0) << name;
    const int stored12 = m.findGrid("concstor_tracer_1_layer_2_groundwater_flow", true);
    ASSERT_GT(stored12, 0);
    // The file name is built from the tracer name, the layer, "grou" and the grid extension: "tri"
    // + "2" + "grou" + ".asc".
    EXPECT_STREQ(run.table[stored12].fileName, "tri2grou.asc");
    const int flux2 = m.findGrid("concflux_tracer_2_groundwater_flow", true);
    // The flux grids are entered after the stored concentrations, and their file name is simply
    // the grid name.
    EXPECT_GT(flux2, m.findGrid("concstor_tracer_2_layer_2_groundwater_flow", true));
    EXPECT_STREQ(run.table[flux2].fileName, "concflux_tracer_2_groundwater_flow");
    // Both forms start with the concentration "gwini" in every layer (the
    // mixing and the soil model read the grids as concentrations).
    for (int t = 1; t <= 2; ++t)
        for (int l = 1; l <= 2; ++l)
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c)
                    EXPECT_EQ(m.aquifer->tracers[t].stored[l][r][c], r == 2 && c == 2 ? NODATA : 5.0)
                        << t << " " << l << " " << r << " " << c;
    // The model's own decay factor per sub-step of 1440 / 4 minutes.
    EXPECT_FALSE(m.aquifer->tracers[1].radioactive);
    // With a half-life of 3 days and a quarter of a day per sub-step the factor is 0.5^(1/12),
    // about 0.94387.
    EXPECT_NEAR(m.aquifer->tracers[2].decayFactor, std::exp(-std::log(2.0) / 3.0 * 0.25), 1e-10);
    EXPECT_EQ(table[2].decayFactor, 0.0) << "the shared table keeps no module's factor";
    // One statistic per tracer and layer, with its file and title.
    const std::string header = readFile("radgrou2.sta");
    // Statistic files put the layer after "grou", as in radgrou2.sta, while the grid files have it
    // before, as in tri2grou.asc.
    EXPECT_NE(header.find("tracer concentration for tracer 2 in layer 2 (rad) "), std::string::npos) << header;

    // A day of four sub-steps without flow: the radioactive tracer decays by
    // its factor per sub-step, the other keeps its value.
    for (int j = 1; j <= 4; ++j) m.runSubStep(0, 0, 1, 1, 2001, j);
    // Four factors of 0.5^(1/12) multiply to 0.5^(1/3), so 5.0 falls to about 3.9685 over the day.
    const double left = 5.0 * std::pow(0.5, 1.0 / 3.0);
    EXPECT_NEAR(m.aquifer->tracers[2].stored[2][3][1], left, 1e-9);
    EXPECT_DOUBLE_EQ(m.aquifer->tracers[1].stored[1][3][1], 5.0);
    // The cell outside the area must keep NODATA; applying the decay to it would turn the marker
    // into an ordinary number.
    EXPECT_EQ(m.aquifer->tracers[2].stored[1][2][2], NODATA);
    EXPECT_NEAR(m.aquifer->tracers[2].flux[3][1], left, 1e-9) << "the last layer's concentration";
    m.endSubSteps(0, 0, 1, 1, 2001, 0);
    m.flushOutputs();
    // One row for the step: every zone and the total hold the mean
    // concentration after the last sub-step.
    const std::string rows = readFile("radgrou1.sta");
    char value[40];
    // Gives three times "3.9685", which fits well within the 40 characters. The line break at the
    // end makes the match fail if further columns follow.
    std::snprintf(value, sizeof value, "\t%.6g\t%.6g\t%.6g\n", left, left, left);
    EXPECT_NE(rows.find(std::string("2001\t 1\t 1\t 0") + value), std::string::npos) << rows;

    // Takes the tracer grids out of the table and empties the tracer list, while the model itself
    // stays. The fixture's destructor later calls releaseAll() on it, which therefore has to cope
    // with tracers already gone.
    m.releaseTracers();
    EXPECT_EQ(m.findGrid("concstor_tracer_1_layer_1_groundwater_flow", true), 0);
    EXPECT_EQ(m.findGrid("concflux_tracer_2_groundwater_flow", true), 0);
    EXPECT_TRUE(m.aquifer->tracers.empty());
}

// Tracer input that cannot be used: no free grid-table position (12), a
// stored concentration file that is missing or holds a value that is no
// concentration (216).
TEST(GroundwaterModel, UnusableTracerInputStops) {
    std::vector<TracerInfo> table = aquiferTracerTable();
    // Switches the statistics off for both tracers, as the calls in this test pass no statistic
    // registry.
    table[1].statcode = table[2].statcode = 0;
    {
        GroundwaterModelRun run;
        ASSERT_EQ(run.build(Section()), 0) << run.takeConsole();
        TestGrid filler(3, 2, 0.0);
        std::vector<int> taken;
        // Fills entries 1 to 999 wherever the name is null or empty. This happens only after the
        // build, because the model needs free entries for its own grids.
        for (int i = 1; i < 1000; ++i)
            if (!run.table[i].name || run.table[i].name[0] == '\0') {
                run.registrar.registerGrid(i, "filler", filler.data(), nullptr, 0, "filler", 0, 1, 3);
                taken.push_back(i);
            }
        int error = 0;
        run.model->initTracers(&error, 2, table.data(), nullptr, 0);
        EXPECT_EQ(error, ErrorCode::GridTableFull);
        EXPECT_NE(run.takeConsole().find("no free grid left 1000"), std::string::npos);
        // The entries all share the data of filler, which is destroyed before run, so they are
        // released while it still exists.
        for (int i : taken) run.registrar.releaseGrid(i);
    }
    // -9999 at row 2, column 2 marks the cell outside the area, the same one that holds NODATA in
    // the tracer grids.
    const double heads[3][2] = {{118.5, 118.5}, {118.5, -9999}, {118.5, 118.5}};
    struct Case {
        const char* what;
        double value;  // at row 3, column 2 of the file; 0: no file
        int code;
        const char* message;
    } cases[] = {
        {"negative", -1.0, ErrorCode::GroundwaterAquiferInput, "the concentration -1 in row 3, column 2 of tri1grou.asc"},
        {"not a number", NAN, ErrorCode::GridInputRead, "tri1grou.asc"},
        {"readable", 2.0, 0, ""},
    };
    for (const Case& k : cases) {
        GroundwaterModelRun run;
        Section s;
        s.gridRead = 1;
        writeAsciiGrid("heads1.asc", heads);
        // A start from files gets two head files per layer, the current heads and the old ones,
        // whose name comes from the model's own naming function.
        writeAsciiGrid(gwk::oldHeadsFileName("heads1.asc"), heads);
        // Only row 3, column 2 changes from case to case; the other cells hold usable values or
        // the nodata marker.
        const double c[3][2] = {{1.0, 1.5}, {2.0, -9999}, {3.0, k.value}};
        writeAsciiGrid("tri1grou.asc", c);
        writeAsciiGrid("rad1grou.asc", c);
        ASSERT_EQ(run.build(s), 0) << run.takeConsole();
        int error = -1;
        run.model->initTracers(&error, 2, table.data(), nullptr, 0);
        EXPECT_EQ(error, k.code) << k.what;
        const std::string console = run.takeConsole();
        EXPECT_NE(console.find(k.message), std::string::npos) << k.what << console;
        if (k.code == 0) {
            // The 2.0 comes from the file; had the model used gwini, the cell would hold 5.0.
            EXPECT_EQ(run.model->aquifer->tracers[2].stored[1][3][2], 2.0);
        }
    }
    GroundwaterModelRun run;
    Section s;
    s.gridRead = 1;
    // Removes the file the loop above has written, so that tracer 1 has no stored concentration to
    // start from.
    std::remove("tri1grou.asc");
    ASSERT_EQ(run.build(s), 0) << run.takeConsole();
    int error = 0;
    run.model->initTracers(&error, 2, table.data(), nullptr, 0);
    EXPECT_NE(error, 0) << "a missing concentration file stops";
    EXPECT_NE(run.takeConsole().find("tri1grou.asc"), std::string::npos);
}
