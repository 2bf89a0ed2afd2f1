// The control-file settings of the soil model: the per-subbasin table with
// its inheritance and unit conversions, the optional sections, and every
// failure with its message and code. One table; each case edits the
// settings of a valid control file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>

#include "config/LanduseTable.h"
#include "soil_fixture.h"

namespace {

// Builds the text of a [heat_transfer] section for a case's `extra` setting. The items are found
// by their order, so a line added or dropped here shifts what the later ones are read as; the
// words after a value are only labels.
std::string heatSection(int on) {
    std::string s = "[heat_transfer]\n" + std::to_string(on) + " switch\n";
    // With the switch at 0 the text goes on with a line that is no number. The case with
    // heatSection(0) expects code 0, which holds only if the reader stops right after the switch.
    if (on <= 0) return s + "this line is not read\n";
    s += "1 method\n0\n0\n";
    const double values[19] = {12, -0.007, 800, 1500, 0.58, 1e-10, 0.5562, 2.33, 4187, 1940,
                               2090, 334000, 1000, 1.22, 0.5, 60, 1800, 1, 1};
    for (double v : values) s += std::to_string(v) + " value\n";
    s += "temper.txt point file\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
    return s;
}

// "[ArcVegIntegration]" with the given counts, parameter line, actual zone,
// land-use type, layer count and dry density.
std::string arcVegSection(const std::string& counts, const std::string& nmin, int actual, int landuse, int layers,
                          const std::string& density) {
    // The switch is written as 0, yet the range checks are still expected to fire, because the
    // section is read in full either way. `counts` holds climate zones, then PGPs. `nmin` holds
    // one line per climate zone with one value per PGP, so "2 1" goes with "1\n2" and "1 2" with
    // "1.5 2.5".
    std::string s = "[ArcVegIntegration]\n0 switch\n150 start\n250 end\n7 waiting\n" + counts + " counts\n" + nmin +
                    "\n" + std::to_string(actual) + " actual\n" + std::to_string(landuse) + " landuse\n" +
                    std::to_string(layers) + " layers\n" + density + " density\n";
    // Twelve outputs, av0.asc to av11.asc, each a name line and a 0 line. They close the section,
    // so finding av11.asc in the last slot shows that the reader got to the end without slipping a
    // line.
    for (int i = 0; i < 12; ++i) s += "av" + std::to_string(i) + ".asc\n0\n";
    return s;
}

// Only the start of the explanation that follows a table error. Cases append it after the line
// reference, so it also pins the order of the parts of the message.
const char* const EXPLANATION_START = "\npossible error by using the same parameters\nfor groups of subbasins:";

// One row of the table. `edit` changes a default SoilSection before its text is written. `code` is
// the expected failure, both thrown and stored in the error variable, with 0 for a model that must
// be built. `check` may be null and looks at the finished model.
struct Case {
    const char* what;
    std::function<void(SoilSection&)> edit;
    int code;
    std::string message;  // expected in the diagnostics (empty: none)
    std::function<void(const unsatzonmodellklasse&)> check;
};

// Drops element 0, because the per-subbasin vectors count from 1. The vector must hold at least
// that element, otherwise begin() + 1 lies past the end.
std::vector<double> positions(const std::vector<double>& v) { return std::vector<double>(v.begin() + 1, v.end()); }

}  // namespace

