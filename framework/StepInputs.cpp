/*
 * Keeps row copies of named input grids so that changes made during a step can be taken back. Two
 * snapshots per grid do the work: asRead is the state to put back, and changed is the state after
 * a module's change, against which later writes are recognised and merged into asRead. Both are
 * flat arrays in which held row k starts at k * width, with width = ncols + 1. The width is taken
 * from the owner again on each call, so ncols must stay the same between a copy and its use.
 */
#include "framework/StepInputs.h"

#include <algorithm>
#include <cstring>

// A name without data at this moment is dropped for good, so the grids must stand in the table
// before this call. The new entries hold no rows until keep(); a restore() before that writes
// nothing.
void StepInputCopies::track(modelobject* tableOwner, const std::vector<std::string>& names) {
    owner = tableOwner;
    copies.clear();
    for (const std::string& name : names) {
        Copy c;
        c.name = name;
        if (owner && dataOf(c)) copies.push_back(c);
    }
}

// Looked up on every call: a grid is found by its name wherever the table
// holds it now.
double** StepInputCopies::dataOf(const Copy& c) const {
    if (!owner || !owner->gridTable) return nullptr;
    const int index = owner->findGrid(c.name.c_str(), false);
    return index > 0 ? owner->gridTable[index].data : nullptr;
}

void StepInputCopies::heldRows(const Copy& c, std::vector<int>& rows) const {
    rows.clear();
    double** p = dataOf(c);
    if (!p) return;
    // Rows count from 1, and a null row pointer marks a row this table does not hold.
    for (int r = 1; r <= owner->geometry.nrows; ++r)
        if (p[r]) rows.push_back(r);
}

void StepInputCopies::keepOne(Copy& c, std::size_t width) const {
    heldRows(c, c.rows);
    double** p = dataOf(c);
    // With ncols = 3 the width is 4, so the second held row fills elements 4 to 7.
    c.asRead.resize(c.rows.size() * width);
    for (std::size_t k = 0; k < c.rows.size(); ++k)
        std::copy(p[c.rows[k]], p[c.rows[k]] + width, c.asRead.begin() + static_cast<std::ptrdiff_t>(k * width));
    c.changed.clear();
}

void StepInputCopies::keep() {
    const std::size_t width = static_cast<std::size_t>(owner ? owner->geometry.ncols : 0) + 1;
    for (Copy& c : copies) keepOne(c, width);
}

// Relies on the rows found by keep(). A second call for the same grid replaces the first snapshot,
// so anything written between the two calls counts as the module's change.
void StepInputCopies::changedInPlace(const std::string& name) {
    const std::size_t width = static_cast<std::size_t>(owner ? owner->geometry.ncols : 0) + 1;
    for (Copy& c : copies) {
        if (c.name != name) continue;
        double** p = dataOf(c);
        if (!p) return;
        c.changed.resize(c.rows.size() * width);
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            // A row the grid no longer holds keeps its copy as read.
            const double* from = p[c.rows[k]] ? p[c.rows[k]] : &c.asRead[k * width];
            std::copy(from, from + width, c.changed.begin() + static_cast<std::ptrdiff_t>(k * width));
        }
    }
}

void StepInputCopies::keepRewritten() {
    const std::size_t width = static_cast<std::size_t>(owner ? owner->geometry.ncols : 0) + 1;
    std::vector<int> rows;
    for (Copy& c : copies) {
        if (c.changed.empty()) {
            // Nothing changed the grid since keep(): the grid is the step's
            // input as the late writers left it.
            keepOne(c, width);
            continue;
        }
        double** p = dataOf(c);
        heldRows(c, rows);
        // With other rows held than before, the snapshots no longer line up with the grid, so it
        // is copied whole as it stands now.
        if (!p || rows != c.rows) {
            keepOne(c, width);
            continue;
        }
        // Read as 2.0 and changed to 2.2, a cell still at 2.2 keeps 2.0 as its input; if a late
        // writer made it 5.0, 5.0 becomes the input. A late writer that stores exactly 2.2 is not
        // noticed.
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            const double* now = p[c.rows[k]];
            const double* changed = &c.changed[k * width];
            double* asRead = &c.asRead[k * width];
            // Compared bit for bit: a NaN a module left stays unchanged.
            for (std::size_t j = 0; j < width; ++j)
                if (std::memcmp(&now[j], &changed[j], sizeof(double)) != 0) asRead[j] = now[j];
        }
        c.changed.clear();
    }
}

void StepInputCopies::restore() {
    const std::size_t width = static_cast<std::size_t>(owner ? owner->geometry.ncols : 0) + 1;
    for (const Copy& c : copies) {
        double** p = dataOf(c);
        if (!p) continue;
        // A row the grid no longer holds (or newly holds) is left as it is.
        for (std::size_t k = 0; k < c.rows.size(); ++k)
            if (double* row = p[c.rows[k]])
                std::copy(c.asRead.begin() + static_cast<std::ptrdiff_t>(k * width),
                          c.asRead.begin() + static_cast<std::ptrdiff_t>((k + 1) * width), row);
    }
}

void StepInputCopies::holdForOutputs(const std::string& name) {
    const std::size_t width = static_cast<std::size_t>(owner ? owner->geometry.ncols : 0) + 1;
    held.name = name;
    // The lookup goes by held.name, so the name is set first and cleared again when the grid is
    // not found. There is one slot: a new call replaces what was held.
    if (!dataOf(held)) {
        held.name.clear();
        return;
    }
    keepOne(held, width);
}

void StepInputCopies::showHeld() {
    if (held.name.empty()) return;
    const std::size_t width = static_cast<std::size_t>(owner ? owner->geometry.ncols : 0) + 1;
    if (double** p = dataOf(held))
        for (std::size_t k = 0; k < held.rows.size(); ++k)
            if (double* row = p[held.rows[k]])
                std::copy(held.asRead.begin() + static_cast<std::ptrdiff_t>(k * width),
                          held.asRead.begin() + static_cast<std::ptrdiff_t>((k + 1) * width), row);
    // Clearing the name ends the hold, so a second call cannot write old values over the grid.
    held.name.clear();
}
