// What the canopy snow takes from the steps before, in the storage content
// file: the stack of the last day's temperatures, whose mean per cell sets
// the temperature below the canopy. A warm start without it averaged only
// the hours since the start, and the canopy's climate, its snow and the
// tables of the first day after the split moved.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "base/memory_handling.h"
#include "framework/CellLoop.h"
#include "landsurface/GridStack.h"
#include "landsurface/Interzep.h"

namespace {

// The reader looks for this text anywhere in a line and the writer puts it at the head of the
// section, so both share the one constant. With another text here, files written earlier would
// count as having no section.
constexpr const char* STACK_SECTION = "[interception_state]";
// Beyond these an air temperature is damage, not weather.
constexpr double LOWEST_TEMPERATURE = -100.0;
// Both limits are applied to zone cells only, because the writer fills the cells outside the zones
// with nodata, which may lie far beyond them.
constexpr double HIGHEST_TEMPERATURE = 100.0;

// Folder and name are joined without a separator, so the folder has to end with its own: "out/"
// and "state.txt" give "out/state.txt". A name that starts with a slash or backslash, or a null or
// empty folder, leaves the name as it is.
std::string inFolder(const char* dir, const std::string& name) {
    if (!dir || !*dir || (!name.empty() && (name[0] == '/' || name[0] == '\\'))) return name;
    return std::string(dir) + name;
}

}  // namespace

