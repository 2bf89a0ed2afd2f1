// Start profile of a soil column in equilibrium with a groundwater table.
#include "soil/SoilStartProfile.h"

StartProfile deriveStartProfile(int N, const double* z, const double* thetaSat, double distance,
                                const std::function<double(int, double)>& thetaAt, double* theta) {
    StartProfile p;
    const double d = -distance;
    int k = 0;
    while (k < N && z[0] - z[k + 1] < d) ++k;
    p.layersAbove = k;
    // Beyond the column the table elevation is the reference.
    const double reference = k < N ? 0.5 * (z[k] + z[k + 1]) : z[0] + distance;
    for (int j = 1; j <= N; ++j) {
        theta[j] = j <= k ? thetaAt(j, 0.5 * (z[j - 1] + z[j]) - reference) : thetaSat[j];
    }
    int state = 0;
    for (int j = N - 1; j >= 1; --j) {
        if (theta[j] > 0.9995 * thetaSat[j] && state != 2) {
            p.levelLayer = j;
            state = 1;
        } else if (state == 1) {
            state = 2;
        } else if (state == 0 && thetaSat[j] != theta[N]) {
            state = 2;
        }
    }
    if (p.levelLayer == 0) p.levelLayer = N;
    return p;
}
