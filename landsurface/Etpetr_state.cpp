// What a step of this module takes from the step before, in the storage
// content file: the relative-sunshine accumulator (the sum, or after dusk
// the mean, of the day's relative sunshine per cell) with whether the last
// step had daylight and the count of its daylight steps, and the albedo
// grid as the last step left it (the snow model sets it on snow-covered
// cells at the end of its step, from the step's temperature, and the next
// step's radiation balance reads it). A warm start without them took 0.5
// for the night's sunshine and the land uses' albedo under the snow, and
// moved every table of its first day.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "base/memory_handling.h"
#include "framework/CellLoop.h"
#include "landsurface/Etpetr.h"

namespace {

constexpr const char* SUNSHINE_SECTION = "[evapotranspiration_state]";
constexpr const char* ALBEDO_HEADING = "albedo";

std::string inFolder(const char* dir, const std::string& name) {
    if (!dir || !*dir || (!name.empty() && (name[0] == '/' || name[0] == '\\'))) return name;
    return std::string(dir) + name;
}

}  // namespace

void verdunstungsmodellklasse::carrySunshineState(const char* storageFileName, int readCode) {
    if (!flowControl || !storageFileName || !*storageFileName) return;
    sunshineStateFile = storageFileName;
    // Read codes 1 and 3 start the soil model (and every module following
    // it) from the file; 0, 2 and 4 start cold.
    if (readCode == 1 || readCode == 3) readSunshineState();
}

