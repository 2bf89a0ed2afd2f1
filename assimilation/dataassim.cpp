/*
 * Overwrites model states with observed ones at the dates given in list files. The module reads
 * its rules as brace blocks from the control file, and each rule opens its own list and holds one
 * pending record, whose instant is compared with that of the current step. In a step the grid
 * rules run first on every instance, then their changes go into the zone tables, then instance 0
 * applies the reservoir rules, and last the ponding cells are scattered. Reservoir rules need
 * setLakeAccess before their first record falls due, and createTables is needed only for the
 * tables.
 */
#include "assimilation/dataassim.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "assimilation/AssimilationKernels.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "base/keyvalue.h"
#include "base/platform.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "framework/submodelStandIn.h"
#include "statistics/zonalstatistic.h"

namespace {

const char* const LINE = "\n-----------------------------------------------------------------------\n";

// The text between the first "{" and its matching "}" (nested blocks kept);
// from: where it begins in block.
std::string bodyOf(const std::string& block, std::size_t& from) {
    const std::size_t open = block.find('{');
    from = open == std::string::npos ? 0 : open + 1;
    if (open == std::string::npos) return std::string();
    int depth = 0;
    for (std::size_t i = open; i < block.size(); ++i) {
        if (block[i] == '{') ++depth;
        if (block[i] == '}' && --depth == 0) return block.substr(open + 1, i - open - 1);
    }
    // When the braces never balance, everything after the first one counts as the body.
    return block.substr(open + 1);
}

// The brace block after "options" in body; empty when body holds none.
// from: where it begins in body.
bool optionsOf(const std::string& body, std::string& options, std::size_t& from) {
    const std::size_t at = body.find("options");
    if (at == std::string::npos) return false;
    std::string rest = body.substr(at);
    // Without a brace, find gives npos and npos + 1 wraps to 0, so from then equals at.
    from = at + rest.find('{') + 1;
    try {
        options = readBraceBlock(rest);
    } catch (const KeyNotFoundError&) {
        // The word without a block still counts as found: the caller gets true and looks for its
        // option keys in an empty text.
        options.clear();
    }
    return true;
}

// A line of any length with its line end as it stands in the file, CR
// included: a rule's block is read as the lines joined, and its key scans
// take a CR for a blank. False at the end of the file.
bool readLine(FILE* f, std::string& line) {
    bool newline = false;
    if (!readWholeLine(f, line, TrailingCR::Keep, &newline)) return false;
    if (newline) line.push_back('\n');
    return true;
}

// The constructors ignore the result: a list that ends within its header leaves the stream failed,
// and the next readRecord then returns false.
bool skipWords(std::istream& in, int count) {
    std::string word;
    for (int i = 0; i < count; ++i)
        if (!(in >> word)) return false;
    return true;
}

}  // namespace

std::string assimilationMessage(const std::string& text) {
    return "FATAL: \n---------------------- error in data assimilation model ------------------- \n" + text;
}

// ---------------------------------------------------------------- entity

data_assimilation_entity::data_assimilation_entity(data_assimilation& o, const std::string& t,
                                                   const std::string& block, long start)
    : type(t), text(block), owner(o), blockStart(start) {
    // The step length and the minutes to its end must be set before startInstant, because
    // instant() reads both.
    stepMinutes = static_cast<int>(o.timeInterval);
    minutesToStepEnd = o.minToIntEnd;
    startInstant = instant(o.firstStep.year, o.firstStep.month, o.firstStep.day, o.firstStep.hour);
}

int64_t data_assimilation_entity::instant(int year, int month, int day, int hour) const {
    return assimilation::instantOf(year, month, day, hour, stepMinutes, minutesToStepEnd);
}

// Does not return, and the callers rely on it: after a failed check they go on to use the index,
// lake or date without testing it again, and requiredGrid has no return after its call.
void data_assimilation_entity::fail(const std::string& message, int code) const {
    fatalError(owner.diag, assimilationMessage(message), code);
}

