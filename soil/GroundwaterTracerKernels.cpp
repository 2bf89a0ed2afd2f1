/*
 * Computes a cell's stored water and mixes it with the exchanged volumes, whose running sums of
 * mass and water give the new concentration.
 */
#include "soil/GroundwaterTracerKernels.h"

#include <algorithm>

namespace gwtk {

double mixConcentration(double storedVolume, double storedConcentration, const TracerExchange* exchanges,
                        int count, double& total) {
    double mass = storedVolume * storedConcentration;
    total = storedVolume;
    for (int i = 0; i < count; ++i) {
        // Skipping empty exchanges keeps an infinite or NaN concentration without water from
        // making the mass NaN.
        if (exchanges[i].volume == 0.0) continue;
        mass += exchanges[i].volume * exchanges[i].concentration;
        total += exchanges[i].volume;
    }
    return total > 0.0 ? mass / total : 0.0;
}

double storedVolume(double startHead, double top, double thickness, double storage, double area) {
    const double saturated = startHead >= top ? thickness : startHead - top + thickness;
    return area * storage * std::max(saturated, 0.0);
}

}  // namespace gwtk
