// What a step of the irrigation takes from the step before, in the storage
// content file: each cell's running rate of a triggered event (the soil
// moisture and the ratio rules keep irrigating at the rate they started
// with until the root zone is full), and the ratio of real to potential
// transpiration the soil model left at the end of the step, which the ratio
// rule compares with its threshold, and the root zone's water content it
// left (the start computes it from the layers another way, some ulps off).
// A warm start without them took the rate from the amount grid and the
// ratio 1 on every cell, and left the first day of a continued run dry
// where the run in one go irrigated.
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
#include "landsurface/Irrigate.h"

namespace {

constexpr const char* IRRIGATION_SECTION = "[irrigation_state]";
constexpr const char* RATIO_HEADING = "transpiration ratio";
constexpr const char* CONTENT_HEADING = "root zone water content";

std::string inFolder(const char* dir, const std::string& name) {
    if (!dir || !*dir || (!name.empty() && (name[0] == '/' || name[0] == '\\'))) return name;
    return std::string(dir) + name;
}

}  // namespace

void irrigationclass::carryState(const char* storageFileName, int readCode) {
    if (!computes() || !storageFileName || !*storageFileName) return;
    stateFile = storageFileName;
    // Read codes 1 and 3 start the soil model (and every module following
    // it) from the file; 0, 2 and 4 start cold.
    if (readCode == 1 || readCode == 3) readState();
}

// Instance 0 alone keeps the rates (of the whole grid) and alone reads them;
// the others only learn whether the file was sound.
void irrigationclass::readState() {
    const GridGeometry& g = geometry;
    const std::size_t cells = static_cast<std::size_t>(g.nrows) * g.ncols;
    const char* headings[2] = {RATIO_HEADING, CONTENT_HEADING};
    std::vector<double> wholeGrids[2];
    int hasGrid[2] = {0, 0};
    std::string problem;
    int missing = 0;
    const std::string path = inFolder(inputDir, stateFile);
    if (rank == 0) {
        std::ifstream in(path);
        std::string line;
        bool found = false;
        long lineNumber = 0;
        while (!found && std::getline(in, line)) {
            ++lineNumber;
            found = line.find(IRRIGATION_SECTION) != std::string::npos;
        }
        if (!found) {
            missing = 1;
        } else {
            int rows = 0, cols = 0;
            std::string size;
            std::getline(in, size);
            ++lineNumber;
            if (std::sscanf(size.c_str(), "%d %d", &rows, &cols) != 2)
                problem = "line " + std::to_string(lineNumber) + ": the rows and columns are not readable";
            else if (rows != g.nrows || cols != g.ncols)
                problem = "it holds " + std::to_string(rows) + " x " + std::to_string(cols) + " cells, the run " +
                          std::to_string(g.nrows) + " x " + std::to_string(g.ncols);
            auto readCells = [&](const char* what, auto&& store) {
                std::string text;
                for (int r = 1; problem.empty() && r <= g.nrows; ++r) {
                    ++lineNumber;
                    std::string row;
                    std::getline(in, row);
                    std::istringstream values(row);
                    for (int c = 1; problem.empty() && c <= g.ncols; ++c) {
                        double v = 0.0;
                        char* end = nullptr;
                        if (!(values >> text) || (v = std::strtod(text.c_str(), &end), *end != '\0') ||
                            !std::isfinite(v))
                            problem = "line " + std::to_string(lineNumber) + ", value " + std::to_string(c) + " of the " +
                                      what + " is not a number";
                        else
                            store(r, c, v);
                    }
                    if (problem.empty() && values >> text)
                        problem = "line " + std::to_string(lineNumber) + " holds more than " +
                                  std::to_string(g.ncols) + " values of the " + what;
                }
            };
            readCells("irrigation rate", [&](int r, int c, double v) {
                if (v < 0.0)
                    problem = "line " + std::to_string(lineNumber) + ", value " + std::to_string(c) +
                              " of the irrigation rate is below 0";
                cellDemand[static_cast<size_t>(r) * (g.ncols + 1) + c] = v;
            });
            for (int k = 0; k < 2 && problem.empty(); ++k) {
                std::string word;
                if (std::getline(in, word) && !word.empty() && word.back() == '\r') word.pop_back();
                if (word != headings[k]) break;
                ++lineNumber;
                hasGrid[k] = 1;
                wholeGrids[k].assign(cells, g.nodata);
                readCells(headings[k], [&](int r, int c, double v) {
                    wholeGrids[k][static_cast<size_t>(r - 1) * g.ncols + (c - 1)] = v;
                });
            }
        }
    }
    int head[4] = {problem.empty() ? 0 : 1, missing, hasGrid[0], hasGrid[1]};
    MPI_Bcast(head, 4, MPI_INT, 0, MPI_COMM_WORLD);
    if (head[0]) {
        if (rank == 0)
            fatalError(diag, "FATAL: " + path + ", section " + IRRIGATION_SECTION + ": " + problem,
                       ErrorCode::StorageMismatch);
        MPI_Barrier(MPI_COMM_WORLD);
        fatalError(diag, std::string("FATAL: section ") + IRRIGATION_SECTION + " of instance 0's storage content file",
                   ErrorCode::StorageMismatch);
    }
    if (head[1]) {
        *diag << "INFO: no section " << IRRIGATION_SECTION << " in " << path
              << " (written before it was kept): the irrigation rates start from the amount grid" << "[end-entry]";
        return;
    }
    if (rank == 0) cellDemandStarted = true;
    const WorkGrid* carried[2] = {&etRatio, &sb1};
    for (int k = 0; k < 2; ++k) {
        double** grid = carried[k]->index > 0 ? gridTable[carried[k]->index].data : nullptr;
        if (!head[2 + k] || !grid) continue;
        if (rank != 0) wholeGrids[k].assign(cells, g.nodata);
        MPI_Bcast(wholeGrids[k].data(), static_cast<int>(cells), MPI_DOUBLE, 0, MPI_COMM_WORLD);
        forEachOwnCellInOrder(ownCellsOf(*this, ownZoneGrid), [&](int r, int c) {
            grid[r][c] = wholeGrids[k][static_cast<size_t>(r - 1) * g.ncols + (c - 1)];
        });
    }
}