// The block holds the bytes of the control file from blockStart on, line
// ends included, so an offset in it is a position in the file.
ValuePlace data_assimilation_entity::placeIn(std::size_t from) const {
    // The returned function holds this, so it may be used only while the entity exists. Without a
    // known block start or an open control file it gives an empty place.
    return [this, from](std::size_t offset) {
        if (blockStart < 0 || !owner.controlFile) return std::string();
        return owner.controlFileLocation(owner.controlFile, blockStart + static_cast<long>(from + offset) + 1);
    };
}

// ---------------------------------------------------------------- grid rule

data_assimilation_grid_entity::data_assimilation_grid_entity(data_assimilation& o, const std::string& block,
                                                             long blockStart)
    : data_assimilation_entity(o, "grid", block, blockStart) {
    std::size_t bodyFrom = 0;
    const std::string body = bodyOf(block, bodyFrom);
    try {
        readKeyValueWord(body, "grid-ID", gridId);
        targetIndex = owner.findGrid(gridId.c_str(), true);
        // The index is tested before the table is read with it. A grid that is known but has no
        // data here is refused as well, since apply writes straight into its rows.
        if (targetIndex <= 0 || !owner.gridTable[targetIndex].data)
            fail("entity " + gridId + " not available as grid in the actual model configuration" + LINE,
                 ErrorCode::AssimilationGrid);
        readKeyValueWord(body, "listfilename", listFileName);
        std::string options;
        std::size_t optionsFrom = 0;
        if (optionsOf(body, options, optionsFrom)) {
            std::string word;
            readKeyValueWord(options, "split-into-liquid-and-solid", word);
            // Only the exact word true switches an option on; any other word leaves it off without
            // a message.
            split = word == "true";
            readKeyValueWord(options, "weighing-by-glacierized-fraction", word);
            weighting = word == "true";
            if (split) {
                // The percentage is a required key only when split is on. It serves cells without
                // old solid snow, which have no share of their own to keep.
                readKeyValueDouble(options, "default-liquid-percentage", liquidPercentage,
                                   placeIn(bodyFrom + optionsFrom));
                liquidIndex = requiredGrid("snowstorage_liquid", ErrorCode::AssimilationLiquidGrid, false);
                solidIndex = requiredGrid("snowstorage_solid", ErrorCode::AssimilationSolidGrid, false);
            }
            if (weighting) {
                // The glacier grids are looked up whether or not split is on, but only splitCells
                // uses them, and that runs only with split.
                glacierTotalIndex =
                    requiredGrid("TotalSnowStorage_onGlacier", ErrorCode::AssimilationGlacierTotal, true);
                glacierSolidIndex =
                    requiredGrid("SolidSnowStorage_onGlacier", ErrorCode::AssimilationGlacierSolid, true);
                glacierLiquidIndex =
                    requiredGrid("LiquidSnowStorage_onGlacier", ErrorCode::AssimilationGlacierLiquid, true);
                glacierShareIndex =
                    requiredGrid(gridname::GLACIERIZED_CELLS, ErrorCode::AssimilationGlacierTotal, true);
            }
        }
    } catch (const KeyNotFoundError& e) {
        fail("key " + e.key() + " missing in the grid rule" + LINE, ErrorCode::ForeignException);
    }
    // Lake codes are kept for a rule on the ponding storage alone. For other grids lakeCodes stays
    // null and movedAt leaves no lake cell out.
    if (gridId == gridname::PONDING_STORAGE)
        if (const int i = owner.findGrid(gridname::LAKE_CODES, true)) lakeCodes = owner.gridTable[i].data;
    list.open(listFileName);
    if (!list)
        fail("error opening input list file " + listFileName + " for grid-type data assimilation in entity " +
                 gridId + LINE,
             ErrorCode::AssimilationListOpen);
    std::string line;
    std::getline(list, line);
    // After the first line the header is counted in words, not lines, so the 20 words may be
    // spread over lines in any way. The first record starts at word 21.
    skipWords(list, 20);
    // Records before the model start are passed over.
    while ((hasRecord = readRecord()) && nextInstant < startInstant) {
    }
}

int data_assimilation_grid_entity::requiredGrid(const char* name, int code, bool glacierText) {
    // Index 0 or below means not found. The glacier hint is added only for grids that the
    // weighting option asks for, so that the message names the option to switch off.
    const int i = owner.findGrid(name, true);
    if (i > 0 && owner.gridTable[i].data) return i;
    std::string message = std::string("entity ") + name + " not available as grid in the actual model configuration";
    if (glacierText)
        message += "\nset \"weighing-by-glacierized-fraction\" to false when glacier model is inactive ";
    fail(message + LINE, code);
}

