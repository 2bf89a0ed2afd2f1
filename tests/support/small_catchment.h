// A small catchment for the interpolator tests: the grid table with every
// grid an interpolator looks up, the zone tables the driver hands over, and
// interpolators built on them.
//
// Entries: 1 zones ("zones.asc"), 2 "[elevation_model]" ("dem.asc"),
// 3 RelCellArea, 4 CoordX, 5 CoordY (lower-left corners: x = (c - 1) h,
// y = (nrows - r) h), 6 MPIRegions and, when distributed, 7 MPIHelper.
//
// On one instance every cell has data and lies in zone 1. Distributed, the
// rows are cut into strips over the instances of MPI_COMM_WORLD, cell
// (1, 1) has no data, rows 1 to 4 are zone 1 and the rows below zone 2.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "framework/teilmodellklasse.h"
#include "meteo/Meteoint.h"

struct CatchmentShape {
    int nrows = 4;
    int ncols = 4;
    double cellsize = 10.0;
    std::function<double(int row)> elevation;  // metres, by row
    bool distributed = false;
};

class SmallCatchment {
public:
    SmallCatchment(DiagStream& diag, const CatchmentShape& shape);
    ~SmallCatchment();
    SmallCatchment(const SmallCatchment&) = delete;
    SmallCatchment& operator=(const SmallCatchment&) = delete;

    double x(int c) const { return (c - 1) * shape.cellsize; }
    double y(int r) const { return (shape.nrows - r) * shape.cellsize; }
    bool hasData(int r, int c) const { return !(shape.distributed && r == 1 && c == 1); }

    // Registers a grid of value(r, c) over the rows this instance holds;
    // freed with the catchment.
    void addGrid(int index, const char* file, const char* name, const std::function<double(int, int)>& value);

    // What the driver hands to every sub-model, for a run ending at `end`.
    SubmodelContext context(const ModelDate& end, int hruMode = 0, HruList* units = nullptr) const;
    // An interpolator's own settings: the variable `name`, its result grid
    // at resultIndex, the run starting 1 January 2001 at 0:00.
    InterpolatorSetup setup(const char* name, int resultIndex, int stepMinutes = 60) const;
    // Both together; the code of the construction goes to *code.
    meteointerpol* newInterpolator(int* code, const char* name, int resultIndex, const ModelDate& end,
                                   int stepMinutes = 60, int hruMode = 0, HruList* units = nullptr) const;
    // A construction that failed leaves its result grid registered: free it.
    void freeLeftResultGrid(int resultIndex);

    CatchmentShape shape;
    DiagStream& diag;
    modelobject mo;
    GridTableEntry* table;
    std::vector<ColumnRange> columns;  // one instance: every column of every row
    int outputList[2] = {0, 0};
    int zoneIndex[3] = {0, 1, 2};
    ZoneRecord zones[3];
    int zoneCount = 1;

private:
    std::vector<double**> grids;
};

// Releases and deletes an interpolator.
struct InterpolatorRelease {
    void operator()(meteointerpol* m) const {
        m->releaseAll();
        delete m;
    }
};

// A test on a small catchment: the console and the diagnostics stream the
// catchment's objects report to, and the catchment itself.
class CatchmentTest : public ::testing::Test {
protected:
    using Interpolator = std::unique_ptr<meteointerpol, InterpolatorRelease>;

    explicit CatchmentTest(const CatchmentShape& shape) : world(diag, shape), mo(world.mo), table(world.table) {
        MPI_Comm_size(MPI_COMM_WORLD, &size);
    }

    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    SmallCatchment world;
    modelobject& mo;
    GridTableEntry* const table;
    int size = 1;
};
