/*
 * Writes the values of model grids at chosen points as time series into tab-separated text files,
 * one row per step. The module reads brace blocks from its control section and builds a file
 * object from each; the file object builds an entity per inner block, which turns coordinates into
 * grid cells and finds its grid by name. Sub-step calls of writeStep gather the flux grids in a
 * buffer row, and the closing call, with subStepCall false, adds the other grids and completes the
 * row. Completing it is a collective reduction to rank 0, which alone opens the output files, so
 * all ranks must make the same calls in the same order.
 */
#include "app/SpecialOutputClass.h"

#include <mpi.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/interrupt.h"
#include "base/keyvalue.h"

namespace {

// Grids whose values are summed over the sub-steps of a step.
const char* const fluxNames[] = {
    "baseflow",          "irrigation_amounts", "macropore_infiltration", "groundwater_recharge",
    "Capillar_Uprise",   "Percolation",        "DirectRunoffSiltingUp",  "directflow",
    "interflow",         "infiltration_excess", "total_infiltration",    "drainage_flow",
    "river_infiltration", "river_exfiltration", "q_down",                "SurfaceRoutingFluxes",
    "SurfaceRoutingHead", "SurfaceRoutingQIn",  "SurfaceRoutingQOut",    "gw_flow_x_",
    "gw_flow_y_",        "gw_leakage_"};

// The first grid-table entry, scanning while entries hold grid data, whose
// internal name is name; 0 when there is none.
int findEntry(GridTableEntry* table, const std::string& name, bool needFileName) {
    if (!table) return 0;
    for (int i = 1; i < GRID_TABLE_SIZE - 1; i++) {
        const GridTableEntry& e = table[i];
        // Entry 1 is compared even without data. From entry 2 on the first gap ends the scan, and
        // nothing behind it is found. Since the scan starts at 1, a result of 0 can stand for no
        // match.
        if (i > 1 && !(e.data && (!needFileName || e.fileName))) break;
        if (e.name && name == e.name) return i;
    }
    return 0;
}

}  // namespace

// --- entity --------------------------------------------------------------------

SpecialOutputEntity::SpecialOutputEntity(DiagStream* d, const std::string& text,
                                         GridTableEntry* table, SpecialOutputFile* file, double x0,
                                         double y0, double c, int nc, int nr, int subSteps)
    : diag(d), xllcorner(x0), yllcorner(y0), cellsize(c), gridColumns(nc), gridRows(nr),
      gridTable(table), outputFile(file), subStepCount(subSteps) {
    readKeyValueWord(text, "ID", id);
    readKeyValueWord(text, "Symbol", symbol);
    if (text.find("Xcoords") == std::string::npos) throw KeyNotFoundError("Xcoords");
    if (text.find("Ycoords") == std::string::npos) throw KeyNotFoundError("Ycoords");
    readKeyValueDoubles(text, "Xcoords", xCoords);
    readKeyValueDoubles(text, "Ycoords", yCoords);
    // Level is optional and gets no check for a missing key: an empty list means that the points
    // have no levels.
    readKeyValueInts(text, "Level", levels);

    if (xCoords.size() != yCoords.size())
        fatalError(diag,
                   ("FATAL: Error in section [special_output]: count of X coordinates dos not "
                    "match the number of Y coordinates for entity " +
                    id)
                       .c_str(),
                   ErrorCode::SpecialOutputCoordinates);
    if (!levels.empty() && levels.size() != xCoords.size())
        fatalError(diag,
                   ("FATAL: Error in section [special_output]: number of levels dos not match the "
                    "number of X and Y coordinates for entity " +
                    id + ". EIther each point has a level or none has.")
                       .c_str(),
                   ErrorCode::SpecialOutputLevels);
    const int n = static_cast<int>(xCoords.size());
    pointColumns.resize(n);
    pointRows.resize(n);
    for (int i = 0; i < n; i++) {
        // Columns count from 1, and a point on a border belongs to the column on its left. With
        // xllcorner 1000 and cellsize 100, x = 1250 gives ceil(2.5) = 3 and x = 1200 gives 2,
        // while x = 1000 gives 0 and is rejected as outside.
        const int column = static_cast<int>(std::ceil((xCoords[i] - xllcorner) / cellsize));
        if (column < 1 || column > gridColumns) pointOutsideGrid("x", xCoords[i], i);
        pointColumns[i] = column;
    }
    for (int i = 0; i < n; i++) {
        // Row 1 is the top row, so the count from the lower edge is turned round. With 10 rows,
        // yllcorner 0 and cellsize 100, y = 250 gives 10 - 2 = 8; y = 0 still lies in row 10, but
        // y = 1000 gives row 0 and is rejected.
        const int row = gridRows - static_cast<int>(std::floor((yCoords[i] - yllcorner) / cellsize));
        if (row < 1 || row > gridRows) pointOutsideGrid("y", yCoords[i], i);
        pointRows[i] = row;
    }
    pointCount = n;
    // An unknown grid name is not an error here: the index stays 0 and pointValue then answers
    // -9999 for each point.
    gridIndex = findEntry(gridTable, id, false);
    // Only with several sub-steps is there anything to sum. With one, a flux grid is read in the
    // closing call like the other grids. The test looks for a part of the name, so an ID such as
    // gw_flow_x_1 matches gw_flow_x_.
    if (subStepCount > 1)
        for (const char* name : fluxNames)
            if (id.find(name) != std::string::npos) isFlux = true;
}