bool data_assimilation_grid_entity::readRecord() {
    if (!(list >> recordYear >> recordMonth >> recordDay >> recordHour >> recordFile)) return false;
    // A date out of range gives INVALID_INSTANT, the smallest value there is, so the loop in the
    // constructor passes over it as earlier than the start. Reservoir lists stop the run in that
    // case.
    nextInstant = instant(recordYear, recordMonth, recordDay, recordHour);
    return true;
}

void data_assimilation_grid_entity::apply(int, int hour, int day, int month, int year) {
    // Step and record go through the same conversion, so the shift to the step start is equal on
    // both sides. Hour 24 of one day and hour 0 of the next give the same instant and therefore
    // match.
    currentInstant = instant(year, month, day, hour);
    // The test is for equality, and the pending record moves on only after a match. The list
    // therefore has to be in ascending order, with records that fall on steps of the run and no
    // two on the same step.
    if (!hasRecord || currentInstant != nextInstant) return;
    // The file is read into a copy and its cells copied to the target, so
    // that the target keeps its storage whatever rows each instance holds.
    modelobject& m = owner;
    GridTableEntry& e = m.gridTable[targetIndex];
    double** scratch = nullptr;
    m.readGrid(recordFile.c_str(), &scratch, e.fillCode, 1, 1, e.defaultValue, 1, 1, 0, 0, 0);
    const GridGeometry& g = m.geometry;
    // Instance 0 goes through all rows of the grid, the others only through their own. Rows that
    // are not held here are null and are skipped in the loop.
    const int from = m.rank == 0 ? 1 : g.rowFrom;
    const int to = m.rank == 0 ? g.nrows : g.rowTo;
    // Rows and columns count from 1, so both dimensions get one extra place. With 4 columns the
    // width is 5, and row 2, column 3 lies at 2 * 5 + 3 = 13.
    const std::size_t width = static_cast<std::size_t>(g.ncols) + 1;
    // Both arrays are cleared for each record applied; otherwise cells observed only in an earlier
    // record would be split again and counted as moved.
    observed.assign((static_cast<std::size_t>(g.nrows) + 1) * width, 0);
    moved.assign(observed.size(), 0.0);
    double** target = e.data;
    double** zone = m.gridTable[1].data;
    long long kept = 0;
    for (int r = from; r <= to; ++r) {
        if (!target[r] || !scratch[r]) continue;
        const bool ownRow = r >= g.rowFrom && r <= g.rowTo;
        for (int c = 1; c <= g.ncols; ++c) {
            const bool own = ownRow && m.ownsCell(r, c);
            // Instance 0 also updates cells it does not own, which keeps its copy of the grid in
            // line with the observation. The others write their own cells only.
            if (m.rank != 0 && !own) continue;
            // A cell the observation leaves without a value (after the fill
            // the grid's line asks for) keeps the model's state: nodata
            // written into a store would be taken for water.
            if (!(scratch[r][c] > g.nodata)) {
                // Only own cells inside a zone are counted, so the extra cells of instance 0 do
                // not enter the sum a second time.
                if (own && zone && zone[r] && zone[r][c] != g.nodata) ++kept;
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c);
            // The change has to be taken before the target is overwritten. A cell going from 12 to
            // 20 moves 8; one that had no value before moves the full 20.
            moved[at] = target[r][c] > g.nodata ? scratch[r][c] - target[r][c] : scratch[r][c];
            target[r][c] = scratch[r][c];
            observed[at] = 1;
        }
    }
    m.freeMatrix(scratch, from, to, 1, g.ncols, g.nrows);
    long long keptEverywhere = 0;
    // Every instance has to reach this call or the others wait for ever. That holds because grid
    // rules exist on all instances and the early return above depends only on the list and the
    // step.
    MPI_Allreduce(&kept, &keptEverywhere, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    if (keptEverywhere > 0 && m.rank == 0) {
        char date[64];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:00", recordYear, recordMonth, recordDay, recordHour);
        *owner.diag << "WARNING: data assimilation of " << gridId << " at " << date << ": " << recordFile
                    << " holds no value for " << keptEverywhere
                    << " cell(s) of the catchment; they keep their state" << "[end-entry]";
    }
    // Splitting comes after the loop because it takes the new totals from the target and the cells
    // to treat from observed.
    if (split) splitCells();
    movedThisStep = true;
    // The next record is read last: it overwrites the record's date and file name, which the
    // reading and the warning above still need.
    hasRecord = readRecord();
}

double data_assimilation_grid_entity::movedAt(int r, int c) const {
    // This test also guards the array: moved is empty until a record has been applied. In a step
    // without a record each cell counts as 0.
    if (!movedThisStep) return 0.0;
    if (lakeCodes && lakeCodes[r] && lakeCodes[r][c] != owner.geometry.nodata) return 0.0;
    return moved[static_cast<std::size_t>(r) * (static_cast<std::size_t>(owner.geometry.ncols) + 1) +
                 static_cast<std::size_t>(c)];
}

void data_assimilation_grid_entity::splitCells() {
    modelobject& m = owner;
    double** target = m.gridTable[targetIndex].data;
    double** liquid = m.gridTable[liquidIndex].data;
    double** solid = m.gridTable[solidIndex].data;
    double** zone = m.gridTable[1].data;
    const double p = liquidPercentage;
    const std::size_t width = static_cast<std::size_t>(m.geometry.ncols) + 1;
    // Each instance splits only the cells it owns. Cells without an observed value keep their
    // storages, as they kept their total.
    forEachOwnCellInOrder(ownCellsOf(m, zone), [&](int r, int c) {
        if (!observed[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)]) return;
        const double T = target[r][c];
        // The storages still hold the old amounts and serve as the ratio. With 10 liquid and 30
        // solid, a total of 50 becomes 12.5 and 37.5; without solid snow and with a default of 10
        // percent it becomes 5 and 45.
        assimilation::splitSnow(T, liquid[r][c], solid[r][c], p);
        if (!weighting) return;
        double& gl = m.gridTable[glacierLiquidIndex].data[r][c];
        double& gs = m.gridTable[glacierSolidIndex].data[r][c];
        double& gt = m.gridTable[glacierTotalIndex].data[r][c];
        // The storages on the glacier are split by their own old ratio, which may differ from the
        // one beside the glacier, but they get the same total.
        assimilation::splitSnow(T, gl, gs, p);
        gt = T;
        const double share = m.gridTable[glacierShareIndex].data[r][c];
        // A fully glacierized cell keeps snow only on the glacier, a cell without glacier only
        // beside it. With a share between, for example 0.4, both sides keep the full total T; it
        // is not divided by the share.
        if (share >= 1.0) {
            liquid[r][c] = 0.0;
            solid[r][c] = 0.0;
        } else if (share <= 0.0) {
            gl = gs = gt = 0.0;
        }
    });
}

