/*
 * Blends old outflow with mean inflow; hours equal to k keep about 37% of Q.
 */
#include "snow/LinearStorage.h"

#include <cmath>

namespace linearstorage {

double outflow(double Q, double meanMelt, double G, double k, double hours) {
    if (!(G > 0.0)) return 0.0;
    const double c = std::exp(-hours / k);
    return (1.0 - c) * meanMelt / G + c * Q;
}

}  // namespace linearstorage
