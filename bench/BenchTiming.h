// Best and summed time of a benchmark's repetitions: the best is the figure
// to compare (least disturbed by the machine's other work), the sum gives
// the mean.
#pragma once

#include <algorithm>

struct Timing {
    double best = 1e30, total = 0;
    void add(double t) {
        best = std::min(best, t);
        total += t;
    }
};