// Collective: the soil model's grids as the last step left them, whole on
// instance 0, taken before the soil model releases them.
void irrigationclass::takeEndState() {
    if (!computes() || stateFile.empty()) return;
    const GridGeometry& g = geometry;
    const WorkGrid* carried[2] = {&etRatio, &sb1};
    for (int k = 0; k < 2; ++k) {
        double** own = carried[k]->index > 0 ? gridTable[carried[k]->index].data : nullptr;
        if (!own) return;  // the next grid is not written without this one
        double** whole = size > 1 ? MPIGatherGridCopy(this, carried[k]->index, own) : own;
        if (rank == 0 && whole) {
            endGrids[k].assign(static_cast<size_t>(g.nrows + 1) * (g.ncols + 1), g.nodata);
            for (int r = 1; r <= g.nrows; ++r)
                for (int c = 1; c <= g.ncols; ++c)
                    if (zoneGrid[r][c] > g.nodata)
                        endGrids[k][static_cast<size_t>(r) * (g.ncols + 1) + c] = whole[r][c];
        }
        if (size > 1 && whole) freeMatrix(whole, 1, g.nrows, 1, g.ncols, g.nrows);
    }
}

void irrigationclass::writeState() {
    // Before the first step the rates are still to be taken from the amount
    // grid: a run continuing this one does so without the section.
    if (!computes() || stateFile.empty() || rank != 0 || cellDemand.empty() || !cellDemandStarted) return;
    const GridGeometry& g = geometry;
    // Only a file this run wrote takes the section: the soil model writes it
    // at its end when it keeps its state.
    const std::string name = inFolder(outputDir, stateFile);
    std::ifstream old(name, std::ios::binary);
    if (!old) return;
    std::ostringstream s;
    s << old.rdbuf();
    old.close();
    std::string text = s.str();
    std::string section = std::string(IRRIGATION_SECTION) + "\n" + std::to_string(g.nrows) + " " +
                          std::to_string(g.ncols) + " rows and columns\n";
    auto cellRows = [&](const std::vector<double>& grid) {
        char value[40];
        for (int r = 1; r <= g.nrows; ++r) {
            for (int c = 1; c <= g.ncols; ++c) {
                const double v = grid[static_cast<size_t>(r) * (g.ncols + 1) + c];
                std::snprintf(value, sizeof value, c > 1 ? " %.17g" : "%.17g", v);
                section += value;
            }
            section += "\n";
        }
    };
    cellRows(cellDemand);
    const char* headings[2] = {RATIO_HEADING, CONTENT_HEADING};
    for (int k = 0; k < 2 && !endGrids[k].empty(); ++k) {
        section += std::string(headings[k]) + "\n";
        cellRows(endGrids[k]);
    }
    if (!text.empty() && text.back() != '\n') text += "\n";
    const std::string temporary = name + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text << section;
    out.close();
    if (!out || std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::remove(temporary.c_str());
        fatalError(diag, "FATAL: error writing storage content file " + name, ErrorCode::StorageFileOpen);
    }
}