// ---------------------------------------------------------------- reservoir rule

data_assimilation_reservoir_entity::data_assimilation_reservoir_entity(data_assimilation& o,
                                                                       const std::string& block, long blockStart)
    : data_assimilation_entity(o, "reservoir", block, blockStart) {
    std::size_t bodyFrom = 0;
    const std::string body = bodyOf(block, bodyFrom);
    try {
        // The lake number is read first because the messages that follow name the reservoir by it.
        readKeyValueInt(body, "lake-ID", lakeId, placeIn(bodyFrom));
        // Without the lake model a reservoir has no level/volume table: the
        // rule would empty it instead of setting its level.
        if (!owner.lakeCellsPerMPIRank)
            fail("reservoir " + std::to_string(lakeId) +
                     " as defined for data assimilation is not a lake (lake model off)" + LINE,
                 ErrorCode::AssimilationReservoir);
        readKeyValueDouble(body, "AverageWaterTable", averageWaterTable, placeIn(bodyFrom));
        readKeyValueWord(body, "listfilename", listFileName);
        std::string options;
        std::size_t optionsFrom = 0;
        if (optionsOf(body, options, optionsFrom)) {
            readKeyValueWord(options, "format", format);
            readKeyValueInt(options, "skiprows", skiprows, placeIn(bodyFrom + optionsFrom));
            // The format is matched as a part of the word. One that contains bafu selects the
            // fixed columns, whatever else it holds; without an options block the default quorv
            // stays.
            if (format.find("quorv") == std::string::npos && format.find("bafu") == std::string::npos)
                fail("for reservoir " + std::to_string(lakeId) + ": format " + format + "not defined " + LINE,
                     ErrorCode::AssimilationReservoir);
        }
    } catch (const KeyNotFoundError& e) {
        fail("key " + e.key() + " missing in the reservoir rule for reservoir " + std::to_string(lakeId) + LINE,
             ErrorCode::AssimilationReservoirRule);
    }
    list.open(listFileName);
    if (!list)
        fail("error opening input list file " + listFileName + " for reservoir-type data assimilation for reservoir " +
                 std::to_string(lakeId) + LINE,
             ErrorCode::AssimilationListOpen);
    std::getline(list, firstHeaderLine);
    // The fixed-column layout has three header lines, the first of them read above. The other
    // layout has one line and then 20 words.
    if (fixedColumns()) {
        std::string header;
        std::getline(list, header);
        std::getline(list, header);
    } else {
        skipWords(list, 20);
    }
    // An invalid date stops the run already here, even in a record before the model start, because
    // readRecord checks each date it reads.
    hasRecord = readRecord();
    int printedMonth = -1;
    while (hasRecord && nextInstant < startInstant) {
        // One dot is printed for each change of month among the records passed over. No month
        // equals -1, so the first of them prints a dot too.
        if (recordMonth != printedMonth) {
            *owner.diag << ".";
            printedMonth = recordMonth;
        }
        hasRecord = readRecord();
    }
    *owner.diag << "[end-entry]";
}

