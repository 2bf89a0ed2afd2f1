// Fixed axes of the per-layer soil look-up tables. The tables themselves and
// their look-ups are members of SoilTypeEntry (config/SoilTable.h); the
// look-ups run per cell, layer and sub-step in threaded loops, so they only
// read these small fixed tables: no allocation, no power function.
#pragma once

// Last index of the water-content/suction/conductivity tables.
constexpr int SOIL_STEP_COUNT = 30;

// Suction of steps 1..30 (element 0 unused).
constexpr double SOIL_SUCTION_STEPS[SOIL_STEP_COUNT + 1] = {
    0.0,   0.0,  0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
    0.07,  0.1,  0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
    3.45,  6.9,  20.0,   35.0,  50.0,  75.0,  100.0, 125.0, 150.0};

// Steps of the freezing tables below 0 degrees C, and their lowest temperature.
constexpr int SOIL_FREEZING_STEP_COUNT = 1000;
constexpr double SOIL_FREEZING_RANGE_LOW = -10.0;
