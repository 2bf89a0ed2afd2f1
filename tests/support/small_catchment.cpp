/*
 * Builds a complete grid table and the context that interpolators are constructed from, either for
 * a single instance or cut over all MPI instances. The constructor sets up the geometry first,
 * because the grids are allocated and filled by its row range, and then registers them through the
 * model object. Contexts hand out pointers into the catchment, so it must outlive the
 * interpolators made from it. The destructor frees the matrices with the same row ranges and
 * deletes the table last.
 */
#include "support/small_catchment.h"

#include <mpi.h>

#include "support/regions_fixture.h"

SmallCatchment::SmallCatchment(DiagStream& d, const CatchmentShape& s)
    : shape(s),
      diag(d),
      mo(&d, "control.txt", 0, s.distributed ? 1 : 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
         nullptr),
      table(newGridTable()),
      columns(static_cast<std::size_t>(s.nrows) + 1, ColumnRange{1, s.ncols}) {
    if (!shape.elevation) shape.elevation = [](int) { return 100.0; };
    if (shape.distributed) {
        int size = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        std::vector<int> ownerPerRow;
        // Integer division gives contiguous strips: 4 rows on 3 instances belong to 0, 0, 1, 2.
        // With more instances than rows some own no row at all.
        for (int r = 1; r <= shape.nrows; ++r) ownerPerRow.push_back((r - 1) * size / shape.nrows);
        buildRegionsFixture(mo, ownersByRow(ownerPerRow, shape.ncols, [this](int r, int c) { return hasData(r, c); }));
        // Has to follow buildRegionsFixture, which sets the cell size to 1.
        mo.geometry.cellsize = shape.cellsize;
    } else {
        mo.geometry = GridGeometry{shape.ncols, shape.nrows, 1, shape.nrows, 0.0, 0.0, shape.cellsize, NODATA};
    }
    mo.gridTable = table;
    addGrid(1, "zones.asc", "zones", [this](int r, int c) {
        return !hasData(r, c) ? NODATA : shape.distributed && r > 4 ? 2.0 : 1.0;
    });
    addGrid(2, "dem.asc", "[elevation_model]", [this](int r, int) { return shape.elevation(r); });
    addGrid(3, "rel.asc", "RelCellArea", [](int, int) { return 1.0; });
    addGrid(4, "x", "CoordX", [this](int, int c) { return x(c); });
    addGrid(5, "y", "CoordY", [this](int r, int) { return y(r); });
    if (shape.distributed) {
        // These two matrices belong to the regions fixture and are not in grids, so the destructor
        // releases their entries separately. They span all rows on every instance.
        mo.registerGrid(6, "", mo.mpiRegions, nullptr, 1, "MPIRegions", 0, 1, shape.nrows);
        mo.registerGrid(7, "", mo.mpiHelper, nullptr, 1, "MPIHelper", 0, 1, shape.nrows);
        zoneCount = 2;
        zones[1].code = 1;
        // The fractions fit 6 rows of 4 columns: rows 1 to 4 have 16 - 1 = 15 data cells, rows 5
        // and 6 have 8, together 23.
        zones[1].areaFraction = 15.0 / 23;
        zones[2].code = 2;
        zones[2].areaFraction = 8.0 / 23;
    } else {
        addGrid(6, "mpi", "MPIRegions", [](int, int) { return 0.0; });
    }
}

SmallCatchment::~SmallCatchment() {
    if (shape.distributed) {
        for (double** g : grids) freeOwnGrid(mo, g);
        mo.releaseGrid(6);
        mo.releaseGrid(7);
        releaseRegionsFixture(mo);
    } else {
        for (double** g : grids) mo.freeMatrix(g, 1, shape.nrows, 1, shape.ncols, shape.nrows);
    }
    mo.releaseAll();
    deleteGridTable(table);
    // No instance leaves before all have arrived, so a distributed catchment must be destroyed on
    // every instance or the others wait here.
    if (shape.distributed) MPI_Barrier(MPI_COMM_WORLD);
}

void SmallCatchment::addGrid(int index, const char* file, const char* name,
                             const std::function<double(int, int)>& value) {
    int from = 1, to = shape.nrows;
    double** g = nullptr;
    if (shape.distributed) {
        g = allocOwnGrid(mo);
        // The same range allocOwnGrid used; rows outside it have no storage and must not be
        // written.
        heldRows(mo, false, from, to);
    } else {
        g = mo.allocMatrix(1, shape.nrows, 1, shape.ncols, shape.nrows);
    }
    for (int r = from; r <= to; ++r)
        for (int c = 1; c <= shape.ncols; ++c) g[r][c] = value(r, c);
    mo.registerGrid(index, file, g, nullptr, 1, name, 0, from, to);
    grids.push_back(g);
}

SubmodelContext SmallCatchment::context(const ModelDate& end, int hruMode, HruList* units) const {
    SubmodelContext c;
    c.diag = &diag;
    c.controlFileName = "control.txt";
    c.reportInterval = 1;
    c.minToIntEnd = 0.0;
    c.outputListCount = 0;
    c.outputList = const_cast<int*>(outputList);
    c.gridTable = table;
    c.zoneIndex = const_cast<int*>(zoneIndex);
    c.zoneTable = const_cast<ZoneRecord*>(zones);
    c.columnRanges = shape.distributed ? mo.columnRanges : const_cast<ColumnRange*>(columns.data());
    c.zoneCount = zoneCount;
    c.maxZoneCode = zoneCount;
    // The row range is that of the own rows, also on instance 0, although its grids hold every
    // row.
    c.geometry = GridGeometry{shape.ncols, shape.nrows, mo.geometry.rowFrom, mo.geometry.rowTo,
                              0.0,         0.0,         shape.cellsize,     NODATA};
    c.endDate = end;
    c.writeAscii = shape.distributed ? 1 : 0;
    c.cellsPerInstance = shape.distributed ? mo.cellsPerInstance : nullptr;
    c.spinUpSwitch = hruMode;
    c.hruRecords = units;
    return c;
}

InterpolatorSetup SmallCatchment::setup(const char* name, int resultIndex, int stepMinutes) const {
    InterpolatorSetup s;
    s.name = name;
    s.resultGridIndex = resultIndex;
    s.timeStepMinutes = stepMinutes;
    s.startDate = ModelDate{0, 0, 1, 1, 2001};
    return s;
}

meteointerpol* SmallCatchment::newInterpolator(int* code, const char* name, int resultIndex, const ModelDate& end,
                                               int stepMinutes, int hruMode, HruList* units) const {
    // The object is returned whatever code the construction reports; the caller owns it and has to
    // check *code.
    return new meteointerpol(code, context(end, hruMode, units), setup(name, resultIndex, stepMinutes));
}

void SmallCatchment::freeLeftResultGrid(int resultIndex) {
    GridTableEntry& e = table[resultIndex];
    if (!e.data) return;
    // Extent and pointer are read from the table entry, so the matrix is freed before the entry is
    // released.
    mo.freeMatrix(e.data, e.rowFrom, e.rowTo, 1, shape.ncols, shape.nrows);
    mo.releaseGrid(resultIndex);
}
