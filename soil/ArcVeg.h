// Yearly tundra vegetation of one soil column: the daily indices gathered
// during the season and the core that runs once at its end.
//
// Season indices (per cell, per step of length dt minutes; m = minutes of
// the day before the step, e = m + dt, e = 1440 closes the day):
//   first snow-free day: snow storage < 0.01 mm
//   daily means   Tday = (T dt + m Tday) / e,  Iday = (I dt + m Iday) / e
//   7-day mean    H0 = H0 - H7/7 + H1/7 after the shift H7..H2 := H6..H1,
//                 H1 := Iday (at day close)
//   degree days   GDD += Tday when Tday > 0 (at day close, after the
//                 waiting period W from the first snow-free day)
// Core (per cell; B biomass per vegetation layer, N nitrogen, g/m2 as the
// land-use table gives them):
//   growing periods p from GDD: 2 below 250, 3 below 450, 4 or 5 above with
//     random draws in 450..750 and 750..1000, 5 from 1000
//   mineralised N_p = max(0, AVNMinParam[zone][p] SON),  SON -= sum N_p
//   uptake per period: demand d_i = s_i B_i eff_p, supply N_p (with the rest
//     of p - 1), u_i = d_i or d_i N / sum d; B_i += (R_i / p_count + u_i) BN,
//     B_i <= Bmax
//   retranslocation R_i = propN foliar retran (Bmax - B_i) / Bmax B_i
//   senescence l_i = senesce B_i, SON += sum l_i / BN
//   thickness change of the top n layers (m): delta = dB / rho_dry * 0.001,
//     shared in proportion to the layer thicknesses, bottom of layer n fixed.
// The draws come from an own 15-bit generator seeded with 1 at every core
// run, so results do not depend on the platform's library.
#pragma once

#include <cstdint>

#include "base/types.h"

namespace arcveg {

// next = next * 1103515245 + 12345 (mod 2^32); value = (next / 65536) mod
// 32768: the sample generator of the C standard, integers 0..32767.
class Random15 {
public:
    explicit Random15(std::uint32_t seed = 1) : state(seed) {}
    int nextValue() {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state / 65536u) % 32768u);
    }
    // r = value / 32767, in 0..1.
    double draw() { return nextValue() / 32767.0; }

private:
    std::uint32_t state;
};

// Day of the year from the month-length table (1..12, no leap days).
int dayOfYear(int month, int day, const int* monthLength);

// Minutes of the day before the step (m) and at its end (e) from the
// step's stamp; hoursToIntEnd is the integer part of the hours to the end
// of the interval.
struct StepTime {
    double m = 0.0;
    int e = 0;
    bool closesDay() const { return e == 1440; }
};
StepTime stepTime(int hoursToIntEnd, int hour, int minute, double stepMinutes);

// Season state for day D with start S and end E.
enum class SeasonAction { Idle, Accumulate, RunCore };
struct SeasonStep {
    SeasonAction action = SeasonAction::Idle;
    bool resetIndices = false;  // the season starts on its first day
};
// `running` is the season flag; it is updated.
SeasonStep advanceSeason(bool& running, int D, int S, int E);

// The indices of one cell gathered in the season.
struct SeasonCell {
    double snowStorage = 0.0;  // mm
    double airTemperature = 0.0;
    double inundation = 0.0;
    double* snowFreeDay = nullptr;
    double* dailyTemperature = nullptr;
    double* dailyInundation = nullptr;
    double* degreeDays = nullptr;
    double* maxSevenDayInundation = nullptr;
    double* sevenDay = nullptr;  // levels 0..7
};
void accumulateSeasonCell(const SeasonCell& cell, int D, int waitingDays, const StepTime& t, double stepMinutes);

// Growing periods from the degree days; draws only in the two random bands.
int growingPeriods(double degreeDays, Random15& random);

// Inundation scaling of a layer from the largest 7-day mean X.
double inundationScaling(double X, double inFactFull, double inFactSome, double inUDIceWdg, bool iceWedges);

// Land-use parameters of one vegetation layer at the cell.
struct LayerParameters {
    bool valid = false;  // false: the layer takes no part (no land-use type)
    double inFactFull = 1.0, inFactSome = 1.0, inUDIceWdg = 1.0;
    double BNratio = 1.0, senesce = 1.0, retran = 1.0, foliarProp = 1.0, propN = 1.0, maxBio = 1.0;
    double seedMaxProb = 0.0;      // for the actual climate zone
    double uptakeEfficiency[6] = {0, 0, 0, 0, 0, 0};  // by growing period 1..5
};

// Settings of "[ArcVegIntegration]" the core needs.
struct CoreSettings {
    int numPGPs = 0;
    const double* nMinParam = nullptr;  // of the actual climate zone, periods 1..numPGPs
    int thicknessLayer = 0;             // vegetation layer whose biomass change moves the surface
    int layerCount = 0;                 // top soil layers that change thickness
    double soilDryDensity = 1.0;
};

// One cell's state the core works on; arrays indexed from 1 (levels from 0).
struct CoreCell {
    int P = 0;                      // vegetation layers
    const LayerParameters* layers = nullptr;  // 1..P
    double** biomass = nullptr;     // 1..P: the cells of the layers' biomass grids
    double** retrans = nullptr;     // 1..P: the cells of the layers' retranslocation grids
    double* oldBiomass = nullptr;   // 1..P, work
    double* demand = nullptr;       // 1..P, work
    double* scaling = nullptr;      // "AVINSCAL" levels 0..P
    double* nMin = nullptr;         // "AVNMIN" levels 0..5
    double* nMinTotal = nullptr;
    double* soilNitrogen = nullptr;
    double* periods = nullptr;      // "AVPGP"
    double degreeDays = 0.0;
    double maxSevenDayInundation = 0.0;
    bool iceWedges = false;
};

// Runs steps 1 to 9 of the core on the cell. Returns 0, or the growing
// period that exceeds the configured count (nothing more is done then).
// `thicknessChange` receives delta (m) of the surface.
int runCore(CoreCell& cell, const CoreSettings& s, Random15& random, double& thicknessChange);

// Moves the top n layers of a column by delta: h[0] the surface, h[k] the
// bottom of layer k; the bottom of layer n stays. Returns false (nothing
// changed) when the n layers have no thickness; with delta = 0 the heights
// stay as they are.
bool changeTopThickness(double* h, int n, double delta);

}  // namespace arcveg
