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

// The soil's share of what layer 1 has left of its demand, when standing
// water has paid part of that demand.
double evaporationLeft(const SurfaceInputCell& cell, double layerOneBefore, const double* potentialT) {
    const double demand = cell.evaporationDemand;
    if (!cell.evaporationInLayerOne || cell.vegetationLayers < 1) return demand;
    if (!(potentialT[1] < layerOneBefore)) return demand;
    const double cover = std::min(1.0, std::max(0.0, cell.coverageLayerOne));
    return std::min(demand, (1.0 - cover) * std::max(potentialT[1], 0.0));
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
    const double layerOneBefore = cell.vegetationLayers >= 1 ? potentialT[1] : 0.0;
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
    r.evaporationDemand = evaporationLeft(cell, layerOneBefore, potentialT);
    return r;
}

}  // namespace surfaceinput