int64_t data_assimilation_reservoir_entity::recordInstantOrFail() {
    const int64_t t = instant(recordYear, recordMonth, recordDay, recordHour);
    if (t == assimilation::INVALID_INSTANT)
        fail("error reading datetime format in " + listFileName + " for reservoir-type data assimilation for reservoir " +
                 std::to_string(lakeId) + LINE,
             ErrorCode::AssimilationDate);
    return t;
}

bool data_assimilation_reservoir_entity::readRecord() {
    if (fixedColumns()) {
        std::string line;
        if (!std::getline(list, line)) return false;
        // The CR has to go before the length is checked: a line of 47 characters plus CR would
        // otherwise pass as 48.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!assimilation::parseFixedColumnRecord(line, recordYear, recordMonth, recordDay, recordHour, level))
            fail("record line too short in " + listFileName + " for reservoir-type data assimilation for reservoir " +
                     std::to_string(lakeId) + ": \"" + line + "\"" + LINE,
                 ErrorCode::AssimilationReservoirRule);
        lastLine = line;
    } else {
        std::string y, m, d, h, v;
        // A missing first word is the regular end of the list. If the record breaks off after it,
        // month 0 makes the date invalid and recordInstantOrFail stops the run.
        if (!(list >> y)) return false;
        if (!(list >> m >> d >> h >> v)) {
            recordMonth = 0;  // an incomplete record has no date
        } else {
            recordYear = std::atoi(y.c_str());
            // Text without a number gives month 0, and so an invalid date. A day without a number
            // becomes 0 through atoi and is refused the same way, while such an hour counts as
            // hour 0.
            recordMonth = leadingInt(m, recordMonth) ? recordMonth : 0;
            recordDay = std::atoi(d.c_str());
            recordHour = std::atoi(h.c_str());
            // A level that is no number is not an error: apply leaves the lake alone at that date
            // but still uses up the record.
            if (!leadingDouble(v, level)) level = NODATA;
        }
        // The year needs this check of its own, since the 0 that atoi gives for plain text would
        // pass as a year.
        if (!leadingInt(y, recordYear)) recordMonth = 0;
    }
    nextInstant = recordInstantOrFail();
    return true;
}

