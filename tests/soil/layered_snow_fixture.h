// Sections of the layered snow pack for the soil fixture: "[heat_transfer]",
// "[LayeredSnowModel]" with its ten outputs and "[LayeredSnowProperties]"
// with snow types of equal layers, and the water of a cell's pack and soil.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "soil/Unsatzon.h"

// `shortest` is the shortest heat step (s).
inline std::string snowHeatSection(int method = 1, double shortest = 60) {
    std::ostringstream s;
    s << "[heat_transfer]\n1 switch\n" << method << " method\n0\n0\n";
    const double values[19] = {12, -0.007, 800, 1500, 0.58, 1e-10, 0.5562, 2.33, 4187, 1940,
                               2090, 334000, 1000, 1.22, 0.5, shortest, 1800, 1, 1};
    for (double v : values) s << v << " value\n";
    s << "temper.txt point file\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
    return s.str();
}

// The settings of "[LayeredSnowModel]" as a test sets them.
struct SnowModelSection {
    int on = 1;
    double offset = -1.5;
    double holding = 0.1;
    double seEffect = 1.0;  // frozen snow water does not move
    std::vector<std::string> names = {"swes.stack",   "swel.stack",  "tsnow.stack", "thsnow.stack", "hhsnow.stack",
                                      "hgsnow.stack", "qusnow.stack", "dzsnow.stack", "rhosnow.stack", "upper.asc"};
    std::string text() const {
        std::ostringstream s;
        s << "[LayeredSnowModel]\n" << on << " switch\n";
        s << "2 method\n0.55 max density\n7.5 item four\n" << offset << " fresh snow offset\n0 drainage density\n"
          << holding << " holding capacity\n" << seEffect << " se effectiveness\n1 se effectiveness soil\n";
        for (std::size_t i = 0; i < names.size(); ++i) s << names[i] << " file\n" << (i == 9 ? 0 : 0) << " code\n";
        return s.str();
    }
};

// One snow type of `layers` layers of `dz` m.
inline std::string snowType(int code, int layers, double dz = 0.1, const std::string& more = "") {
    std::ostringstream s;
    s << code << " snow { method = MultipleHorizons; layers = " << layers << "; thickness = " << dz
      << "; ksat = 1e-4; theta_sat = 0.95; theta_res = 0.02; alpha = 3.5; Par_n = 2.5; DryDensity = 250; "
      << "DryHeatCapacity = 2090; DryThermalConduct = 0.3; " << more << " }\n";
    return s.str();
}

inline std::string snowProperties(const std::vector<int>& layers) {
    std::string s = "[LayeredSnowProperties]\n" + std::to_string(layers.size()) + " snow types\n";
    for (std::size_t i = 0; i < layers.size(); ++i) s += snowType(static_cast<int>(i) + 1, layers[i]);
    return s;
}

// Solid plus liquid water of a cell's pack (mm).
inline double packWater(const unsatzonmodellklasse& m, int r, int c) {
    double w = 0.0;
    for (int l = 1; l <= m.snowLayerCount; ++l) w += m.snowSolid[r][c][l] + m.snowLiquid[r][c][l];
    return w;
}

// Water of a cell's soil column (mm).
inline double soilWater(const unsatzonmodellklasse& m, int r, int c) {
    double w = 0.0;
    for (int k = 1; k <= m.layerCount; ++k)
        w += m.theta[r][c][k] * (m.geodeticHeads[r][c][k - 1] - m.geodeticHeads[r][c][k]) * 1000.0;
    return w;
}
