#include "soil/SoilSurfaceInput.h"

#include <algorithm>

namespace surfaceinput {

namespace {
// A store covers the potential transpiration of the layers with land use,
// in layer order, as far as it holds.
void coverTranspiration(double& store, const SurfaceInputCell& cell, double* potentialT, double* realT) {
    for (int l = 1; l <= cell.vegetationLayers; ++l) {
        if (cell.hasLanduse && !cell.hasLanduse[l]) continue;
        const double taken = std::min(store, std::max(potentialT[l], 0.0));
        if (!(taken > 0.0)) continue;
        realT[l] += taken;
        potentialT[l] -= taken;
        store -= taken;
    }
}
}  // namespace

SurfaceInputResult splitSurfaceInput(const SurfaceInputCell& cell, double c, double& pond, double* potentialT,
                                     double* realT) {
    double input = cell.input;
    double h = 0.0;
    if (cell.solidSnow >= 0.0 && !cell.layeredSnow && cell.solidSnow > 10.0 && input > 0.0) {
        h = input * cell.snowRunoffFraction;
        input -= h;
    }
    double silting = cell.siltingUp;
    if (!(cell.pondLimit > 0.0)) {
        if (cell.storeMode) {
            coverTranspiration(silting, cell, potentialT, realT);
            if (!cell.storeKept) {
                input += silting;
                silting = 0.0;
            }
        }
    } else {
        pond += h + silting;
        silting = 0.0;
        coverTranspiration(pond, cell, potentialT, realT);
        input += pond;
        pond = input;
        h = 0.0;
    }
    SurfaceInputResult r;
    r.inputRate = input / c;
    r.snowRunoffRate = h / c;
    r.siltingUp = silting;
    return r;
}

}  // namespace surfaceinput