void data_assimilation_reservoir_entity::resolve(const std::vector<SP_class*>& reservoirs, const LakeAccess& access) {
    // The first reservoir with a matching code is taken and null entries are passed over. Without
    // a code function nothing matches, and the run stops below.
    lake = nullptr;
    for (SP_class* r : reservoirs)
        if (r && access.code && access.code(r) == lakeId) {
            lake = r;
            break;
        }
    if (!lake)
        fail("reservoir " + std::to_string(lakeId) +
                 " as defined for data assimilation not found in the actual model configuration" + LINE,
             ErrorCode::AssimilationReservoir);
}

void data_assimilation_reservoir_entity::apply(int, int hour, int day, int month, int year) {
    currentInstant = instant(year, month, day, hour);
    if (!hasRecord || currentInstant != nextInstant) return;
    // The lake is set only by resolve, so a record that falls due before setLakeAccess was called
    // ends the run here.
    if (!lake)
        fail("reservoir " + std::to_string(lakeId) +
                 " as defined for data assimilation not found in the actual model configuration" + LINE,
             ErrorCode::AssimilationReservoir);
    if (level > NODATA) {
        const LakeAccess& access = owner.lakeAccess;
        double imposed = level;
        double lowest = 0.0, highest = 0.0;
        // Without a levelRange function, or for a lake without a table, the level is neither
        // limited nor reported.
        const bool ranged = access.levelRange && access.levelRange(lake, lowest, highest);
        // Below the table the volume would come out negative and the lake
        // emptied: the lake takes the table's lowest level instead.
        if (ranged && level < lowest) imposed = lowest;
        // The volume comes from the limited level, so that both fit together when they are
        // imposed. With a table from 400 to 410 m, an observed 398 m is imposed as 400 m, while
        // 412 m stays 412 m.
        const double volume = access.levelToVolume(lake, imposed);
        if (ranged && (level < lowest || level > highest)) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "WARNING: data assimilation of lake %d at %04d-%02d-%02d %02d:00: the observed level %.3f m "
                          "lies %s the lake's level/volume table (%.3f to %.3f m); %s %.6g m3",
                          lakeId, recordYear, recordMonth, recordDay, recordHour, level,
                          level < lowest ? "below" : "above", lowest, highest,
                          level < lowest ? "the lake is set to the table's lowest level, volume"
                                         : "the volume is extrapolated from the table's two highest levels:",
                          volume);
            *owner.diag << text << "[end-entry]";
        }
        access.impose(lake, volume, imposed);
    }
    std::string skipped;
    // Rows are skipped only after a record that was due, not while passing over those before the
    // start. In the free layout the stream still stands behind the level just read, so the first
    // skip takes only the rest of that line; with fixed columns each skip drops a whole line.
    for (int i = 0; i < skiprows; ++i)
        if (!std::getline(list, skipped)) break;
    hasRecord = readRecord();
}

// ---------------------------------------------------------------- module

data_assimilation::data_assimilation(int* errorCode, const SubmodelContext& context, const ModelDate& startDate,
                                     std::vector<SP_class*>* reservoirList, int* lakeCells)
    : teilmodellklasse(context, "data_assimilation", false) {
    constructModule(errorCode, [&] {
        reservoirs = reservoirList;
        lakeCellsPerMPIRank = lakeCells;
        firstStep = startDate;
        if (routingOnly) flowControl = 0;
        // flowControl 0 marks the module as inactive, and the per-step and table operations test
        // it before they touch the grid table or the rules.
        if (flowControl <= 0 || !gridTable) {
            closeControlFileQuietly();
            flowControl = 0;
            return;
        }
        *diag << "file " << "dataassim" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        if (!mpiRegions)
            if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
        if (!mpiHelper)
            if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
        try {
            // Whatever readSection throws, the control file is closed and the rules already built
            // are dropped, which also closes their lists. Error codes go on as they are; other
            // exceptions are turned into a code.
            readSection();
        } catch (int) {
            closeControlFileQuietly();
            rules.clear();
            throw;
        } catch (...) {
            closeControlFileQuietly();
            rules.clear();
            throw ErrorCode::ForeignException;
        }
        closeControlFileQuietly();
    });
}

data_assimilation::~data_assimilation() = default;

