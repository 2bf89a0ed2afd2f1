// Grid list of method 9: one dated grid file name per row, laid out like a
// station file (rows 2 to 4 carry the cell size, xllcorner and yllcorner of
// the listed grids in their first value column, read by the station-file
// header analysis). The list stays open between steps once stepping has
// begun, and is closed when its end is reached.
#pragma once

#include <cstdint>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

#include "base/types.h"

class DiagStream;

// The name "-9999" in a list: read the previous grid again.
constexpr const char* REPEAT_PREVIOUS_GRID = "-9999";

// A grid the list names for the run: the file as the grid reader opens it
// (input directory before it, a netCDF variable suffix cut), and where in
// the list the row that first names it begins.
struct ListedGrid {
    std::string path;
    std::streamoff rowOffset = 0;
};

struct GridListFile {
    std::string fileName;
    int additionalColumns = 0;
    int minuteColumn = 0;

    ModelDate date;                 // of the row last taken
    std::string currentGridFile;    // name of the row last taken
    std::string previousGridFile;   // last name taken that was not "-9999"; kept over a rewind

    std::streamoff startRecordPosition = 0;
    std::streamoff startPosition = 0;
    std::streamoff readPosition = 0;

    // Finds the row of the start date (all five fields compared) and takes
    // its name; the file is closed again.
    void seekStart(DiagStream* diag, const std::string& interpolator, const ModelDate& start);
    // Takes the next row, or sets endReached once the row last taken is at
    // or after the end date, or the list has no further row.
    void next(DiagStream* diag, long long endIndex, int16_t& endReached);
    // After seekStart: reads the rows of the whole run once, before the
    // first step, so that a damaged list stops the run before any output is
    // written instead of at its step or, for a list that ends early, not at
    // all. Stops when a row is not dated one run step (runStepMinutes; 0:
    // only later than the row before) after the row before (73), when the
    // list ends before endIndex (51), or when a listed grid cannot be opened
    // under inputDir (21); each message names the list and its row. The
    // grids named, each once, go to grids for the check of their headers.
    void checkToEnd(DiagStream* diag, long long endIndex, long long runStepMinutes,
                    const std::string& inputDir, std::vector<ListedGrid>& grids) const;
    // Back to the start row; the list is reopened by the next call of next.
    void rewind(const ModelDate& start);

    // The grid file to read for the row last taken: its own name, or for
    // "-9999" the previous one. Stops the run (code 1050) when there is none.
    const std::string& gridToRead(DiagStream* diag);

private:
    std::ifstream list;
};
