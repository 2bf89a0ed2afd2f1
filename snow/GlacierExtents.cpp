/*
 * Keeps a list of glaciers in step with the grids of glacier code, covered share and firn.
 * buildGlacierList must run first, as the other methods find their records through its index.
 * updateGlacierExtents then turns the change in mass balance into a new volume and area, and
 * spreads the difference in area over cells filed in elevation bands. The bands hold pointers into
 * the share and code grids, so changing a band changes the grids. redistributeGlacierMassBalance
 * hands the balance of lost ice to the cells that remain. Rows and columns count from 1.
 */
#include "snow/GlacierExtents.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace glacier {

namespace {

// up, right, down, left, then the diagonals up-right, down-right,
// down-left, up-left
const int DR[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// Entries 0 to 3 are the side neighbours, so a loop that stops at 4 leaves out the diagonals. Both
// arrays must keep the same order.
const int DC[8] = {0, 1, 0, -1, 1, 1, -1, -1};

bool inside(const GlacierGrids& g, int r, int c) { return r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols; }

// A negative value of only stands for all glaciers.
bool concerned(int only, double code) { return only < 0 || code == only; }

}  // namespace

GlacierRecord* GlacierList::find(double code) {
    // Written as a negation so that NaN is turned away along with negative codes before the
    // conversion to int.
    if (!(code >= 0.0)) return nullptr;
    const auto it = glacierIndex.find(static_cast<int>(code));
    return it == glacierIndex.end() ? nullptr : &glacierList[static_cast<size_t>(it->second)];
}

// Adds a record with the general settings and the subbasin of the cell that led to it. Use the
// returned reference only until the list grows again.
GlacierRecord& GlacierList::found(int code, int subbasin, const GlacierGrids& g) {
    GlacierRecord r;
    r.code = code;
    r.cellSize = g.cellSize;
    r.VAscaling = settings.VAscaling;
    r.VAexponent = settings.VAexponent;
    r.numElevBands = settings.numElevBands;
    r.extraWeightFactorBand0 = settings.extraWeightFactorBand0;
    r.subbasin = subbasin;
    // The size before push_back is the position the new record will get, so this line has to come
    // first.
    glacierIndex[code] = static_cast<int>(glacierList.size());
    glacierList.push_back(r);
    return glacierList.back();
}

void GlacierList::resetCount(GlacierRecord& r) {
    r.cellCount = 0;
    r.area = 0.0;
    // The range starts inverted, so that the first cell counted can set both ends.
    r.minElevation = 10000.0;
    r.maxElevation = -10000.0;
}

// Makes room for a cell that joins an existing glacier: its area is added to the old area and the
// volume follows from the scaling law. Without this the added area would look like a change to be
// made up from the mass balance. A glacier without volume is left alone.
void GlacierList::joinVolume(GlacierRecord& r, double share, const GlacierGrids& g) const {
    if (!(r.volume > 0.0)) return;
    // The factor turns square metres into square kilometres: half of a 100 m cell adds 0.005.
    r.oldArea += share * g.cellSize * g.cellSize * 1e-6;
    const double v = r.VAscaling * std::pow(std::max(r.oldArea, 0.0), r.VAexponent);
    // Only the difference is added, so that a balance already in the volume survives. With an old
    // volume of 2.0, a volume of 2.3 and v of 2.1, the volume becomes 2.4 and the old volume 2.1.
    r.volume += v - r.oldVolume;
    r.oldVolume = v;
}

// Rebuilds the list from the code grid. A glacier belongs to the subbasin of its first cell in row
// order; a cell elsewhere stops the work with a message and false, and the list is then only
// partly built.
bool GlacierList::buildGlacierList(const GlacierGrids& g, std::string& failure) {
    glacierList.clear();
    glacierIndex.clear();
    const double cellArea = g.cellSize * g.cellSize;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (!(g.code[r][c] > 0.0)) continue;
            const int code = static_cast<int>(g.code[r][c]);
            const int sub = static_cast<int>(g.subbasin[r][c]);
            GlacierRecord* rec = find(code);
            if (!rec) rec = &found(code, sub, g);
            if (sub != rec->subbasin) {
                std::ostringstream m;
                m << "FATAL: \n\n=======================================\n!!!! ERROR !!!! \n\nglacier " << code
                  << " is located in more than one subbasin:\nFirst cell was found in subbasin " << rec->subbasin
                  << ",\nwhereas the cell in row " << r << " and col " << c << " belongs to subbasin " << sub
                  << ".\nPlease make sure that each single glacier belongs to one specific subbasin only.";
                failure = m.str();
                return false;
            }
            rec->addCell(g.share[r][c], g.elevation[r][c], cellArea, g.firnSum[r][c] == 0.0);
        }
    // Volume, old volume and old area build on each other in this order. The bands come last
    // because they need the elevation range of all cells.
    for (GlacierRecord& rec : glacierList) {
        rec.initVolumeFromArea();
        rec.oldVolume = rec.volume;
        rec.updateOldAreaFromOldVolume();
        rec.buildElevationBands();
    }
    collectChangeableCells(g, -1);
    return true;
}

