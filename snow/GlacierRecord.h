// One dynamic glacier: its cells, area and ice volume, tied together by
// volume-area scaling
//   V = c A^g     (V in 10^6 m3, A in km2).
// A cell of share s adds s cellSize^2 10^-6 km2; the cells to add (or
// remove, negative) in an update are (A - A_old) 10^6 / cellSize^2.
// A glacier is never smaller than MIN_AREA (0.0543 km2) in an update; at
// start-up an area of 0.01 km2 or less counts as START_AREA (0.01 km2).
//
// Changes of area are placed on the cells of elevation bands: band b of N
// spans [min + b h, min + (b + 1) h), h = (max - min) / N. One pass changes
// band b N - b times (band 0 additionally N times per extra weight), so a
// change x gives each changeable cell of band b the share
//   (N - b) x / (sum_i (N - i) c_i + N w c_0),  c_i changeable cells of band i.
// A cell driven above share 1 stays at 1, one driven below 0 leaves the
// glacier (code -9999); what could not be placed is returned.
#pragma once

#include <vector>

namespace glacier {

constexpr double MIN_AREA = 0.0543;   // km2
constexpr double START_AREA = 0.01;   // km2
constexpr double ICE_DENSITY_RATIO = 0.85;

constexpr double LEFT_GLACIER = -9999.0;

struct ElevationBand {
    double lowerElevation = 0.0, upperElevation = 0.0, bandHeight = 0.0;
    int cellCount = 0;
    std::vector<double*> shareRefs;  // the cells' glacierized shares
    std::vector<double*> codeRefs;   // the same cells' glacier codes
    std::vector<int> blocked;

    void addCell(double* share, double* code);
    void clear();
    bool contains(double x) const { return lowerElevation <= x && x < upperElevation; }
    // Cells that can take a change of sign x; the others are blocked.
    int countChangeableCells(double x);
    // Spreads f per unblocked cell in at most five sweeps; returns the rest.
    // `sweepsExhausted` is set when the fifth sweep was needed.
    double changeCellsInBand(double f, bool& sweepsExhausted);
};

struct GlacierRecord {
    int code = 0;
    double cellSize = 100.0;  // m
    int cellCount = 0;
    double area = 0.0;        // km2
    double volume = 0.0;      // 10^6 m3
    double oldArea = 0.0;
    double oldVolume = 0.0;
    double VAscaling = 28.5;
    double VAexponent = 1.36;
    double minElevation = 10000.0;
    double maxElevation = -10000.0;
    int numElevBands = 1;
    double cellsToChange = 0.0;
    double remainder = 0.0;
    int cellsInBands = 0;
    int extraWeightFactorBand0 = 0;
    int subbasin = 0;
    double massBalanceSum = 0.0;
    double shareSum = 0.0;
    double meanMassBalance = 0.0;

    // cellArea in m2. Only the first cell, or a cell with the widen flag,
    // sets the elevation range.
    void addCell(double share, double elevation, double cellArea, bool widen);
    void initVolumeFromArea();
    void updateAreaFromVolume();
    void updateOldAreaFromOldVolume();
    void computeCellsToChange();

    std::vector<ElevationBand> bands;  // band 0 is the lowest
    void buildElevationBands();
    void clearBands();
    // False when the elevation falls into no band.
    bool addCellToBand(double* share, double* code, double elevation);
    int countAllChangeableCells(double x);
    double computeChangeFraction(double x);
    double changeCellsInBands(double f, int lastBand, bool& sweepsExhausted);
};

// Volume change (10^6 m3) of a mass balance change of d mm on a cell of
// share s and size cellSize m.
double volumeChange(double d, double share, double cellSize);

}  // namespace glacier
