// The yearly change of dynamic glacier extents on complete grids.
//
// Every glacier's ice volume changes by its cells' mass balance of the
// year, dV = (B - B_old) / 0.85 * s * cellSize^2 * 10^-9 (10^6 m3, B in mm
// water equivalent, s the cell's glacierized share); volume-area scaling
// (GlacierRecord.h) turns the new volume into a new area, and the cells to
// add or remove are spread over the glacier's elevation bands, more on the
// low bands. A glacier grows into neighbouring cells of its own subbasin.
// The mass balance of the share a glacier lost is spread evenly over its
// remaining share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "snow/GlacierRecord.h"

namespace glacier {

// Grids indexed [row][column], rows 1..nrows, columns 1..ncols.
struct GlacierGrids {
    int nrows = 0, ncols = 0;
    double nodata = -9999.0;
    double cellSize = 100.0;
    double** share = nullptr;      // glacierized share 0..1
    double** code = nullptr;       // glacier code
    double** shareOld = nullptr;
    double** codeOld = nullptr;
    double** massBalance = nullptr;
    double** oldMassBalance = nullptr;
    double** subbasin = nullptr;
    double** elevation = nullptr;
    double*** firn = nullptr;      // [level 0..firnLevels][row][column]; level 0 the sum
    double** firnSum = nullptr;
    int firnLevels = 0;
};

struct GlacierSettings {
    double VAscaling = 28.5, VAexponent = 1.36;
    int numElevBands = 1, extraWeightFactorBand0 = 0;
    double relSizeNewGlacier = 0.25;
};

class GlacierList {
public:
    std::vector<GlacierRecord> glacierList;
    std::map<int, int> glacierIndex;  // code -> list position
    GlacierSettings settings;
    // Debug and warning entries of the last operation, and the lines meant
    // for the standard error stream.
    std::vector<std::string> messages, errorLines;

    // False (and `failure` set) when a glacier lies in two subbasins.
    bool buildGlacierList(const GlacierGrids& g, std::string& failure);
    // `only` < 0 selects every glacier.
    void assignGlacierCodes(const GlacierGrids& g, int only, bool widenRange);
    void collectChangeableCells(const GlacierGrids& g, int only);
    void addGlacierCandidateCells(const GlacierGrids& g, int code);
    void updateGlacierExtents(const GlacierGrids& g);
    void redistributeGlacierMassBalance(const GlacierGrids& g, int only);

    GlacierRecord* find(double code);

private:
    GlacierRecord& found(int code, int subbasin, const GlacierGrids& g);
    void joinVolume(GlacierRecord& r, double share, const GlacierGrids& g) const;
    static void resetCount(GlacierRecord& r);
};

}  // namespace glacier
