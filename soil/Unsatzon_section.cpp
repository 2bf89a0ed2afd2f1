// The soil model's control-file sections: "[unsatzon_model]" with its
// per-subbasin table, then "[heat_transfer]", "[ArcVegIntegration]",
// "[unsatzon_tuning]" and "[permafrost]" ("[LayeredSnowModel]" is read in
// Unsatzon_snow.cpp).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ControlFileRules.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/keyvalue.h"
#include "config/LanduseTable.h"
#include "config/SoilTable.h"
#include "soil/SoilLowerBoundary.h"
#include "soil/Unsatzon.h"

namespace {

// The order is the order of the items in the control file: readModelSection stores the item read
// under label i in statisticFiles[i]. Moving an entry therefore changes which file name ends up at
// which index. An array shorter than STATISTIC_ITEMS would still compile and leave null labels at
// the end.
const char* const STATISTIC_LABELS[unsatzonmodellklasse::STATISTIC_ITEMS] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

// Each pair belongs to one grid or stack item: the first text labels its name, the second its
// write code. Both go into one items.grid call, whose result lands in outputs[i], so the row order
// must match the section and the users of outputs.
const char* const OUTPUT_LABELS[unsatzonmodellklasse::OUTPUT_ITEMS][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

// Labels of the result files for the single control point. Unlike the statistic and grid items,
// these names are put through inFolder by the caller before they are kept in pointFileNames.
const char* const POINT_FILE_LABELS[6] = {"Name of the Qbottom-file in ",    "Name of the Theta-file in ",
                                          "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
                                          "Name of the etr-detail file in ", "Name of the interflow file in "};

// Runs parallel to the pointer array in readHeatTransfer: label i describes the value written
// through values[i]. Entries 15 and 16 (shortest and longest step) are also picked by number for
// the checks after reading, so an inserted line shifts those too.
const char* const HEAT_LABELS[19] = {
    " dTModLowBoundBase ", " dTModLapseRate ",  " dTModCDrySoil ",        " dTModRhoDrySoil ",
    " dTModLamDrySoil ",   " dTModKmin ",        " dTModLamWat ",          " dTModLamIce ",
    " dTModCWater ",       " dTModCIce20 ",      " dTModCIce0 ",           " dTModLatHeat ",
    " dTModRhoWater ",     " dTModFactor ",      " dTModSEForStat ",       " dTModShortestStep ",
    " dTModLongestStep ",  " dTModNFactorFreezing ", " dTModNFactorThawing "};

// Same pairing as OUTPUT_LABELS, name label first and write-code label second; the row number is
// the index in arcVegOutputs.
const char* const ARCVEG_LABELS[12][2] = {
    {"name of the ExcessIceFactor-stack in ", "Writecode ExcessIceFactor-stack in "},
    {"name of the ArcVeg-growing-degree-days grid in ", "Writecode ArcVeg-growing-degree-days grid in "},
    {"name of the ArcVeg-Inundation-Max-7-Day-Avg in ", "Writecode ArcVeg-Inundation-Max-7-Day-Avg in "},
    {"name of the ArcVeg-Inundation-7-Day-Avg-Helper-stack in ",
     "Writecode ArcVeg-Inundation-7-Day-Avg-Helper-stack in "},
    {"name of the ArcVeg-Daily-Average-Temperature-Grid in ",
     "Writecode ArcVeg-Daily-Average-Temperature-Grid in "},
    {"name of the ArcVeg-Daily-Average-Inundation-Grid in ", "Writecode ArcVeg-Daily-Average-Inundation-Grid in "},
    {"name of the ArcVeg-SnowFreeDays-Grid in ", "Writecode ArcVeg-SnowFreeDays-Grid in "},
    {"name of the ArcVeg-AVPGP-Grid in ", "Writecode ArcVeg-AVPGP-Grid in "},
    {"name of the ArcVeg-AVINSCAL-stack in ", "Writecode ArcVeg-AVINSCAL-stack in "},
    {"name of the ArcVeg-AVNMIN-stack in ", "Writecode ArcVeg-AVNMIN-stack in "},
    {"name of the ArcVeg-NMINTOT-Grid in ", "Writecode ArcVeg-NMINTOT-Grid in "},
    {"name of the ArcVeg-AVSON-Grid in ", "Writecode ArcVeg-AVSON-Grid in "}};

// Appended to the table's messages, because a wrong list of codes often shows up only later, as a
// value that is missing or out of range in one of the parameter rows.
const char* const TABLE_EXPLANATION =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

const char* const TABLE_HEAD = "FATAL: \n-----------------error------------\n";

// Reads up to and including the next newline, or to the end of the file. After the last number of
// a table row this drops trailing text, so the next scan starts on a new line.
void skipLine(FILE* f) {
    int ch;
    // fgetc's result has to stay an int: stored in a char, EOF could not be told apart from a real
    // byte.
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
    }
}

// A file the module writes itself: a relative name lies in the output
// folder.
std::string inFolder(const char* folder, const std::string& name) {
    // prependPath changes a character buffer in place, so the name is copied out of the string
    // first. snprintf cuts a name that is too long for the buffer and still ends it with a null
    // character.
    char path[TEXT_BUFFER];
    std::snprintf(path, sizeof path, "%s", name.c_str());
    prependPath(folder, path);
    return path;
}

std::string fmt(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Where the subbasin table's reading stands, as a note for its messages:
// after a number it took, that number's line; after a scan that failed,
// the line of the word the scan met (for a line missing or shifted, the
// line the reading was at when it found the wrong value; the file's last
// line when no word is left).
std::string tablePlace(const modelobject& m, FILE* f, bool scanFailed) {
    // A failed scan stops before the word it could not convert, perhaps still on an earlier line.
    // Reading that word moves the position onto its line. This shifts the file position, so the
    // function suits only callers that are about to stop.
    if (scanFailed) {
        std::string word;
        if (!readWord(f, word)) std::fseek(f, 0, SEEK_END);
    }
    return m.controlFileNote(f, std::ftell(f));
}

}  // namespace

// A step length, an iteration limit or a tolerance of the soil model's
// sections: 0, a negative value or a value that is not a finite number
// would let a loop count never end or never start.
void unsatzonmodellklasse::requireAboveZero(double value, const char* label) {
    // The finite test is needed beside the comparison, since infinity is above 0 as well. NaN
    // fails both.
    if (std::isfinite(value) && value > 0.0) return;
    fatalError(diag,
               std::string("FATAL: error in control file, ") + label + "; " + moduleName +
                   ": the value must be a finite number above 0, found " + fmt(value) + "!",
               ErrorCode::MissingValue);
}

// The heat steps of an interval are counted one by one, and each solves
// every column once: a step length that cuts the model interval into more
// pieces than this would keep the run busy for hours, or overflow the count.
constexpr double MAX_HEAT_STEPS = 100000.0;

// Divides by the step, so requireAboveZero has to pass first, as readHeatTransfer arranges. With
// an interval of 3600 s, a step of 0.05 s gives 72000 pieces and passes, while 0.01 s gives 360000
// and stops the run.
void unsatzonmodellklasse::requireFewHeatSteps(double step, const char* label) {
    // timeInterval is in minutes, the heat step lengths in seconds.
    const double interval = timeInterval * 60.0;
    if (!(interval / step > MAX_HEAT_STEPS)) return;
    fatalError(diag,
               std::string("FATAL: error in control file, ") + label + "; " + moduleName +
                   ": the value must give at most " + fmt(MAX_HEAT_STEPS) + " heat steps in the interval of " +
                   fmt(interval) + " s, found " + fmt(step) + "!",
               ErrorCode::MissingValue);
}

// Reads strictly in file order from the current position: there is no section search here, so the
// control file must already stand inside "[unsatzon_model]". zoneTable, zoneIndex and geometry
// must be filled beforehand, as the table and the control point are checked against them.
void unsatzonmodellklasse::readModelSection() {
    char rest[TEXT_BUFFER];
    FILE* f = controlFile;
    readValue(f, "%d", &method, " methode of ", rest);
    readValue(f, "%d", &surfaceWaterInteraction, " surface water interaction parameter of ", rest);
    readValue(f, "%d", &pondSwitch, " pond parameter of ", rest);
    readValue(f, "%d", &drainageSwitch, " drainage parameter of ", rest);
    readValue(f, "%d", &claySwitch, " clay parameter ", rest);
    readValue(f, "%lf", &claySaturatedConductivity, " k_sat. for clay  ", rest);
    readValue(f, "%lf", &ini_gw_level, " ini_gw_level  ", rest);
    SectionItemReader items(*this);
    // The three groups that follow (statistics, grids, point files) are told apart only by their
    // place in the section, so these loops cannot be swapped.
    for (int i = 0; i < STATISTIC_ITEMS; ++i) statisticFiles[i] = items.statistic(STATISTIC_LABELS[i]);
    for (int i = 0; i < OUTPUT_ITEMS; ++i) outputs[i] = items.grid(OUTPUT_LABELS[i][0], OUTPUT_LABELS[i][1]);
    readTwoValues(f, "%d%d", &controlRow, &controlColumn, "control_row/column for control point in ", rest);
    for (int i = 0; i < 6; ++i) pointFileNames[i] = inFolder(outputDir, items.name(POINT_FILE_LABELS[i]));

    const std::string modul = std::string("FATAL: in modul ") + moduleName + ":\n";
    // Rows count from 1, so nrows itself is valid; 0 is let through as the "no control point"
    // entry. With 50 rows, 0 to 50 pass and 51 stops.
    if (controlRow < 0 || controlRow > geometry.nrows)
        fatalError(diag,
                   modul + "row index (" + std::to_string(controlRow) + ") for output-cell must be between " +
                       std::to_string(1) + " and " + std::to_string(geometry.nrows) + " (Input as row col) or 0 0 ",
                   ErrorCode::ControlPointRow);
    if (controlColumn < 0 || controlColumn > geometry.ncols)
        fatalError(diag,
                   modul + "column index (" + std::to_string(controlColumn) + ") for output-cell must be between " +
                       std::to_string(1) + " and " + std::to_string(geometry.ncols) + " (Input as row col) ",
                   ErrorCode::ControlPointColumn);
    // The method also decides the layout of the section's end: with 3 the dynamic step's lines
    // must follow the storage file name, with 2 they may be absent. It is therefore checked before
    // reading goes on.
    if (method != 2 && method != 3)
        fatalError(diag,
                   modul + "invalid method (" + std::to_string(method) + ")\n" +
                       "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
                       "Differences with dynamically calculated timestep\n",
                   ErrorCode::SoilMethod);

    // The table stands in the middle of the section. It leaves the file at the start of the line
    // after its last row, which is where the storage control parameter is expected.
    readSubbasinTable();

    readValue(f, "%d", &readgrid, STORAGE_READ_LABEL, rest);
    // The rank is added so that processes with different ranks do not share one storage file:
    // "store" becomes "store_3" for rank 3.
    storageFileName = items.name("name of the storage content file ") + "_" + std::to_string(rank);
    if (method == 3) {
        // Checked at once, because a dynamic step limited from below by 0 could shrink without
        // end.
        readValue(f, "%lf", &dParameterMinStep, "minimum dynamic time step in secounds ", rest);
        requireAboveZero(dParameterMinStep, "minimum dynamic time step in secounds ");
        subStepStatistic = items.statistic("name of the SUBSTEPSstatfiles in ");
        subStepGrid = items.grid("name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   ");
    } else if (!sectionEndsHere(f)) {
        // With the fixed step the section may keep the dynamic step's lines
        // behind its values, unused; anything else left (a line written
        // twice) is reported by the end check.
        const long at = std::ftell(f);
        // Looks ahead one word to decide. A number such as "5" can be the minimum step, so the
        // dynamic lines are read and dropped; another word is left for the end check to report.
        // The position is restored in both cases, so the real reading starts at the same place.
        std::string word;
        double unusedMinStep = 0.0;
        const bool dynamicStepLines = readWord(f, word) && parseStrictDouble(word, unusedMinStep);
        std::fseek(f, at, SEEK_SET);
        if (dynamicStepLines) {
            readValue(f, "%lf", &unusedMinStep, "minimum dynamic time step in secounds ", rest);
            // Called only to move past the items; subStepStatistic and subStepGrid keep their
            // values.
            items.statistic("name of the SUBSTEPSstatfiles in ");
            items.grid("name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   ");
        }
    }
    // Must come after the optional lines are consumed, or a valid section with fixed step would be
    // reported for having them.
    requireSectionEnd(*this, f, "[unsatzon_model]");
    // The derived start state divides by the initial level; with 0 or a
    // negative value there is no groundwater table to start from.
    if (readgrid == 0 && !(ini_gw_level > 0.0))
        fatalError(diag,
                   std::string("FATAL: error in control file,  ini_gw_level  must be above 0 when the start state is "
                               "derived from it (read control parameter for storage grids 0), found ") +
                       fmt(ini_gw_level) + "; " + moduleName,
                   ErrorCode::MissingValue);
    initialStateMode = readgrid;
}

// Works in two passes: first the line of subbasin codes, which marks the zones that are not given
// their own column, then six parameter rows with one value per unmarked zone. Arrays are indexed
// by position in zoneTable, from 1 to n, and not by subbasin code.
void unsatzonmodellklasse::readSubbasinTable() {
    FILE* f = controlFile;
    const int n = zoneCount;
    for (std::vector<double>* a : {&subbasinCode, &kelsqd, &kelsqi, &channelNetworkDensity, &kelsqlat,
                                   &QBRedFaktor, &SnowRunoff_fraction})
        a->assign(n + 1, 0.0);
    // inherit[p] set means that zone p has no column and copies zone p - 1. Position 1 is not
    // marked by either loop below, so there is always a value to start the copying from.
    std::vector<char> inherit(n + 1, 0);
    const int firstCode = static_cast<int>(zoneTable[1].code);
    int previousCode = firstCode;
    bool first = true;
    for (;;) {
        int code = 0;
        // "%d" skips newlines as well as blanks, so the list may run over several lines. It ends
        // only at the largest code; other text before that makes the scan fail.
        if (std::fscanf(f, "%d", &code) != 1)
            fatalError(diag,
                       std::string(TABLE_HEAD) + "error reading code[" + std::to_string(previousCode) + "] for " +
                           moduleName + tablePlace(*this, f, true) + TABLE_EXPLANATION,
                       ErrorCode::BadTableValue);
        // The bounds are tested before zoneIndex is used, as the code comes straight from the
        // file. An entry of 0 in zoneIndex means that no zone has this code, which is possible
        // inside the range too.
        if (code < 1 || code > maxZoneCode || zoneIndex[code] == 0)
            fatalError(diag,
                       std::string(TABLE_HEAD) + "error! there is no code " + std::to_string(code) + " (from " +
                           controlFileName + ") for a subbasin in " + moduleName + tablePlace(*this, f, false) +
                           TABLE_EXPLANATION,
                       ErrorCode::BadTableValue);
        const int p = zoneIndex[code];
        subbasinCode[p] = code;
        // The list starts behind the first zone, so its first column is given to zone 1 and copied
        // up to the listed one. With zones 1, 2, 3, 5 and the list "3 5", positions 2 and 3
        // inherit: the first value of a row serves 1, 2 and 3, the second serves 5.
        if (first && code != firstCode) {
            subbasinCode[1] = firstCode;
            for (int q = 2; q <= p; ++q) inherit[q] = 1;
        } else {
            // Marks the zones strictly between the previous listed code and this one. With zones
            // 1, 2, 5, 8 and the list "1 8", positions 2 and 3 inherit, so 2 and 5 take the values
            // of 1. Codes must be listed in zoneTable's order, since the rows are later read by
            // position.
            for (int q = zoneIndex[previousCode] + 1; q < p; ++q) inherit[q] = 1;
        }
        first = false;
        // The largest code closes the list, which is why it has to be given even when its
        // parameters equal those of its neighbours. Text behind it on the line is dropped.
        if (code == maxZoneCode) {
            skipLine(f);
            break;
        }
        // Kept as the start of the next gap, and as the last good code to name when the next scan
        // fails.
        previousCode = code;
    }

    // The label has two uses: it is the start of the message text, completed to "kelsqd[3]" with
    // the code, and the key for the range lookup. Changing its spelling affects both.
    struct Row {
        std::vector<double>* values;
        const char* label;
    };
    // In the order of the table's lines. The loop below treats rows 0, 1 and 3 specially by
    // number, so a new or moved row means adjusting those conditions.
    const Row rows[6] = {{&kelsqd, "kelsqd["},
                         {&kelsqi, "kelsqi["},
                         {&channelNetworkDensity, "channel network density["},
                         {&kelsqlat, "kelsqlat["},
                         {&QBRedFaktor, "QB-Red.Faktor["},
                         {&SnowRunoff_fraction, "SnowRunoff_fraction["}};
    for (int i = 0; i < 6; ++i) {
        std::vector<double>& v = *rows[i].values;
        for (int p = 1; p <= n; ++p) {
            const int code = static_cast<int>(zoneTable[p].code);
            if (inherit[p]) {
                // The neighbour's value is already converted, so it is copied as it is and not
                // multiplied by 60 or turned into a recession constant a second time. Going
                // upwards in p lets one value pass through a whole run of unlisted zones.
                v[p] = v[p - 1];
                continue;
            }
            double x = 0.0;
            // The scan also crosses line ends: a row with too few values takes the missing ones
            // from the next line, and the mistake may surface only in a later row.
            if (std::fscanf(f, "%lf", &x) != 1)
                fatalError(diag,
                           std::string(TABLE_HEAD) + "error reading " + rows[i].label + std::to_string(code) +
                               "] for " + moduleName + tablePlace(*this, f, true) + TABLE_EXPLANATION +
                               (i == 4 ? "\n" : ""),
                           ErrorCode::BadTableValue);
            // "inf" and "nan" scan as numbers; the range table refuses them too.
            const std::string problem = controlValueRangeProblem(rows[i].label, x);
            if (!problem.empty())
                fatalError(diag,
                           std::string(TABLE_HEAD) + "error in " + rows[i].label + std::to_string(code) + "] for " +
                               moduleName + ": " + problem + tablePlace(*this, f, false) + TABLE_EXPLANATION,
                           ErrorCode::BadTableValue);
            if (i == 0 || i == 1) {
                // Values below 0.001 h are raised to 0.06 min, which is 0.001 h, so the stored
                // constant never becomes 0. For example 12 h is stored as 720, and 0 as 0.06.
                x = x < 0.001 ? 0.06 : x * 60.0;  // hours to minutes
            } else if (i == 3) {
                // The baseflow recession divides by kelsqlat: 0 has no
                // recession constant at all.
                if (x == 0.0)
                    fatalError(diag,
                               std::string(TABLE_HEAD) + "error reading kelsqlat[" + std::to_string(code) + "] for " +
                                   moduleName + ": kelsqlat is 0 for subbasin " + std::to_string(code) +
                                   "; it must be above 0 (or below 0 for a constant baseflow)" +
                                   tablePlace(*this, f, false),
                               ErrorCode::BadTableValue);
                x = lowerboundary::baseflowRecession(x);
            }
            v[p] = x;
        }
        // Drops text behind the row's last value, so that the next row begins on its own line.
        skipLine(f);
    }
    // Gives each position its own code, including the zones that were not listed and only
    // inherited their values.
    for (int p = 1; p <= n; ++p) subbasinCode[p] = zoneTable[p].code;
}

// Does nothing when no file is open, so callers need not check first.
void unsatzonmodellklasse::closeControlFile() {
    if (!controlFile) return;
    FILE* f = controlFile;
    // Cleared before fclose, because the stream may not be used again even when closing fails.
    controlFile = nullptr;
    if (std::fclose(f) != 0)
        fatalError(diag, std::string("FATAL: control file \"") + controlFileName + "\" cannot be closed",
                   ErrorCode::FileClose);
}

// Gives the next section reader a fresh start at the top of the file, wherever the previous reader
// stopped. Closing first keeps the old handle from leaking.
void unsatzonmodellklasse::reopenControlFile() {
    closeControlFile();
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
}

// The section is optional. This must run before readArcVeg and readPermafrost, since both decide
// by heatSwitch. The early returns leave the control file open; the next reopenControlFile or
// closeControlFile call closes it.
void unsatzonmodellklasse::readHeatTransfer() {
    reopenControlFile();
    if (!findSection("[heat_transfer]", false)) return;
    char rest[TEXT_BUFFER];
    FILE* f = controlFile;
    readValue(f, "%d", &heatSwitch, "", rest);
    // With the heat model off, the remaining lines are neither read nor checked, so they may stay
    // in the file in any state.
    if (heatSwitch <= 0) return;
    int unused = 0;
    readValue(f, "%d", &heatSettings.method, " method of heat transfer modelling ", rest);
    // Two lines of the section whose values are not used here; they still have to be read to reach
    // the parameters behind them.
    readValue(f, "%d", &unused, "", rest);
    readValue(f, "%d", &unused, "", rest);
    // In the section's order; all but the first six go straight into the
    // heat kernels' settings.
    HeatSettings& hs = heatSettings;
    double* values[19] = {&dTModLowBoundBase,   &dTModLapseRate,     &dTModCDrySoil,  &dTModRhoDrySoil,
                          &dTModLamDrySoil,     &dTModKmin,          &hs.lamWater,    &hs.lamIce,
                          &hs.cWater,           &hs.cIce20,          &hs.cIce0,       &hs.latHeat,
                          &hs.rhoWater,         &hs.factor,          &hs.seForStat,   &hs.shortestStep,
                          &hs.longestStep,      &hs.nFactorFreezing, &hs.nFactorThawing};
    for (int i = 0; i < 19; ++i) readValue(f, "%lf", values[i], HEAT_LABELS[i], rest);
    // The order matters: both steps must be known to be finite and above 0 before
    // requireFewHeatSteps divides the interval by them.
    requireAboveZero(heatSettings.shortestStep, HEAT_LABELS[15]);
    requireAboveZero(heatSettings.longestStep, HEAT_LABELS[16]);
    requireFewHeatSteps(heatSettings.shortestStep, HEAT_LABELS[15]);
    requireFewHeatSteps(heatSettings.longestStep, HEAT_LABELS[16]);
    SectionItemReader items(*this);
    temperaturePointFileName =
        inFolder(outputDir, items.name("Name of the temperature-file for the control point location in "));
    thawDepthStatistic = items.statistic("name of the temperstatfiles in ");
    temperatureStackOutput = items.grid("name of the temper-stacks in ", "Writecode temper in ");
    thawDepthOutput =
        items.grid("name of the thawdepth-grid (heat-tr.mod.) in ", "Writecode thawdepth (heat-tr.mod.) in ");
    seStackOutput = items.grid("name of the SE-stack (heat-tr.mod.) in ", "Writecode SE-stack (heat-tr.mod.) in ");
    requireSectionEnd(*this, f, "[heat_transfer]");
}

// Relies on heatSwitch from readHeatTransfer and on the land use and soil tables, which must be
// loaded by now because several values are checked against their sizes.
void unsatzonmodellklasse::readArcVeg() {
    reopenControlFile();
    if (!findSection("[ArcVegIntegration]", false)) return;
    char rest[TEXT_BUFFER];
    FILE* f = controlFile;
    readValue(f, "%d", &AVSwitch, "", rest);
    // The presence of the section is enough to require the heat model; AVSwitch is not consulted
    // in this check.
    if (heatSwitch == 0)
        fatalError(diag, "FATAL: ArcVeg integration is only available if heat_transfer is switched on. ",
                   ErrorCode::ArcVegWithoutHeat);
    readValue(f, "%d", &AVStartDay, "ArcVeg start Julian Day in ", rest);
    readValue(f, "%d", &AVEndDay, "ArcVeg end Julian Day in ", rest);
    readValue(f, "%d", &AVWaitingPeriod, "ArcVeg waiting period for inundation avg. after start day in ", rest);
    readTwoValues(f, "%d%d", &AVNumClimZon, &AVNumPGPs,
                  "ArcVeg count of climate zones and count of plant growing periods (PGPs) in ", rest);
    if (AVNumClimZon < 1 || AVNumPGPs < 1)
        fatalError(diag,
                   "FATAL: ArcVeg climate zone count (AVNumClimZon) and PGP count (AVNumPGPs) must be both provided "
                   "and be >= 0",
                   ErrorCode::ArcVegCounts);
    // One extra row and column, so that climate zones and growing periods can be used as indices
    // from 1; row 0 and column 0 stay 0.
    AVNMinParam.assign(AVNumClimZon + 1, std::vector<double>(AVNumPGPs + 1, 0.0));
    for (int z = 1; z <= AVNumClimZon; ++z) {
        char line[TEXT_BUFFER] = "";
        // One line per climate zone. At the end of the file the line becomes empty, so the first
        // strtod below fails and reports this zone instead of using leftover text.
        if (!std::fgets(line, TEXT_BUFFER - 1, f)) line[0] = '\0';
        const char* p = line;
        for (int g = 1; g <= AVNumPGPs; ++g) {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            // strtod leaves end at its start when it finds no number. With three growing periods,
            // the line "0.1 0.2" is taken for 1 and 2 and stops at 3. Values beyond the expected
            // count are ignored.
            if (end == p) {
                // The line end is removed so that the quoted line does not break the message.
                std::string shown(line);
                while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
                *diag << "FATAL: ArcVeg AVNMinParam for climate zone " << z << " and PGP " << g
                      << " could not be read in correctly " << "[end-entry]";
                fatalError(diag, "This is the last line read in: " + shown, ErrorCode::ArcVegNMin);
            }
            AVNMinParam[z][g] = v;
            p = end;
        }
    }
    readValue(f, "%d", &AVActClim, "ArcVeg actual climate zone (AVActClim) in ", rest);
    // The number selects a row of AVNMinParam, counted from 1, so it must lie within the zones
    // just read.
    if (AVActClim < 1 || AVActClim > AVNumClimZon)
        fatalError(diag,
                   "FATAL: ArvVeg actual climate zone \"" + std::to_string(AVActClim) +
                       "\" not in range of NMin params dimensions (" + std::to_string(AVNumClimZon) +
                       " climate zones and " + std::to_string(AVNumPGPs) + " Plant Growing Periods PGPs)",
                   ErrorCode::ArcVegClimateZone);
    readValue(f, "%d", &AVLUSEType, "ArcVeg land use type for changing soil thickness (AVLUSEType) in ", rest);
    // Entry 0 of the table carries the number of entries in its code field. Without a table the
    // count is 0 and no land use type can pass the check.
    const int landuseEntries = landuseTable ? landuseTable[0].getCode() : 0;
    if (AVLUSEType < 1 || AVLUSEType > landuseEntries)
        fatalError(diag,
                   "FATAL: ArvVeg land use type to be used for thickness change (AVLUSEType) \"" +
                       std::to_string(AVLUSEType) + "\" not in range of Landuse table entries (" + std::to_string(1) +
                       " to " + std::to_string(landuseEntries) + ")",
                   ErrorCode::ArcVegLanduse);
    readValue(f, "%d", &AVLayerCnt,
              "ArcVeg Layer count of soil layers to be changed in thickness  (AVLayerCnt) in ", rest);
    // Entry 0 again holds the count, so entry 1 is touched only if it exists. The limit is the
    // layer count of this first soil alone; with no soil it is 0 and any AVLayerCnt is refused.
    const int soilLayers = soilTable && soilTable[0].getCode() >= 1 ? soilTable[1].getLayerCount() : 0;
    if (AVLayerCnt < 1 || AVLayerCnt > soilLayers)
        fatalError(diag,
                   "FATAL: ArcVeg Layer count of soil layers to be changed in thickness  (AVLayerCnt) \"" +
                       std::to_string(AVLayerCnt) + "\" not in range of soil table layers (" + std::to_string(1) +
                       " to " + std::to_string(soilLayers) + ")",
                   ErrorCode::ArcVegLayerCount);
    readValue(f, "%lg", &AVSoilDryDensity,
              "ArcVeg dry density of soil layers to be changed in thickness  (AVSoilDryDensity) in ", rest);
    // Written as a negated range so that NaN, for which comparisons are false, is refused too.
    if (!(AVSoilDryDensity > 1.0 && AVSoilDryDensity <= 1000.0))
        fatalError(diag,
                   "FATAL: ArcVeg dry density of soil layers to be changed in thickness  (AVSoilDryDensity) \"" +
                       fmt(AVSoilDryDensity) + "\" not in a feasible range (" + std::to_string(1) + " to " +
                       std::to_string(1000) + ")",
                   ErrorCode::ArcVegDryDensity);
    SectionItemReader items(*this);
    for (int i = 0; i < 12; ++i) arcVegOutputs[i] = items.grid(ARCVEG_LABELS[i][0], ARCVEG_LABELS[i][1]);
    requireSectionEnd(*this, f, "[ArcVegIntegration]");
}

// Reads "key = value" lines up to the first blank line. A missing section or key leaves the
// setting as it was, and the checks at the end cover those values as well.
void unsatzonmodellklasse::readTuning() {
    reopenControlFile();
    const std::string section = std::string("[") + "unsatzon" + "_tuning" + "]";
    if (findSection(section.c_str(), false)) {
        char line[TEXT_BUFFER];
        while (std::fgets(line, TEXT_BUFFER - 1, controlFile)) {
            const size_t length = std::strlen(line);
            if (length == 0 || line[length - 1] != '\n') break;  // a line without end is not taken
            const char* p = line;
            while (*p == ' ' || *p == '\t') ++p;
            // Leading blanks were skipped above, so a line of only spaces or tabs also ends the
            // section, with either style of line end.
            if (*p == '\n' || (*p == '\r' && p[1] == '\n')) break;
            double* target = nullptr;
            // The key may stand anywhere in the line. Both settings are doubles, so a single
            // pointer can serve for them; it stays null for an unknown key, and such a line is
            // passed over, as is one without "=".
            if (std::strstr(p, "max_error"))
                target = &waterSettings.maxError;
            else if (std::strstr(p, "max_iterations"))
                target = &waterSettings.maxIterations;
            const char* equals = target ? std::strchr(p, '=') : nullptr;
            if (!equals) continue;
            // The value is its whole first word, finite and in its range:
            // an empty "max_error = " or "1e-3x" stops instead of leaving the
            // default in place without a word.
            const std::string key = std::strstr(p, "max_error") ? "max_error" : "max_iterations";
            std::size_t at = 0;
            // Only the first word after "=" is taken: in "max_error = 1e-3 note" that is "1e-3",
            // and the note is ignored.
            const std::string word = nextWord(equals + 1, at);
            *target = requireStrictDouble(diag, word, "error in control file, " + section + " " + key,
                                          ErrorCode::MissingValue);
            const std::string problem = controlValueRangeProblem(key, *target);
            if (!problem.empty())
                fatalError(diag, "FATAL: error in control file, " + section + " " + key + ": " + problem + "!",
                           ErrorCode::MissingValue);
        }
    }
    // Outside the section test, so the file is closed even if there was nothing to tune.
    closeControlFile();
    requireAboveZero(waterSettings.maxError, "max_error of [unsatzon_tuning]");
    requireAboveZero(waterSettings.maxIterations, "max_iterations of [unsatzon_tuning]");
}

// Applies only without the heat model, and only if all three permafrost grids are present;
// otherwise it returns and the section is not looked at. Once the grids are there the section is
// asked for as mandatory, unlike the optional ones above.
void unsatzonmodellklasse::readPermafrost() {
    if (heatSwitch != 0) return;
    // findGrid's result is an index into gridTable, with 0 meaning that the grid was not found.
    const int thaw = findGrid("PermafrostThawDepth", false);
    if (!thaw || !findGrid("SnowFreeDaysGrid", false) || !findGrid("ThawCoeffPermaFrost", false)) return;
    permafrostThawDepth = gridTable[thaw].data;
    reopenControlFile();
    findSection("[permafrost]", true);
    char rest[TEXT_BUFFER];
    int i = 0;
    double x = 0.0;
    FILE* f = controlFile;
    // i and x are throwaway targets: these lines are read only to get to the conductivity, and x
    // is overwritten by the second call.
    readValue(f, "%d", &i, "", rest);
    readValue(f, "%lf", &x, "", rest);
    readValue(f, "%lf", &x, "", rest);
    // The items up to the conductivity are the snow model's; they are only
    // passed here.
    SectionItemReader(*this).statistic("");
    readValue(f, "%lf", &reducedSaturatedConductivity, "reduced k_sat (in m/s)", rest);
    // Reading stops at the conductivity, with no end check, so further lines of the section do not
    // matter here.
    closeControlFile();
}