// Counts the cells of the known glaciers into their records and gives a glacier to cells that have
// none yet. The counts are added to, so the caller must reset them first. The limit to one glacier
// applies to known codes only; a cell with -1 or an unknown positive code is handled in any case.
void GlacierList::assignGlacierCodes(const GlacierGrids& g, int only, bool widenRange) {
    const double cellArea = g.cellSize * g.cellSize;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            double& code = g.code[r][c];
            // Codes below -1, and NaN, mark cells that take no part.
            if (!(code >= -1.0)) continue;
            GlacierRecord* rec = find(code);
            // Glaciers carry positive codes; 0 marks ground without a
            // glacier, as a code grid often holds around its glaciers.
            if (!rec && code == 0.0) continue;
            if (rec) {
                if (!concerned(only, code)) continue;
                // A known code without a share is a cell that has just become glacier. It starts
                // with the share set for new glaciers, and the volume grows with it.
                if (g.share[r][c] == g.nodata) {
                    g.codeOld[r][c] = code;
                    g.share[r][c] = settings.relSizeNewGlacier;
                    joinVolume(*rec, g.share[r][c], g);
                }
                rec->addCell(g.share[r][c], g.elevation[r][c], cellArea, widenRange);
                continue;
            }
            if (code == -1.0) {
                double taken = -1.0;
                // Sides are tried before diagonals, and only neighbours in the same subbasin
                // count, which keeps each glacier within one subbasin.
                for (int k = 0; k < 8 && taken < 0.0; ++k) {
                    const int rr = r + DR[k], cc = c + DC[k];
                    if (inside(g, rr, cc) && g.code[rr][cc] > 0.0 && g.subbasin[rr][cc] == g.subbasin[r][c])
                        taken = g.code[rr][cc];
                }
                if (taken < 0.0) {
                    // An empty list starts the codes at 1.
                    int largest = 0;
                    // The index is ordered by code, so its last key is the largest: with glaciers
                    // 3 and 7 the new one gets 8.
                    if (!glacierIndex.empty()) largest = glacierIndex.rbegin()->first;
                    taken = largest + 1;
                }
                // Goes straight into the grid, so cells visited later see it as a neighbour. A
                // connected patch of -1 cells can thus join one glacier instead of each cell
                // starting its own.
                code = taken;
            }
            g.codeOld[r][c] = code;
            g.share[r][c] = settings.relSizeNewGlacier;
            rec = find(code);
            if (!rec) {
                rec = &found(static_cast<int>(code), static_cast<int>(g.subbasin[r][c]), g);
            }
            joinVolume(*rec, g.share[r][c], g);
            rec->addCell(g.share[r][c], g.elevation[r][c], cellArea, g.firnSum[r][c] == 0.0);
        }
}

// Files the cells whose share may change: free of firn, and either partly covered or at the edge
// of the glacier. Old bands are cleared first, so that no cell is filed twice.
void GlacierList::collectChangeableCells(const GlacierGrids& g, int only) {
    for (GlacierRecord& rec : glacierList)
        if (concerned(only, rec.code)) rec.clearBands();
    auto edge = [&](int r, int c) {
        for (int k : {0, 3, 2, 1}) {  // up, left, down, right
            const int rr = r + DR[k], cc = c + DC[k];
            // The border of the grid is no edge; only a neighbour inside with another code makes
            // one.
            if (inside(g, rr, cc) && g.code[rr][cc] != g.code[r][c]) return true;
        }
        return false;
    };
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const double s = g.share[r][c];
            if (!(s > 0.0) || !(g.code[r][c] > 0.0) || !(g.firnSum[r][c] <= 0.0)) continue;
            if (!(s < 1.0) && !edge(r, c)) continue;
            GlacierRecord* rec = find(g.code[r][c]);
            if (rec && concerned(only, rec->code)) rec->addCellToBand(&g.share[r][c], &g.code[r][c], g.elevation[r][c]);
        }
    // A glacier with firn on all its candidate cells would have nothing to change. For such a
    // glacier the firn is ignored, and cells with a share of 0 are taken as well.
    for (GlacierRecord& rec : glacierList) {
        if (!concerned(only, rec.code) || rec.cellsInBands > 0) continue;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                if (g.code[r][c] != rec.code) continue;
                const double s = g.share[r][c];
                if ((s >= 0.0 && s < 1.0) || edge(r, c))
                    rec.addCellToBand(&g.share[r][c], &g.code[r][c], g.elevation[r][c]);
            }
    }
}