std::string data_assimilation::readBlock(int rule) {
    std::string text, line;
    if (!readLine(controlFile, text))
        controlFileError(("data-assimilation rule " + std::to_string(rule) + " (end of file) ").c_str(), moduleName);
    // Counts from 1 for the brace on the first line, which is not looked at again. That brace must
    // therefore stand beside the rule's name: on a line of its own it would be counted a second
    // time.
    int open = 1;
    while (text.find('}') == std::string::npos || open >= 1) {
        if (!readLine(controlFile, line))
            controlFileError(("data-assimilation rule " + std::to_string(rule) + " (block not closed by \"}\") ")
                                 .c_str(),
                             moduleName);
        text += line;
        // Braces are counted per line, not per character. A line with only an opening one raises
        // the depth, one with only a closing one lowers it, and a line with both, such as a block
        // on one line, changes nothing. An inner options block takes the depth from 1 to 2 and
        // back, and the last brace brings it to 0.
        const bool opens = line.find('{') != std::string::npos, closes = line.find('}') != std::string::npos;
        if (opens && !closes) ++open;
        if (closes && !opens) --open;
    }
    return text;
}

void data_assimilation::readSection() {
    char line[TEXT_BUFFER];
    int count = 0;
    readValue(controlFile, "%d", &count, "number of data-assimilation rules ", line);
    bool lakeGridsLooked = false;
    for (int k = 1; k <= count; ++k) {
        // The position is taken before the block is read, because placeIn adds offsets in the
        // block to it.
        const long blockStart = std::ftell(controlFile);
        const std::string block = readBlock(k);
        // The name has to begin in the first column of the block's first line. A block that starts
        // with neither name is read over without a rule being made.
        if (block.compare(0, 4, "grid") == 0) {
            rules.push_back(std::make_unique<data_assimilation_grid_entity>(*this, block, blockStart));
        } else if (block.compare(0, 9, "reservoir") == 0) {
            if (!lakeCellsPerMPIRank) {
                // The same refusal on every instance, before any exchange.
                data_assimilation_reservoir_entity refused(*this, block, blockStart);
            }
            // Done once, at the first reservoir rule, and outside the rank test, so that all
            // instances take part in the call. Without a reservoir rule both indices stay 0 and
            // runTimeStep scatters nothing.
            if (!lakeGridsLooked) {
                pondingIndex = getGridIndex(gridname::PONDING_STORAGE);
                lakeCodesIndex = getGridIndex(gridname::LAKE_CODES);
                keepWholeOnInstanceZero(*this, pondingIndex);
                keepWholeOnInstanceZero(*this, lakeCodesIndex);
                lakeGridsLooked = true;
            }
            // Only instance 0 keeps reservoir rules, so the list of rules can be longer there than
            // on the others.
            if (rank == 0)
                rules.push_back(std::make_unique<data_assimilation_reservoir_entity>(*this, block, blockStart));
        }
    }
    // A negative count leaves out the check for the end of the section; with 0 it is still made.
    if (count >= 0) requireSectionEnd(*this, controlFile, "[data_assimilation]");
}

void data_assimilation::setLakeAccess(const LakeAccess& access) {
    if (flowControl <= 0) return;
    lakeAccess = access;
    // The reservoirs live with the routing on instance 0 alone, which is
    // also the only instance that applies reservoir rules.
    if (rank != 0) return;
    for (auto& rule : rules)
        if (auto* r = dynamic_cast<data_assimilation_reservoir_entity*>(rule.get()))
            r->resolve(reservoirs ? *reservoirs : std::vector<SP_class*>(), lakeAccess);
}

