// Level/volume relation of a lake held as ponding on its grid cells.
//
//   V(L) = Σ a · (L − z_i)  over the cells with z_i < L   (m³)
//
// with a the cell area (m²) and z_i the cell's ground height (m a.s.l.).
// The table runs from Hmax (the common height of ground plus maximum
// ponding) down to Hmin (the lowest ground) in steps of 1 cm over the top
// 4 m, 2 cm over the next 10 m and 5 cm below; its last entry is Hmin with
// volume 0. Levels and volumes between entries are linear; beyond both
// ends the end segments are extended.
#pragma once

#include <vector>

struct LakeVolumeTable {
    std::vector<double> level;   // m a.s.l., falling
    std::vector<double> volume;  // m³, falling to 0
};

// The table for the cell heights z (m a.s.l.) of one lake.
LakeVolumeTable buildLakeVolumeTable(const std::vector<double>& z, double hmax, double hmin,
                                     double cellArea);
// Whether every level and volume falls strictly from one entry to the next
// (a flat or empty lake gives a table without a usable segment).
bool isUsableLakeTable(const LakeVolumeTable& t);
// Water level (m a.s.l.) of the volume V (m³), and its reverse.
double lakeVolumeToLevel(const LakeVolumeTable& t, double V);
double lakeLevelToVolume(const LakeVolumeTable& t, double W);