// Looks for uncovered cells beside fully covered ones of this glacier, in up to four passes from
// strict to loose, and stops after the first pass that files a cell. A filed cell has a share of 0
// and so cannot attract others; one call therefore adds a single ring.
void GlacierList::addGlacierCandidateCells(const GlacierGrids& g, int code) {
    GlacierRecord* rec = find(code);
    if (!rec) return;
    rec->clearBands();
    // The first of the four neighbours fully covered by this glacier in the
    // same subbasin, or none (-1 as direction).
    auto qualifying = [&](int r, int c) {
        for (int k = 0; k < 4; ++k) {
            const int rr = r + DR[k], cc = c + DC[k];
            if (inside(g, rr, cc) && g.subbasin[rr][cc] == g.subbasin[r][c] && g.share[rr][cc] == 1.0 &&
                g.code[rr][cc] == code)
                return k;
        }
        return -1;
    };
    auto bareNeighbour = [&](int r, int c) {
        for (int k = 0; k < 4; ++k) {
            const int rr = r + DR[k], cc = c + DC[k];
            if (inside(g, rr, cc) && g.subbasin[rr][cc] == g.subbasin[r][c] && g.share[rr][cc] == 1.0 &&
                g.code[rr][cc] == code && g.firnSum[rr][cc] < 0.0001)
                return true;
        }
        return false;
    };
    for (int pass = 1; pass <= 4; ++pass) {
        const bool anyShare = pass >= 3;  // share <= 0 instead of exactly 0
        const bool copyFirn = pass == 2 || pass == 4;
        int filed = 0;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                const double s = g.share[r][c];
                if (anyShare ? !(s <= 0.0) : s != 0.0) continue;
                if (!copyFirn) {
                    // The passes without firn take only cells with a negative code that touch a
                    // fully covered cell practically free of firn, so the new cell starts bare.
                    if (!(g.code[r][c] < 0.0) || !bareNeighbour(r, c)) continue;
                    g.firnSum[r][c] = 0.0;
                    for (int l = 0; l <= g.firnLevels; ++l) g.firn[l][r][c] = 0.0;
                } else {
                    const int k = qualifying(r, c);
                    if (k < 0) continue;
                    const double total = g.firnSum[r + DR[k]][c + DC[k]];
                    g.firnSum[r][c] = total;
                    // The neighbour's sum is spread evenly: 12 over 4 levels gives 3 each, and
                    // level 0 holds the 12.
                    for (int l = 1; l <= g.firnLevels; ++l) g.firn[l][r][c] = total / g.firnLevels;
                    g.firn[0][r][c] = total;
                }
                g.share[r][c] = 0.0;
                g.code[r][c] = code;
                rec->addCellToBand(&g.share[r][c], &g.code[r][c], g.elevation[r][c]);
                ++filed;
            }
        if (filed > 0) return;
    }
}