void data_assimilation::runTimeStep(int minute, int hour, int day, int month, int year) {
    if (flowControl <= 0) return;
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
    // Grid rules run on all instances, in the order of the control file. When two of them write
    // the same grid in one step, the later one stands.
    for (auto& rule : rules)
        if (rule->type == "grid") rule->apply(minute, hour, day, month, year);
    for (auto& rule : rules) {
        auto* grid = dynamic_cast<data_assimilation_grid_entity*>(rule.get());
        if (!grid || !grid->table) continue;
        // The table is filled in steps without a record too; movedAt then gives 0 for each cell,
        // which keeps the time series complete.
        grid->table->resetZones();
        double** zones = gridTable[1].data;
        forEachOwnCellInOrder(ownCellsOf(*this, zones), [&](int r, int c) {
            grid->table->addZoneValue(r, c, zoneIndex[static_cast<int>(zones[r][c])], grid->movedAt(r, c), 1.0);
        });
        grid->table->reduceZoneStatistics(year, month, day, hour, minute, 1);
        // Cleared only after the cells have been added. If it stayed set, the same change would be
        // counted again in the next step.
        grid->movedThisStep = false;
    }
    // The reservoirs follow the grid rules, so that a ponding grid read in the same step does not
    // overwrite a level just imposed on a lake.
    if (rank == 0)
        for (auto& rule : rules)
            if (rule->type == "reservoir") rule->apply(minute, hour, day, month, year);
    // Stands outside the rank test because all instances take part, and comes last so that it
    // passes on the state after both kinds of rules.
    if (pondingIndex > 0 && lakeCodesIndex > 0 && lakeCellsPerMPIRank)
        MPIScatterCellValues(this, pondingIndex, lakeCodesIndex, lakeCellsPerMPIRank);
}

void data_assimilation::createTables(StatisticRegistryEntry* registry, int registryCapacity) {
    if (flowControl <= 0 || !zoneIndex) return;
    for (auto& rule : rules) {
        auto* grid = dynamic_cast<data_assimilation_grid_entity*>(rule.get());
        if (!grid) continue;
        // One record more than there are zones, since the index runs from 0 to zoneCount
        // inclusive. The memory comes from allocBytes and not from new, which is why each record
        // is assigned a fresh value first and releaseAll uses free.
        grid->tableZones = static_cast<ZoneRecord*>(allocBytes((zoneCount + 1LL) * sizeof(ZoneRecord), 1));
        for (int k = 0; k <= zoneCount; ++k) {
            grid->tableZones[k] = ZoneRecord();
            grid->tableZones[k].code = zoneTable[k].code;
            grid->tableZones[k].areaFraction = zoneTable[k].areaFraction;
            grid->tableZones[k].weighted = zoneTable[k].weighted;
        }
        grid->tableFile.assign(TEXT_BUFFER, '\0');
        std::snprintf(grid->tableFile.data(), TEXT_BUFFER, "assimilated_%s.stat", grid->gridId.c_str());
        const std::string title = "Assimilated_" + grid->gridId;
        // The table receives pointers to the entity's own tableZones and tableFile, so the entity
        // has to stay in place while the table is in use; releaseAll deletes the table first.
        grid->table = makeZoneStatistic(*this, registry, registryCapacity, &grid->tableZones, zoneCount, 2001, 4,
                                        grid->tableFile.data(), title.c_str());
    }
}

void data_assimilation::flushOutputs() {
    if (flowControl <= 0) return;
    for (auto& rule : rules)
        if (auto* grid = dynamic_cast<data_assimilation_grid_entity*>(rule.get()))
            if (grid->table) grid->table->writeStatisticBuffer();
}

void data_assimilation::initTracers(int* errorCode, int count, TracerInfo* tracers,
                                    StatisticRegistryEntry* registry, int registryCapacity) {
    *errorCode = 0;
    if (flowControl <= 0) return;
    teilmodellklasse::initTracers(errorCode, count, tracers, registry, registryCapacity);
    // The base class reports through errorCode; a value other than 0 is also thrown, so a caller
    // must be ready for an int exception here.
    if (*errorCode != 0) throw *errorCode;
}

void data_assimilation::releaseTracers() {
    if (flowControl <= 0) return;
    teilmodellklasse::releaseTracers();
}

void data_assimilation::releaseAll() {
    if (flowControl > 0) {
        // The entity does not delete its table or its zone records itself, so both have to be
        // released before rules.clear() destroys the only pointers to them.
        for (auto& rule : rules)
            if (auto* grid = dynamic_cast<data_assimilation_grid_entity*>(rule.get())) {
                if (grid->table) {
                    grid->table->releaseStatistic();
                    delete grid->table;
                    grid->table = nullptr;
                }
                std::free(grid->tableZones);
                grid->tableZones = nullptr;
            }
        rules.clear();
    }
    // The base class is released for an inactive module as well, and after the rules, which refer
    // back to this object.
    teilmodellklasse::releaseAll();
}
