/*
 * Ties a glacier's area to its volume and spreads a change of area over its cells. The current and
 * old areas give the number of cells to change; the bands are built from the elevation range,
 * filled cell by cell, counted to get a fraction, and then changed by that fraction. Bands hold
 * pointers into the caller's grids, so changes write straight into those grids, which must outlive
 * the bands.
 */
#include "snow/GlacierRecord.h"

#include <algorithm>
#include <cmath>

namespace glacier {

void GlacierRecord::addCell(double share, double elevation, double cellArea, bool widen) {
    const bool first = cellCount == 0;
    cellCount += 1;
    area += share * cellArea * 1e-6;
    if (first) {
        minElevation = elevation;
        maxElevation = elevation;
    } else if (widen) {
        maxElevation = std::max(maxElevation, elevation);
        minElevation = std::min(minElevation, elevation);
    }
}

void GlacierRecord::initVolumeFromArea() {
    if (!(area > START_AREA)) area = START_AREA;
    volume = VAscaling * std::pow(area, VAexponent);
}

void GlacierRecord::updateAreaFromVolume() {
    const double vMin = VAscaling * std::pow(MIN_AREA, VAexponent);
    // A volume of exactly 0 counts as unset and is derived from the area; the old values are taken
    // here, before the area can be raised to MIN_AREA.
    if (volume == 0.0) {
        volume = VAscaling * std::pow(area > 0.0 ? area : MIN_AREA, VAexponent);
        oldArea = area;
        oldVolume = volume;
    }
    if (volume > vMin) {
        area = std::pow(std::max(volume, 0.0) / VAscaling, 1.0 / VAexponent);
    } else {
        volume = vMin;
        area = MIN_AREA;
    }
}

void GlacierRecord::updateOldAreaFromOldVolume() {
    const double vMin = VAscaling * std::pow(MIN_AREA, VAexponent);
    if (volume == 0.0) oldVolume = VAscaling * std::pow(std::max(oldArea, 0.0), VAexponent);
    if (oldVolume > vMin) {
        oldArea = std::pow(std::max(oldVolume, 0.0) / VAscaling, 1.0 / VAexponent);
    } else {
        oldVolume = vMin;
        oldArea = MIN_AREA;
    }
}

void GlacierRecord::computeCellsToChange() {
    remainder = 0.0;
    cellsToChange = (area - oldArea) * 1e6 / (cellSize * cellSize);
}

void ElevationBand::addCell(double* share, double* code) {
    shareRefs.push_back(share);
    codeRefs.push_back(code);
    blocked.push_back(0);
    cellCount += 1;
}

void ElevationBand::clear() {
    cellCount = 0;
    shareRefs.clear();
    codeRefs.clear();
    blocked.clear();
}

// Counting also blocks full cells (growth) or empty ones (shrinkage) for changeCellsInBand. A
// later count does not lift the marks, so refill the bands before x changes sign.
int ElevationBand::countChangeableCells(double x) {
    if (x == 0.0) return 0;
    int n = 0;
    for (size_t i = 0; i < shareRefs.size(); ++i) {
        const double s = *shareRefs[i];
        if ((x < 0.0 && s > 0.0) || (x > 0.0 && s < 1.0))
            ++n;
        else
            blocked[i] = 1;
    }
    return n;
}

double ElevationBand::changeCellsInBand(double f, bool& sweepsExhausted) {
    int n = 0;
    for (int b : blocked)
        if (!b) ++n;
    double total = n * f;
    double rest = total;
    // Each sweep shares the rest among the cells that took their full part before. With f 0.2 and
    // shares 0.9, 0.5 and 0.5, the first sweep places 0.5 of 0.6 and fills the first cell; the
    // second adds 0.05 to each of the others.
    for (int sweep = 1; sweep <= 5; ++sweep) {
        const double e = n < 1 ? 0.0 : total / n;
        rest = total;
        n = 0;
        for (size_t i = 0; i < shareRefs.size(); ++i) {
            if (blocked[i] || *codeRefs[i] < 0.0) continue;
            double& share = *shareRefs[i];
            const double s = share + e;
            if (s > 1.0) {
                rest -= 1.0 - share;
                share = 1.0;
            } else if (s < 0.0) {
                // When shrinking, rest is negative, so adding the share actually given up moves it
                // towards 0. The negative code set below makes later sweeps skip the cell.
                rest += share;
                share = 0.0;
                *codeRefs[i] = LEFT_GLACIER;
            } else {
                share = s;
                rest -= e;
                ++n;
            }
        }
        // Ends when all is placed or when this sweep placed nothing.
        if (std::fabs(rest) <= 1e-5 || std::fabs(total - rest) <= 1e-5) return rest;
        if (sweep == 5) sweepsExhausted = true;
        total = rest;
    }
    return rest;
}

void GlacierRecord::buildElevationBands() {
    bands.clear();
    if (numElevBands <= 0) return;
    const double h = (maxElevation - minElevation) / numElevBands;
    bands.resize(static_cast<size_t>(numElevBands));
    for (int b = 0; b < numElevBands; ++b) {
        ElevationBand& band = bands[static_cast<size_t>(b)];
        band.bandHeight = h;
        band.lowerElevation = minElevation + b * h;
        band.upperElevation = minElevation + (b + 1) * h;
    }
}

void GlacierRecord::clearBands() {
    for (ElevationBand& b : bands) b.clear();
    cellsInBands = 0;
}

bool GlacierRecord::addCellToBand(double* share, double* code, double x) {
    const size_t last = bands.size();
    for (size_t b = 0; b < last; ++b) {
        ElevationBand& band = bands[b];
        // Bands are half open, so the highest elevation needs the second test; cells outside the
        // range go to the end bands.
        if (band.contains(x) || (x >= maxElevation && b + 1 == last) || (x <= minElevation && b == 0)) {
            band.addCell(share, code);
            cellsInBands += 1;
            return true;
        }
    }
    return false;
}

int GlacierRecord::countAllChangeableCells(double x) {
    int n = 0;
    for (ElevationBand& b : bands) n += b.countChangeableCells(x);
    return n;
}

double GlacierRecord::computeChangeFraction(double x) {
    const int N = static_cast<int>(bands.size());
    double weights = 0.0;
    // Three bands with 2, 3 and 1 changeable cells and no extra weight give 3*2 + 2*3 + 1*1 = 13,
    // so x 1.3 yields 0.1. At least one cell must be changeable, or the divisor is 0.
    for (int i = 0; i < N; ++i) {
        const int c = bands[static_cast<size_t>(i)].countChangeableCells(x);
        weights += static_cast<double>(N - i) * c;
        if (i == 0) weights += static_cast<double>(N) * extraWeightFactorBand0 * c;
    }
    return x / weights;
}

// Calls with lastBand from N - 1 down to 0 give band b the N - b passes that computeChangeFraction
// assumes. The remainder restarts at each call, so the caller has to add up the returned values.
double GlacierRecord::changeCellsInBands(double f, int lastBand, bool& sweepsExhausted) {
    remainder = 0.0;
    for (int i = 0; i <= lastBand && i < static_cast<int>(bands.size()); ++i) {
        ElevationBand& band = bands[static_cast<size_t>(i)];
        remainder += band.changeCellsInBand(f, sweepsExhausted);
        if (i == 0)
            for (int k = 0; k < extraWeightFactorBand0; ++k) remainder += band.changeCellsInBand(f, sweepsExhausted);
    }
    return remainder;
}

double volumeChange(double d, double share, double cellSize) {
    // 850 mm of water on a fully glacierized 100 m cell is 1000 mm of ice, which gives 0.01.
    return d / ICE_DENSITY_RATIO * share * cellSize * cellSize * 1e-9;
}

}  // namespace glacier