// Starts each glacier from its old volume, recounts its cells, adds the change in mass balance and
// derives the new area. The difference in area is then placed cell by cell until nothing is left
// or the rounds run out.
void GlacierList::updateGlacierExtents(const GlacierGrids& g) {
    messages.clear();
    errorLines.clear();
    for (GlacierRecord& rec : glacierList) {
        resetCount(rec);
        rec.volume = rec.oldVolume;
    }
    assignGlacierCodes(g, -1, true);
    for (GlacierRecord& rec : glacierList) rec.buildElevationBands();
    collectChangeableCells(g, -1);
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const double s = g.share[r][c];
            if (!(s >= 0.0) || !(g.code[r][c] >= 0.0)) continue;
            GlacierRecord* rec = find(g.code[r][c]);
            // Only the change since the old mass balance counts, weighted by the share of the cell
            // that is covered.
            if (rec) rec->volume += volumeChange(g.massBalance[r][c] - g.oldMassBalance[r][c], s, g.cellSize);
        }
    messages.push_back("DEBUG: Glacierbalance\n");
    for (size_t i = 0; i < glacierList.size(); ++i) {
        // The list can grow while glaciers grow; take the record afresh.
        glacierList[i].updateAreaFromVolume();
        glacierList[i].computeCellsToChange();
        {
            const GlacierRecord& rec = glacierList[i];
            std::ostringstream m;
            m << "DEBUG: Glacier:\t" << i << "\nOld Volume:\t" << rec.oldVolume << "\nNew Volume:\t" << rec.volume
              << "\nOld Area:\t" << rec.oldArea << "\nNew Area:\t" << rec.area << "\n";
            messages.push_back(m.str());
        }
        // Counted in cells and signed: positive is area to add, negative area to remove.
        double h = glacierList[i].cellsToChange;
        const int code = glacierList[i].code;
        // Placing the change may recount the cells before the change is
        // made; the area carried to the next year is the one the volume
        // gives, or the next year would place the same change again.
        const double target = glacierList[i].area;
        for (int j = 0; std::fabs(h) > 1e-5;) {
            GlacierRecord& rec = glacierList[i];
            // No changeable cells means h stays as it is, and the part below looks for new ones.
            const int n = rec.countAllChangeableCells(h);
            if (n > 0) {
                const double f = rec.computeChangeFraction(h);
                std::ostringstream m;
                m << "DEBUG: number of cells to add: \t" << h << "\nnumber of changeable cells: \t" << n
                  << "\nfraction of cells to add per iteration: \t" << f;
                messages.push_back(m.str());
                bool exhausted = false;
                double rest = 0.0;
                // Each band returns what it could not take, and the sum over all bands is tried
                // again in the next round.
                for (int l = 0; l < rec.numElevBands; ++l) rest += rec.changeCellsInBands(f, l, exhausted);
                if (exhausted)
                    errorLines.push_back(
                        "error: could not remove or add the required number of cells for the glacier");
                h = rest;
            }
            if (std::fabs(h) > 1e-5) {
                // The recount below adds to the record, so its counts must be empty.
                resetCount(glacierList[i]);
                if (h > 0.0) {
                    messages.push_back("DEBUG: growing the glacier...");
                    addGlacierCandidateCells(g, code);
                } else {
                    messages.push_back("DEBUG: shrinking the glacier...");
                }
                // Growing needs the candidates filed before this. Shrinking needs only the
                // recount, since cells that lost their ice expose new edge cells to
                // collectChangeableCells.
                assignGlacierCodes(g, code, true);
                glacierList[i].buildElevationBands();
                collectChangeableCells(g, code);
            }
            // Raised before the test, so the loop ends after the 31st round at the latest.
            if (++j > 30) {
                std::ostringstream m;
                m << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to "
                     "remove or add glacier areas for glacier"
                  << i << "\n-----------------------------\n";
                messages.push_back(m.str());
                break;
            }
        }
        messages.push_back("DEBUG: ---------------------------------\n\n");
        glacierList[i].area = target;
        // Area and volume of this step become the starting point of the next.
        glacierList[i].oldArea = glacierList[i].area;
        glacierList[i].oldVolume = glacierList[i].volume;
    }
}

// Ice that a glacier loses takes its mass balance with it, so that part is shared out over the ice
// still there. The loops must stay apart: all sums have to be complete before the first cell's
// balance is changed.
void GlacierList::redistributeGlacierMassBalance(const GlacierGrids& g, int only) {
    for (GlacierRecord& rec : glacierList)
        if (concerned(only, rec.code)) {
            rec.massBalanceSum = 0.0;
            rec.shareSum = 0.0;
        }
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const double old = g.codeOld[r][c];
            if (!(old >= 0.0)) continue;
            GlacierRecord* rec = find(old);
            if (!rec || !concerned(only, rec->code)) continue;
            // A cell that went to another glacier counts with its whole old share. Otherwise the
            // difference counts: from 0.8 to 0.5 loses 0.3, and a share that grew counts as
            // negative.
            const double lost = g.code[r][c] == old ? g.shareOld[r][c] - g.share[r][c] : g.shareOld[r][c];
            rec->massBalanceSum += lost * g.massBalance[r][c];
        }
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            GlacierRecord* rec = g.code[r][c] >= 0.0 ? find(g.code[r][c]) : nullptr;
            if (rec && concerned(only, rec->code)) rec->shareSum += g.share[r][c];
        }
    for (GlacierRecord& rec : glacierList)
        if (concerned(only, rec.code)) rec.meanMassBalance = rec.shareSum > 0.0 ? rec.massBalanceSum / rec.shareSum : 0.0;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            GlacierRecord* rec = g.code[r][c] >= 0.0 ? find(g.code[r][c]) : nullptr;
            if (rec && concerned(only, rec->code)) g.massBalance[r][c] += rec->meanMassBalance;
        }
}

}  // namespace glacier