void verdunstungsmodellklasse::readSunshineState() {
    const GridGeometry& g = geometry;
    const std::size_t cells = static_cast<std::size_t>(g.nrows) * g.ncols;
    std::vector<double> whole(cells, g.nodata), albedoWhole;
    // head[0]: 0 section read, 1 no section (a file written before it was
    // kept); head[3]: 1 when the section holds the albedo.
    int head[4] = {0, daylightState, daylightSteps, 0};
    std::string problem;
    const std::string path = inFolder(inputDir, sunshineStateFile);
    if (rank == 0) {
        std::ifstream in(path);
        std::string line;
        bool found = false;
        long lineNumber = 0;
        while (!found && std::getline(in, line)) {
            ++lineNumber;
            found = line.find(SUNSHINE_SECTION) != std::string::npos;
        }
        // One line per grid row; the line of the first value that is not a
        // finite number is named.
        auto readCells = [&](std::vector<double>& target, const char* what) {
            std::string text;
            for (int r = 1; problem.empty() && r <= g.nrows; ++r) {
                ++lineNumber;
                std::string row;
                std::getline(in, row);
                std::istringstream values(row);
                for (int c = 1; problem.empty() && c <= g.ncols; ++c) {
                    double& v = target[static_cast<std::size_t>(r - 1) * g.ncols + (c - 1)];
                    char* end = nullptr;
                    if (!(values >> text) || (v = std::strtod(text.c_str(), &end), *end != '\0') || !std::isfinite(v))
                        problem = "line " + std::to_string(lineNumber) + ", value " + std::to_string(c) + " of the " +
                                  what + " is not a number";
                }
                if (problem.empty() && values >> text)
                    problem = "line " + std::to_string(lineNumber) + " holds more than " + std::to_string(g.ncols) +
                              " values of the " + what;
            }
        };
        if (!found) {
            head[0] = 1;
        } else {
            int rows = 0, cols = 0;
            std::string counts, size;
            std::getline(in, counts);
            std::getline(in, size);
            lineNumber += 2;
            if (std::sscanf(counts.c_str(), "%d %d", &head[1], &head[2]) != 2 ||
                std::sscanf(size.c_str(), "%d %d", &rows, &cols) != 2 || (head[1] != 0 && head[1] != 1) || head[2] < 0)
                problem = "the daylight state and count are not readable";
            else if (rows != g.nrows || cols != g.ncols)
                problem = "it holds " + std::to_string(rows) + " x " + std::to_string(cols) + " cells, the run " +
                          std::to_string(g.nrows) + " x " + std::to_string(g.ncols);
            readCells(whole, "relative sunshine");
            std::string word;
            if (problem.empty() && albedo && std::getline(in, word) && !word.empty() && word.back() == '\r')
                word.pop_back();
            if (problem.empty() && albedo && word == ALBEDO_HEADING) {
                ++lineNumber;
                head[3] = 1;
                albedoWhole.assign(cells, g.nodata);
                readCells(albedoWhole, "albedo");
            }
        }
    }
    int bad = problem.empty() ? 0 : 1;
    MPI_Bcast(&bad, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (bad) {
        if (rank == 0)
            fatalError(diag, "FATAL: " + path + ", section " + SUNSHINE_SECTION + ": " + problem,
                       ErrorCode::StorageMismatch);
        MPI_Barrier(MPI_COMM_WORLD);
        fatalError(diag, std::string("FATAL: section ") + SUNSHINE_SECTION + " of instance 0's storage content file",
                   ErrorCode::StorageMismatch);
    }
    MPI_Bcast(head, 4, MPI_INT, 0, MPI_COMM_WORLD);
    if (head[0] == 1) {
        *diag << "INFO: no section " << SUNSHINE_SECTION << " in " << path
              << " (written before it was kept): the relative sunshine of the night starts at 0.5 and the albedo "
                 "from the land uses"
              << "[end-entry]";
        return;
    }
    MPI_Bcast(whole.data(), static_cast<int>(cells), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    daylightState = head[1];
    daylightSteps = head[2];
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    auto at = [&](int r, int c) { return static_cast<std::size_t>(r - 1) * g.ncols + (c - 1); };
    double** acc = sunshineSum.data;
    forEachOwnCellInOrder(own, [&](int r, int c) { acc[r][c] = whole[at(r, c)]; });
    if (!albedo) return;
    if (head[3] == 0) {
        *diag << "INFO: no albedo in section " << SUNSHINE_SECTION << " of " << path
              << ": the first step takes the land uses' albedo also under the snow" << "[end-entry]";
        return;
    }
    if (rank != 0) albedoWhole.assign(cells, g.nodata);
    MPI_Bcast(albedoWhole.data(), static_cast<int>(cells), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    forEachOwnCellInOrder(own, [&](int r, int c) { albedo[r][c] = albedoWhole[at(r, c)]; });
}

void verdunstungsmodellklasse::writeSunshineState() {
    if (!flowControl || sunshineStateFile.empty() || !state || !sunshineSum.data) return;
    const GridGeometry& g = geometry;
    const int albedoIndex = albedo ? findGrid("albedo", false) : 0;
    auto gather = [&](int index, double** grid) {
        return size > 1 ? MPIGatherGridCopy(this, index, grid) : grid;
    };
    double** gathered = gather(sunshineSum.index, sunshineSum.data);
    double** albedoGathered = albedoIndex > 0 ? gather(albedoIndex, albedo) : nullptr;
    if (rank == 0) {
        // Only a file this run wrote takes the section: the soil model
        // writes it at its end when it keeps its state.
        const std::string name = inFolder(outputDir, sunshineStateFile);
        std::ifstream old(name, std::ios::binary);
        if (old) {
            std::ostringstream s;
            s << old.rdbuf();
            old.close();
            std::string text = s.str();
            std::string section = std::string(SUNSHINE_SECTION) + "\n" + std::to_string(daylightState) + " " +
                                  std::to_string(daylightSteps) + " daylight state and count\n" +
                                  std::to_string(g.nrows) + " " + std::to_string(g.ncols) + " rows and columns\n";
            // Zone cells only (instance 0 holds the zone grid whole), so that
            // the file is the same whichever instances held the cells.
            double** zone = gridTable ? gridTable[1].data : nullptr;
            auto cellRows = [&](double** grid) {
                char value[40];
                for (int r = 1; r <= g.nrows; ++r) {
                    for (int c = 1; c <= g.ncols; ++c) {
                        const bool inside = zone && zone[r] && zone[r][c] != g.nodata;
                        const double v = inside && grid && grid[r] ? grid[r][c] : g.nodata;
                        std::snprintf(value, sizeof value, c > 1 ? " %.17g" : "%.17g", v);
                        section += value;
                    }
                    section += "\n";
                }
            };
            cellRows(gathered);
            if (albedoGathered) {
                section += std::string(ALBEDO_HEADING) + "\n";
                cellRows(albedoGathered);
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
    }
    if (size > 1) {
        if (gathered) freeMatrix(gathered, 1, g.nrows, 1, g.ncols, g.nrows);
        if (albedoGathered) freeMatrix(albedoGathered, 1, g.nrows, 1, g.ncols, g.nrows);
    }
}