// Rank 0 reads and checks the section, then the verdict and the values are broadcast and each
// instance pushes its own cells onto its stack. The broadcasts are collective, so every instance
// has to make this call with the same read code. The stack must exist already, otherwise nothing
// is read and no name is kept for writeTemperatureStack.
void interzeptionsmodellklasse::carryTemperatureStack(const char* storageFileName, int readCode) {
    if (!flowControl || !canopySnow || !temperatureStack || !storageFileName || !*storageFileName) return;
    // The name is kept before the read code is looked at, so that a cold start also writes its
    // section at the end.
    stackStateFile = storageFileName;
    if (readCode != 1 && readCode != 3) return;

    const GridGeometry& g = geometry;
    const std::size_t cells = static_cast<std::size_t>(g.nrows) * g.ncols;
    // head[0]: 1 damaged, head[1]: 1 no section, head[2]: grids held.
    int head[3] = {0, 0, 0};
    std::vector<double> whole;
    std::string problem;
    const std::string path = inFolder(inputDir, stackStateFile);
    // A problem found here is only noted in the text. The other instances are already heading for
    // the broadcast of head, and they learn the outcome there.
    if (rank == 0) {
        std::ifstream in(path);
        std::string line;
        bool found = false;
        long lineNumber = 0;
        while (!found && std::getline(in, line)) {
            ++lineNumber;
            found = line.find(STACK_SECTION) != std::string::npos;
        }
        // A file that cannot be opened yields no lines and ends up here too, as a file without the
        // section.
        if (!found) {
            head[1] = 1;
        } else {
            std::string countLine, sizeLine;
            std::getline(in, countLine);
            ++lineNumber;
            int count = -1, rows = 0, cols = 0;
            // sscanf takes the leading integer and ignores the words the writer puts after it. A
            // count of 0 is valid and pushes nothing; a count below the capacity is valid too, as
            // from a run shorter than a day.
            if (std::sscanf(countLine.c_str(), "%d", &count) != 1 || count < 0)
                problem = "line " + std::to_string(lineNumber) + ": the count of grids is not readable";
            else if (count > temperatureStack->capacity())
                problem = "line " + std::to_string(lineNumber) + ": it holds " + std::to_string(count) +
                          " grids, a day of this run's steps " + std::to_string(temperatureStack->capacity());
            if (problem.empty()) {
                std::getline(in, sizeLine);
                ++lineNumber;
                if (std::sscanf(sizeLine.c_str(), "%d %d", &rows, &cols) != 2)
                    problem = "line " + std::to_string(lineNumber) + ": the rows and columns are not readable";
                else if (rows != g.nrows || cols != g.ncols)
                    problem = "line " + std::to_string(lineNumber) + ": it holds " + std::to_string(rows) + " x " +
                              std::to_string(cols) + " cells, the run " + std::to_string(g.nrows) + " x " +
                              std::to_string(g.ncols);
            }
            // Without a zone grid the range check is left out, and only the form of the numbers is
            // tested.
            double** zone = gridTable ? gridTable[1].data : nullptr;
            if (problem.empty()) whole.assign(cells * static_cast<std::size_t>(count), g.nodata);
            std::string text;
            // Each loop also tests the problem text, so reading stops at the first bad value and
            // the message names that one.
            for (int k = 0; problem.empty() && k < count; ++k)
                for (int r = 1; problem.empty() && r <= g.nrows; ++r) {
                    ++lineNumber;
                    std::string row;
                    std::getline(in, row);
                    std::istringstream values(row);
                    for (int c = 1; problem.empty() && c <= g.ncols; ++c) {
                        double v = 0.0;
                        char* end = nullptr;
                        const std::string where =
                            "line " + std::to_string(lineNumber) + ", value " + std::to_string(c) + " of grid " +
                            std::to_string(k + 1);
                        // The whole word has to be a number: "12.5x" leaves end on the "x" and is
                        // refused. strtod accepts "nan" and "inf", so isfinite is needed as well.
                        // A row that is short or absent fails at the extraction.
                        if (!(values >> text) || (v = std::strtod(text.c_str(), &end), *end != '\0') ||
                            !std::isfinite(v)) {
                            problem = where + " is not a number" + (text.empty() ? "" : " (" + text.substr(0, 40) + ")");
                        } else if (zone && zone[r] && zone[r][c] != g.nodata &&
                                   (v < LOWEST_TEMPERATURE || v > HIGHEST_TEMPERATURE)) {
                            problem = where + " (" + text.substr(0, 40) + ") is no air temperature (" +
                                      std::to_string(static_cast<int>(LOWEST_TEMPERATURE)) + " to " +
                                      std::to_string(static_cast<int>(HIGHEST_TEMPERATURE)) + " °C)";
                        } else {
                            // The grids lie one after another, row by row, while r and c count
                            // from 1. With 3 rows and 4 columns, grid k = 1, row 2, column 3 goes
                            // to 12 + 4 + 2 = 18.
                            whole[static_cast<std::size_t>(k) * cells + static_cast<std::size_t>(r - 1) * g.ncols +
                                  (c - 1)] = v;
                        }
                        // At the end of a row the extraction leaves the text untouched, so without
                        // this the message for a missing value would quote the one before it.
                        text.clear();
                    }
                    if (problem.empty() && values >> text)
                        problem = "line " + std::to_string(lineNumber) + " holds more than " +
                                  std::to_string(g.ncols) + " values";
                }
            head[2] = count;
        }
        head[0] = problem.empty() ? 0 : 1;
    }
    // head goes first, because the other instances need the verdict and the count of grids before
    // they can size their buffer.
    MPI_Bcast(head, 3, MPI_INT, 0, MPI_COMM_WORLD);
    // Only rank 0 holds the text of the problem. The others wait at the barrier, which cannot
    // complete before rank 0 has been through its own report.
    if (head[0]) {
        if (rank == 0)
            fatalError(diag, "FATAL: " + path + ", section " + STACK_SECTION + ": " + problem,
                       ErrorCode::StorageMismatch);
        MPI_Barrier(MPI_COMM_WORLD);
        fatalError(diag, std::string("FATAL: section ") + STACK_SECTION + " of instance 0's storage content file",
                   ErrorCode::StorageMismatch);
    }
    if (head[1]) {
        *diag << "INFO: no section " << STACK_SECTION << " in " << path
              << " (written before it was kept): the canopy's mean temperature of the day starts from the first "
                 "step's"
              << "[end-entry]";
        return;
    }
    const std::size_t total = cells * static_cast<std::size_t>(head[2]);
    if (rank != 0) whole.assign(total, g.nodata);
    if (total > 0) MPI_Bcast(whole.data(), static_cast<int>(total), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    // These are the same cells pushTemperature fills, so restored grids and grids of later steps
    // can be averaged together.
    const OwnCells own = ownCellsOf(*this);
    // The file holds the oldest grid first, and pushing in that order leaves the stack as if the
    // steps had just been run.
    for (int k = 0; k < head[2]; ++k) {
        double** grid = temperatureStack->newGrid();
        const double* values = whole.data() + static_cast<std::size_t>(k) * cells;
        forEachOwnCellInOrder(own, [&](int r, int c) {
            grid[r][c] = values[static_cast<std::size_t>(r - 1) * g.ncols + (c - 1)];
        });
        temperatureStack->pushGrid(grid);
    }
}

// Each grid of the stack is gathered from all instances, then rank 0 appends the section to the
// storage content file. The gathering is collective, so every instance has to call this and hold
// the same number of grids. It relies on carryTemperatureStack having kept the file name.
void interzeptionsmodellklasse::writeTemperatureStack() {
    if (!flowControl || !canopySnow || !temperatureStack || stackStateFile.empty()) return;
    const GridGeometry& g = geometry;
    const int count = temperatureStack->count();
    std::vector<double**> gathered(static_cast<std::size_t>(count), nullptr);
    for (int k = 0; k < count; ++k) {
        double** own = temperatureStack->gridAt(k);
        // With several instances this is a copy that has to be freed below; with one it is the
        // stack's own grid, which must not be. The size test at the end keeps the two apart.
        gathered[k] = size > 1 ? MPIGatherGridCopy(this, canopy[LOAD].index, own) : own;
    }
    if (rank == 0) {
        // Only a file this run wrote takes the section: the soil model
        // writes it at its end when it keeps its state.
        const std::string name = inFolder(outputDir, stackStateFile);
        std::ifstream old(name, std::ios::binary);
        if (old) {
            std::ostringstream s;
            s << old.rdbuf();
            old.close();
            std::string text = s.str();
            // The order has to match the reader: section name, count, rows and columns, values.
            // The numbers lead their lines because the reader takes them from the start.
            std::string section = std::string(STACK_SECTION) + "\n" + std::to_string(count) +
                                  " grids of the last day's temperatures, the oldest first\n" +
                                  std::to_string(g.nrows) + " " + std::to_string(g.ncols) + " rows and columns\n";
            // Zone cells only, so that the file is the same whichever
            // instances held the cells.
            double** zone = gridTable ? gridTable[1].data : nullptr;
            char value[40];
            for (int k = 0; k < count; ++k)
                for (int r = 1; r <= g.nrows; ++r) {
                    for (int c = 1; c <= g.ncols; ++c) {
                        const bool inside = zone && zone[r] && zone[r][c] != g.nodata;
                        const double v = inside && gathered[k] ? gathered[k][r][c] : g.nodata;
                        // 17 significant digits bring back exactly the same double on reading, so
                        // a continued run averages the same temperatures. The longest such number
                        // has 24 characters, which fits with the blank and the final zero.
                        std::snprintf(value, sizeof value, c > 1 ? " %.17g" : "%.17g", v);
                        section += value;
                    }
                    section += "\n";
                }
            if (!text.empty() && text.back() != '\n') text += "\n";
            // The complete text goes to a second file that takes the old one's name only when
            // closing it has succeeded, so a failed write leaves the soil model's state as it was.
            const std::string temporary = name + ".tmp";
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << text << section;
            out.close();
            if (!out || std::rename(temporary.c_str(), name.c_str()) != 0) {
                std::remove(temporary.c_str());
                fatalError(diag, "FATAL: error writing storage content file " + name, ErrorCode::StorageFileOpen);
            }
        }
    }
    if (size > 1)
        for (double** grid : gathered)
            if (grid) freeMatrix(grid, 1, g.nrows, 1, g.ncols, g.nrows);
}