void SpecialOutputEntity::pointOutsideGrid(const char* axis, double coordinate, int i) const {
    std::ostringstream message;
    // The point number in the message counts from 0.
    message << "FATAL: Error in section [special_output]: " << axis << "-coordinate " << coordinate
            << ", defined as point " << i << " for entity " << id
            << ", is located outside the actual grid.";
    fatalError(diag, message.str().c_str(), ErrorCode::SpecialOutputOutsideGrid);
}

// Returns -9999 wherever this rank has no value to give. appendRow takes the maximum over the
// ranks, so the owner's value prevails: -9999, 3.2 and -9999 become 3.2. Two ranks answering for
// one cell would leave the larger value.
double SpecialOutputEntity::pointValue(int i, const SpecialOutputClass& owner) const {
    if (gridIndex <= 0) return -9999.0;
    const int row = pointRows[i];
    const int column = pointColumns[i];
    const GridGeometry& g = owner.geometry;
    bool owned;
    if (owner.mpiRegions) {
        // The row is checked before it is used as an index into the region grid, whose row pointer
        // may also be null.
        owned = row >= 1 && row <= gridRows && owner.mpiRegions[row] &&
                owner.ownsCell(row, column);
    } else {
        // Without the decomposition grid every instance answers for its own
        // rows only.
        owned = row >= g.rowFrom && row <= g.rowTo;
    }
    if (!owned) return -9999.0;
    // Limits the reads below to the rows of this rank's geometry, even when the region grid
    // assigns the cell to it.
    const bool inRange = row >= g.rowFrom && row <= g.rowTo && column >= 1 && column <= gridColumns;
    const GridTableEntry& e = gridTable[gridIndex];
    // Levels count only for a grid with a stack. A stacked grid without levels in the entity is
    // read from its flat data.
    if (!e.stack || levels.empty()) {
        if (inRange && e.data && e.data[row]) return e.data[row][column];
        return -9999.0;
    }
    const int level = levels[i];
    // Level stackLevels itself is still valid. A level outside the range gives -9999 and no error.
    if (inRange && level >= 0 && level <= e.stackLevels && e.stack[row] && e.stack[row][column])
        return e.stack[row][column][level];
    return -9999.0;
}

// --- file ------------------------------------------------------------------------

