// Firn of a dynamic glacier cell as a stack of levels (water equivalent,
// mm); level 0 holds the sum of levels 1..n.
//
// Initial firn of a glacier cell at elevation h (m) with the subbasin's
// firn base b (m) and factor d: every level holds max(0, (h - b) d).
//
// A firn melt f (mm) is taken from level 1 downward; a nodata level counts
// as empty. A level that cannot supply the rest is emptied and the rest
// passes to the next level. What the whole stack cannot supply is the
// deficit: that part melts from the ice below instead, so the firn melt
// of the step is f - deficit and the ice melt grows by the deficit (the
// water is counted once).
#pragma once

namespace firnstack {

double initialLevel(double elevation, double firnBase, double deltaPer100m);

// Sets levels 1..count to the initial level and level 0 to their sum.
void fillInitial(double* levels, int count, double elevation, double firnBase, double deltaPer100m);

struct FirnMelt {
    double fromFirn = 0.0;  // what the stack gave
    double deficit = 0.0;   // what it could not give
};

// levels[0..count]; level 0 is set to the new sum of levels 1..count.
FirnMelt takeMelt(double* levels, int count, double nodata, double melt);

}  // namespace firnstack