// Runs the whole table. For each case a default section is edited and written to control.txt, and
// a model is constructed from it; then the thrown code, the error variable, the console text and,
// for a built model, the settings are compared. A new case needs only a new row, as nothing is
// carried over in the section or the model.
TEST(SoilModelSections, ControlFileCasesGiveTheirSettingsOrTheirFailure) {
    const std::string modul = "FATAL: in modul unsatzon_model:\n";
    const std::string table = "FATAL: \n-----------------error------------\n";
    // The table's messages name the line of the value they stopped at (the
    // codes stand on line 82, the rows on 83 to 88).
    auto line = [](int n) { return " (control file \"control.txt\", line " + std::to_string(n) + ")"; };
    const std::vector<Case> cases = {
        {"codes 3 and 8: subbasins 1..7 take the first column, 8 the second",
         [](SoilSection& s) {
             // Two codes mean two columns in each parameter row. Subbasins 1 and 2 come before the
             // first code and take its column; 4 to 7 copy subbasin 3.
             s.codes = "3 8";
             s.rows[0] = "1 2";
         },
         0, "",
         [](const unsatzonmodellklasse& m) {
             EXPECT_EQ(positions(m.kelsqd), (std::vector<double>{60, 60, 60, 60, 60, 60, 60, 120}));
             // The codes are filled up as well: only 3 and 8 are listed, but the model ends up
             // with 1 to 8.
             EXPECT_EQ(positions(m.subbasinCode), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
         }},
        {"a row starting with the second subbasin covers the first; gaps copy the column before",
         [](SoilSection& s) {
             // Three codes need three values in every row, so the default rows of two are replaced
             // first; a row that is too short would stop with code 10.
             s.codes = "2 5 8";
             for (std::string& row : s.rows) row = "1 1 1";
             s.rows[1] = "1 2 3";
         },
         0, "",
         [](const unsatzonmodellklasse& m) {
             // The hours 1, 2, 3 stand at codes 2, 5, 8. Subbasins 1 to 4 get 1 h = 60 min, 5 to 7
             // get 120 and 8 gets 180.
             EXPECT_EQ(positions(m.kelsqi), (std::vector<double>{60, 60, 60, 60, 120, 120, 120, 180}));
         }},
        {"recessions in hours become minutes, below 0.001 h 0.06 min; kelsqlat is kept as its reciprocal",
         [](SoilSection& s) {
             s.rows[0] = "0 2";
             s.rows[3] = "2 -1";
             s.rows[4] = "0.25 0.5";
         },
         0, "",
         [](const unsatzonmodellklasse& m) {
             // The input of 0 h is below the limit of 0.001 h, so 0.001 x 60 = 0.06 minutes is
             // kept. The recession time therefore stays above zero.
             EXPECT_DOUBLE_EQ(m.kelsqd[1], 0.06);
             EXPECT_DOUBLE_EQ(m.kelsqd[8], 120.0);
             // Subbasin 7 inherits the first column, 2, and keeps 1 / 2 = 0.5.
             EXPECT_DOUBLE_EQ(m.kelsqlat[7], 0.5);
             // A negative input is stored as 0, not as its reciprocal -1. In a start baseflow of
             // the form Q0 exp(kelsqlat d) a 0 gives Q0 at any distance d, which is the constant
             // baseflow.
             EXPECT_DOUBLE_EQ(m.kelsqlat[8], 0.0);
             EXPECT_DOUBLE_EQ(m.QBRedFaktor[8], 0.5);
             EXPECT_EQ(m.storageFileName, "storage.txt_0");
         }},
        {"kelsqlat 0 has no recession constant",
         [](SoilSection& s) { s.rows[3] = "0 2"; }, 10,
         table + "error reading kelsqlat[1] for unsatzon_model: kelsqlat is 0 for subbasin 1; it must be above 0 (or below 0 "
                 "for a constant baseflow)" + line(86),
         nullptr},
        {"a code that is no subbasin", [](SoilSection& s) { s.codes = "0 8"; }, 10,
         table + "error! there is no code 0 (from control.txt) for a subbasin in unsatzon_model" + line(82) +
             EXPLANATION_START,
         nullptr},
        {"a code above the largest", [](SoilSection& s) { s.codes = "1 9"; }, 10,
         table + "error! there is no code 9 (from control.txt) for a subbasin in unsatzon_model" + line(82), nullptr},
        {"an unreadable code", [](SoilSection& s) { s.codes = "x"; }, 10,
         table + "error reading code[1] for unsatzon_model" + line(82) + EXPLANATION_START, nullptr},
        {"a missing value of a parameter row", [](SoilSection& s) { s.rows[1] = "1"; }, 10,
         table + "error reading kelsqi[8] for unsatzon_model" + line(84) + EXPLANATION_START, nullptr},
        {"a parameter that is not a finite number", [](SoilSection& s) { s.rows[2] = "0.5 inf"; }, 10,
         table + "error in channel network density[8] for unsatzon_model: value inf is not a finite number" +
             line(85) + EXPLANATION_START,
         nullptr},
        {"an unreadable labelled value", [](SoilSection& s) { s.iniLevel = "x"; }, 17,
         "FATAL: error in control file,  ini_gw_level  ; unsatzon_modelnot found!", nullptr},
        {"no initial groundwater level to derive the start from", [](SoilSection& s) { s.iniLevel = "0"; }, 17,
         "ini_gw_level  must be above 0", nullptr},
        {"method 4", [](SoilSection& s) { s.method = 4; }, 91,
         modul + "invalid method (4)\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for "
                 "Finite Differences with dynamically calculated timestep\n",
         nullptr},
        {"method 3 reads its four items",
         [](SoilSection& s) { s.method = 3; }, 0, "",
         [](const unsatzonmodellklasse& m) {
             // The case changes nothing but the method, so both values come from the item lines
             // that the fixture writes for method 3.
             EXPECT_DOUBLE_EQ(m.dParameterMinStep, 30.0);
             EXPECT_EQ(m.subStepGrid.fileName, "substeps.asc");
         }},
        {"control row beyond the grid", [](SoilSection& s) { s.controlRow = 3; }, 8,
         modul + "row index (3) for output-cell must be between 1 and 2 (Input as row col) or 0 0 ", nullptr},
        {"control column beyond the grid",
         [](SoilSection& s) {
             // The row is set to a valid 1 so that the column is the only wrong index; a bad row
             // would give code 8 instead of 9.
             s.controlRow = 1;
             s.controlColumn = 5;
         },
         9, modul + "column index (5) for output-cell must be between 1 and 4 (Input as row col) ", nullptr},
        {"the last row and column are a control point",
         [](SoilSection& s) {
             // Both limits are inclusive on the grid of 2 rows and 4 columns.
             s.controlRow = 2;
             s.controlColumn = 4;
         },
         0, "", [](const unsatzonmodellklasse& m) { EXPECT_TRUE(m.controlPointActive); }},
        {"tuning lines: leading blanks, containment of the key, an empty line ends the section",
         [](SoilSection& s) {
             // The second key only contains "max_iterations" but still sets it, to 50. The blank
             // line then closes the section, so the 7 after it is not taken. Without that rule the
             // last line would win and the check would see 7.
             s.extra = "[unsatzon_tuning]\n \t max_error = 0.001\nmax_iterations_x = 50\n\nmax_iterations = 7\n";
         },
         0, "",
         [](const unsatzonmodellklasse& m) {
             EXPECT_DOUBLE_EQ(m.waterSettings.maxError, 0.001);
             EXPECT_DOUBLE_EQ(m.waterSettings.maxIterations, 50.0);
         }},
        {"heat transfer switched off reads nothing more",
         [](SoilSection& s) { s.extra = heatSection(0); }, 0, "",
         [](const unsatzonmodellklasse& m) {
             EXPECT_EQ(m.heatSwitch, 0);
             // The lapse rate is set although heatSection(0) returns before writing any value, so
             // this number does not come from the control file.
             EXPECT_DOUBLE_EQ(m.dTModLapseRate, -0.007);
         }},
        {"vegetation coupling needs heat transfer",
         [](SoilSection& s) { s.extra = arcVegSection("1 1", "1.5", 1, 1, 1, "500"); }, 1501,
         "FATAL: ArcVeg integration is only available if heat_transfer is switched on. ", nullptr},
        {"vegetation counts below 1",
         [](SoilSection& s) { s.extra = heatSection(1) + arcVegSection("0 1", "1.5", 1, 1, 1, "500"); }, 1502,
         "FATAL: ArcVeg climate zone count (AVNumClimZon) and PGP count (AVNumPGPs) must be both provided and be >= 0",
         nullptr},
        {"a missing mineralisation parameter",
         [](SoilSection& s) { s.extra = heatSection(1) + arcVegSection("1 2", "1.5 x", 1, 1, 1, "500"); }, 1503,
         "This is the last line read in: 1.5 x", nullptr},
        {"actual climate zone out of range",
         [](SoilSection& s) { s.extra = heatSection(1) + arcVegSection("2 1", "1\n2", 3, 1, 1, "500"); }, 1504,
         "FATAL: ArvVeg actual climate zone \"3\" not in range of NMin params dimensions (2 climate zones and 1 "
         "Plant Growing Periods PGPs)",
         nullptr},
        {"land use out of range",
         [](SoilSection& s) { s.extra = heatSection(1) + arcVegSection("1 1", "1", 1, 3, 1, "500"); }, 1506,
         "(AVLUSEType) \"3\" not in range of Landuse table entries (1 to 2)", nullptr},
        {"layer count out of range",
         [](SoilSection& s) { s.extra = heatSection(1) + arcVegSection("1 1", "1", 1, 2, 5, "500"); }, 1507,
         "(AVLayerCnt) \"5\" not in range of soil table layers (1 to 4)", nullptr},
        {"dry density 1 is refused",
         [](SoilSection& s) { s.extra = heatSection(1) + arcVegSection("1 1", "1", 1, 2, 4, "1"); }, 1508,
         "(AVSoilDryDensity) \"1\" not in a feasible range (1 to 1000)", nullptr},
        {"dry density 1000 is taken; every item is read with the switch off",
         [](SoilSection& s) { s.extra = heatSection(1) + arcVegSection("1 2", "1.5 2.5", 1, 2, 4, "1000"); }, 0, "",
         [](const unsatzonmodellklasse& m) {
             EXPECT_DOUBLE_EQ(m.AVNMinParam[1][2], 2.5);
             // The outputs count from 0, unlike the parameter table above, where [1][2] is climate
             // zone 1 and PGP 2.
             EXPECT_EQ(m.arcVegOutputs[11].fileName, "av11.asc");
         }},
        {"a layered snow pack without heat transfer",
         [](SoilSection& s) { s.extra = "[LayeredSnowModel]\n1 switch\n"; }, 1041,
         "[heat_transfer] must be used as well.\n", nullptr},
        {"a layered snow pack with heat transfer reads its second item",
         [](SoilSection& s) { s.extra = heatSection(1) + "[LayeredSnowModel]\n1 switch\n"; }, 17,
         "error in control file,  method of layered snow model ; unsatzon_modelnot found!", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoilRun run;
        std::vector<LanduseTableEntry> landuse;
        // Entry 0 only fills the place before land uses 1 and 2, which is why a land use of 3 is
        // reported as outside 1 to 2.
        landuse.emplace_back(2);
        landuse.emplace_back(1);
        landuse.emplace_back(2);
        SoilSection section;
        // The edit must come before text() is called, since the section is turned into the control
        // file right below.
        c.edit(section);
        std::ofstream("control.txt") << section.text();
        std::remove("modell_0.log");
        int error = 0;
        int thrown = 0;
        SubmodelContext context = run.context();
        // The pointer is taken after the last emplace_back, because a growing vector may move its
        // entries.
        context.landuseTable = landuse.data();
        try {
            // If the constructor throws, reset() is not reached and run.model stays empty. The
            // code is then left in two places, `error` and the exception, and both are compared.
            run.model.reset(new unsatzonmodellklasse(&error, context, nullptr, 0, nullptr, nullptr));
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, c.code);
        EXPECT_EQ(error, c.code);
        const std::string console = run.takeConsole();
        // The console shows the entry without its level word.
        std::string expected = c.message;
        // "FATAL: " has 7 characters and is cut only at the very start, so "FATAL: in modul ..."
        // is searched as "in modul ...". Messages given without the word stay as they are.
        if (expected.rfind("FATAL: ", 0) == 0) expected = expected.substr(7);
        if (!expected.empty()) { EXPECT_NE(console.find(expected), std::string::npos) << console; }
        // A failed construction leaves no model to look at, so the check is skipped then; the code
        // comparison has already judged the case.
        if (c.check && run.model) c.check(*run.model);
    }
}

// The QB-Red.Faktor message ends with one more line end than the others.
TEST(SoilModelSections, BaseflowFactorMessageEndsWithOneMoreLineEnd) {
    SoilRun run;
    SoilSection section;
    // The fifth row gets one value for two codes, so reading stops at the second code, subbasin 8.
    section.rows[4] = "1";
    EXPECT_EQ(run.construct(section.text()), 10);
    const std::string console = run.takeConsole();
    EXPECT_NE(console.find("error reading QB-Red.Faktor[8] for unsatzon_model"), std::string::npos);
    EXPECT_NE(console.find("parameters of subbasin 1 will be assigned!\n"), std::string::npos) << console;
}

// The feature text follows the switches ("+srf1" has no comma); the layer
// of each drain.
TEST(SoilModelSections, FeatureTextAndDrainLayers) {
    SoilRun run;
    // The grids are filled before construct(), which works out the drain layers from them. Cells
    // not set below keep the depth of 0.005 m.
    TestGrid& drains = run.grid("drainage_depth", 0.005);
    drains.data()[1][2] = 1.2;
    drains.data()[1][3] = 5.0;
    run.grid("drainage_distance", 10.0);
    SoilSection section;
    section.interaction = 1;
    section.drainage = 1;
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    EXPECT_EQ(run.model->featureText, "+srf1+dr,");
    // A drain at 0.005 m lies above the first layer's bottom: no layer; at
    // 1.2 m the third layer (bottom at 1.5 m); below the column the last.
    EXPECT_EQ(run.data("drainage_level")[1][1], 0.0);
    // The layer number is kept as a double in a grid, with 0 for no layer. With layers 0.5 m
    // thick, 1.2 m falls between the bottoms at 1.0 and 1.5 m, hence 3.
    EXPECT_EQ(run.data("drainage_level")[1][2], 3.0);
    // Four layers end at 2.0 m, so a drain at 5.0 m is put into layer 4 and does not stop the run.
    EXPECT_EQ(run.data("drainage_level")[1][3], 4.0);
}