SpecialOutputFile::SpecialOutputFile(DiagStream* d, const std::string& block, GridTableEntry* table,
                                     SpecialOutputClass* ownerObject, double x0, double y0, double c,
                                     int nc, int nr, const char* outputDirectory, int subSteps)
    : diag(d), gridTable(table), owner(ownerObject), subStepCount(subSteps) {
    readKeyValueWord(block, "header", header);
    readKeyValueWord(block, "filename", fileName);
    // Absolute names (a drive letter with ":\", or a leading "/") stay as
    // they are.
    const bool absolute = (fileName.size() >= 2 && fileName.compare(1, 2, ":\\") == 0) ||
                          (!fileName.empty() && fileName[0] == '/');
    // The directory is put in front without a separator, so it must already end with one.
    if (!absolute && outputDirectory) fileName = std::string(outputDirectory) + fileName;

    std::string rest = block;
    // readBraceBlock has to shorten rest with each call, since the loop runs until no "entity" is
    // left in it.
    while (rest.size() >= 6 && rest.find("entity") != std::string::npos) {
        std::string text = readBraceBlock(rest);
        entities.push_back(new SpecialOutputEntity(diag, text, gridTable, this, x0, y0, c, nc, nr,
                                                   subStepCount));
    }
    for (SpecialOutputEntity* e : entities) pointCount += e->pointCount;
    // Bytes per row: with 9 points (9 + 1) * 8 + 16 = 96. The division gives 0 when one row is
    // larger than the buffer, hence the minimum of 1.
    rowCapacity = SPECIAL_OUTPUT_BUFFER_BYTES / ((pointCount + 1) * 8 + 16);
    if (rowCapacity < 1) rowCapacity = 1;
    // Rows and points are counted from 1 in the buffer, so both dimensions have one element more
    // and index 0 stays unused.
    rows.assign(rowCapacity + 1, Row());
    values.assign(static_cast<size_t>(rowCapacity + 1) * (pointCount + 1), 0.0);
    rowCount = 0;

    if (owner->rank != 0) return;
    // Mode "w" empties a file left from before; appendRow later opens it with "a" for each row.
    FILE* file = std::fopen(fileName.c_str(), "w");
    if (!file)
        fatalError(diag,
                   ("FATAL: error opening file for special output of file\n" + fileName +
                    "\n-> check file name, disk space or user rights")
                       .c_str(),
                   ErrorCode::SpecialOutputLevels);
    // The head has three lines: the points by column and row, the header text, and the points by
    // coordinates. A point with symbol S and level 2 may read S/3/8/2 in the first and
    // S/1250/250/2 in the third.
    std::fprintf(file, "YY\tMM\tDD\tHH");
    for (SpecialOutputEntity* e : entities)
        for (int i = 0; i < e->pointCount; i++) {
            std::fprintf(file, "\t%s/%d/%d", e->symbol.c_str(), e->pointColumns[i], e->pointRows[i]);
            if (!e->levels.empty()) std::fprintf(file, "/%d", e->levels[i]);
        }
    std::fprintf(file, "\n%s\nYY\tMM\tDD\tHH", header.c_str());
    for (SpecialOutputEntity* e : entities)
        for (int i = 0; i < e->pointCount; i++) {
            std::fprintf(file, "\t%s/%lg/%lg", e->symbol.c_str(), e->xCoords[i], e->yCoords[i]);
            if (!e->levels.empty()) std::fprintf(file, "/%d", e->levels[i]);
        }
    std::fprintf(file, "\n");
    std::fclose(file);
}

SpecialOutputFile::~SpecialOutputFile() {
    for (SpecialOutputEntity* e : entities) delete e;
}

void SpecialOutputFile::writeStep(int minute, int hour, int day, int month, int year,
                                  bool subStepCall, int subStep) {
    // The first call of a step opens the row, so the row carries the date and hour of that call,
    // not of the closing one.
    if (newRow) {
        rowCount++;
        rows[rowCount] = Row{year, month, day, hour, minute};
        newRow = false;
    }
    int column = 1;
    for (SpecialOutputEntity* e : entities) {
        // Flux entities are read in the sub-step calls, the others in the closing call. With one
        // sub-step no entity is a flux, and the closing call fills the whole row.
        const bool takesPart = e->isFlux ? subStepCall : !subStepCall;
        if (takesPart) {
            for (int i = 0; i < e->pointCount; i++) {
                const double v = e->pointValue(i, *owner);
                // The first sub-step overwrites, because buffer rows are used again after
                // flushFile and still hold old sums. Sub-steps with 0.5 and 0.7 give 1.2. On a
                // rank that does not own the point the sum becomes -19998, which still loses
                // against the owner's value in the maximum.
                if (!e->isFlux || subStep < 2)
                    value(rowCount, column + i) = v;
                else
                    value(rowCount, column + i) += v;
            }
        }
        // Advances for entities that sit out this call too, so that each keeps its columns.
        column += e->pointCount;
    }
    if (!subStepCall) {
        appendRow(rowCount);
        // flushFile sets rowCount back to 0, so the next row is number 1 and the index never
        // passes rowCapacity.
        if (rowCount >= rowCapacity) flushFile();
        newRow = true;
    }
}

// Each row goes to the file as soon as its step is complete, so that a run
// that is interrupted keeps every step it completed; the buffer only counts
// the rows for the report of flushFile.
void SpecialOutputFile::appendRow(int r) {
    // Each way out of this method has to install the handler again, including those that end in a
    // fatal error.
    ignoreInterrupt();
    const bool writer = owner->rank == 0;
    FILE* file = nullptr;
    if (writer) {
        file = std::fopen(fileName.c_str(), "a");
        if (!file) {
            installInterruptHandler();
            fatalError(diag, ("FATAL: \nerror opening file " + fileName).c_str(),
                       ErrorCode::SpecialOutputAppend);
        }
    }
    std::vector<double> combined(pointCount + 1, 0.0);
    const Row& row = rows[r];
    if (writer)
        std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year),
                     static_cast<long>(row.month), static_cast<long>(row.day),
                     static_cast<long>(row.hour));
    // Collective over all ranks, with the result on rank 0 only. Without points the call is
    // skipped, as combined then has no element 1.
    if (pointCount > 0)
        MPI_Reduce(&value(r, 1), &combined[1], pointCount, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    if (writer) {
        for (int k = 1; k <= pointCount; k++) std::fprintf(file, "\t%g", combined[k]);
        std::fprintf(file, "\n");
        // The error flag has to be read before fclose ends the stream. fclose writes out what is
        // still buffered, so a full disk may show only in its result.
        const bool failed = std::ferror(file) != 0;
        if (std::fclose(file) != 0 || failed) {
            installInterruptHandler();
            fatalError(diag, ("FATAL: \nerror writing file " + fileName).c_str(),
                       ErrorCode::SpecialOutputAppend);
        }
    }
    installInterruptHandler();
}

