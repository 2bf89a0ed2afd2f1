// Start profile of a soil column in equilibrium with a groundwater table:
// the soil model's start kernels, for a column given by its boundaries.
#include "soil/SoilStartProfile.h"

#include <vector>

#include "soil/SoilStartKernels.h"

StartProfile deriveStartProfile(int N, const double* z, const double* thetaSat, double distance,
                                const std::function<double(int, double)>& thetaAt, double* theta) {
    std::vector<double> thickness(static_cast<size_t>(N) + 1, 0.0);
    for (int j = 1; j <= N; ++j) thickness[static_cast<size_t>(j)] = z[j - 1] - z[j];
    StartProfile p;
    p.layersAbove = soilstart::layersAboveTable(z, N, distance);
    // Beyond the column the table elevation itself is the reference.
    const double theta0 = theta[0];
    soilstart::equilibriumProfile(N, p.layersAbove, z, thickness.data(), thetaSat, z[0] + distance, thetaAt, theta);
    theta[0] = theta0;
    p.levelLayer = soilstart::groundwaterFromProfile(N, z, theta, thetaSat).level;
    return p;
}
