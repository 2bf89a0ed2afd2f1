// Lake cells between the instances.
#pragma once

#include <vector>

class modelobject;

// The lake cells every instance owns, counted with the selection of the
// cell exchanges (a mask value above nodata inside the row's column range,
// owned by the instance), so that every message carries the cells its
// receiver expects; every instance receives every instance's count.
std::vector<int> countLakeCellsPerInstance(modelobject& mo, double** mask);