// Writes no data: the rows are already in the file. It reports the buffer use and starts the
// buffer again at row 1. With 9 points and 10 rows the report says 11 * 10 * 8 = 880 bytes.
void SpecialOutputFile::flushFile() {
    if (rowCount <= 0) return;
    if (owner->rank == 0)
        *diag << "write " << fileName << "(" << static_cast<long long>(pointCount + 2) * rowCount * 8
              << " of " << SPECIAL_OUTPUT_BUFFER_BYTES << " buffer-bytes)" << "[end-entry]";
    rowCount = 0;
}

// --- module ----------------------------------------------------------------------

SpecialOutputClass::SpecialOutputClass(int* errorCode, const SubmodelContext& context)
    : teilmodellklasse(context, "special_output", false) {
    *errorCode = 0;
    // Has to be set before build, which hands it to the file objects.
    soilSubStepCount = context.subStepCount;
    try {
        // Exceptions do not leave the constructor: an int goes to the caller through errorCode
        // unchanged, anything else as 104.
        if (flowControl) build();
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = 104;
    }
    // Closed after success and failure alike, as build does all the reading.
    if (controlFile) {
        std::fclose(controlFile);
        controlFile = nullptr;
    }
}

// Looks up only what is still unset. When the region grid is not found, its pointer stays null and
// pointValue goes by the row range instead.
void SpecialOutputClass::lookUpRegionGrids() {
    if (!mpiRegions) {
        const int i = findEntry(gridTable, "MPIRegions", true);
        mpiRegions = i > 0 ? gridTable[i].data : nullptr;
    }
    if (!mpiHelper) {
        const int i = findEntry(gridTable, "MPIHelper", true);
        mpiHelper = i > 0 ? gridTable[i].data : nullptr;
    }
}

std::string SpecialOutputClass::readFileBlock() {
    char line[TEXT_BUFFER];
    std::string block;
    int depth = 0;
    bool started = false;
    while (std::fgets(line, TEXT_BUFFER, controlFile)) {
        if (!started && !std::strchr(line, '{')) continue;
        started = true;
        block += line;
        // Counts at most one opening and one closing brace per line. A line "{" gives depth 1, a
        // line "entity {...}" leaves it at 1, and the final "}" brings it to 0 and ends the block.
        if (std::strchr(line, '{')) depth++;
        if (std::strchr(line, '}')) depth--;
        if (depth <= 0 && block.find('}') != std::string::npos) return block;
    }
    // The section ends inside a block: stop instead of reading on for ever.
    controlFileError("file block of [special_output] with its closing brace", "special_output ");
    throw ErrorCode::MissingValue;
}

void SpecialOutputClass::build() {
    lookUpRegionGrids();
    *diag << "file " << "Teilmod" << ", compiled at " << __DATE__ << ", " << __TIME__
          << "[end-entry]";
    char line[TEXT_BUFFER] = "";
    // The section is read strictly forward: the first line must hold numfiles, and the blocks
    // follow in order.
    if (!std::fgets(line, TEXT_BUFFER, controlFile))
        controlFileError("numfiles", "special_output ");
    readKeyValueInt(line, "numfiles", numFiles);
    for (int f = 1; f <= numFiles; f++) {
        const std::string block = readFileBlock();
        files.push_back(new SpecialOutputFile(diag, block, gridTable, this, geometry.xllcorner,
                                              geometry.yllcorner, geometry.cellsize, geometry.ncols,
                                              geometry.nrows, outputDir, soilSubStepCount));
    }
}

void SpecialOutputClass::writeStep(int minute, int hour, int day, int month, int year,
                                   bool subStepCall, int subStep) {
    for (SpecialOutputFile* f : files) f->writeStep(minute, hour, day, month, year, subStepCall, subStep);
}

void SpecialOutputClass::flushAll() {
    for (SpecialOutputFile* f : files) f->flushFile();
}

void SpecialOutputClass::releaseAll() {
    for (SpecialOutputFile* f : files) {
        f->flushFile();
        delete f;
    }
    // Leaves no deleted pointers behind, so a second call or a later writeStep finds an empty
    // list.
    files.clear();
    modelobject::releaseAll();
}
