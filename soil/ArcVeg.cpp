// Season indices and core of the tundra vegetation; see ArcVeg.h for the
// equations and units.
#include "soil/ArcVeg.h"

#include <algorithm>
#include <cmath>

namespace arcveg {

// Adds the full months before `month` to the day; entry 0 of the table is not read and the 12
// bound keeps k inside it. With lengths 31 and 28, 1 March gives 1 + 31 + 28 = 60.
int dayOfYear(int month, int day, const int* monthLength) {
    int D = day;
    for (int k = 1; k < month && k <= 12; ++k) D += monthLength[k];
    return D;
}

// For example, hoursToIntEnd = 1, hour = 23, minute = 0 and a 60-minute step give m = 1380 and e =
// 1440, which closes the day.
StepTime stepTime(int hoursToIntEnd, int hour, int minute, double stepMinutes) {
    StepTime t;
    t.m = (hoursToIntEnd + hour) * 60.0 - 60.0 + minute;
    t.e = static_cast<int>(std::trunc(t.m + stepMinutes));
    return t;
}

// The end test is the exact complement of the start test, so a season that starts here cannot end
// in the same call. S > E wraps over the year's end: S = 300, E = 100 runs from day 300 through
// day 99.
SeasonStep advanceSeason(bool& running, int D, int S, int E) {
    SeasonStep step;
    if (!running) {
        const bool starts = S < E ? (S <= D && D < E) : (D >= S || D < E);
        if (starts) {
            running = true;
            // A run that begins in mid-season (S = 150, D = 170) starts accumulating but keeps the
            // indices it was given.
            step.resetIndices = D == S;
        }
    }
    if (!running) return step;
    // With S = E the season starts on every day and never ends.
    const bool ends = S < E ? (D >= E || D < S) : (E <= D && D < S);
    if (ends) {
        // Clearing the flag makes the core run once: later steps of the same day find no start and
        // return Idle.
        running = false;
        step.action = SeasonAction::RunCore;
    } else {
        step.action = SeasonAction::Accumulate;
    }
    return step;
}

void accumulateSeasonCell(const SeasonCell& c, int D, int waitingDays, const StepTime& t, double stepMinutes) {
    // Zero means "not found yet", so the first snow-free day stays even when snow returns later.
    if (c.snowStorage < 0.01 && *c.snowFreeDay == 0.0) *c.snowFreeDay = D;
    const double first = *c.snowFreeDay;
    if (!(first > 0.0)) return;
    const bool dayEnds = t.closesDay();
    // The means start seven days early so that the window is full when the waiting ends: first =
    // 140 and waitingDays = 10 give means from day 143, degree days from day 150. At m = 0 the old
    // mean has weight zero, which restarts it each day.
    if (waitingDays + first - 7.0 <= D) {
        if (dayEnds) {
            double* H = c.sevenDay;
            // The day that closes enters with its mean so far; the step's
            // own share follows in the running mean below.
            H[0] -= H[7] / 7.0;
            // Runs downwards so that each value is copied before it is overwritten; H[7] has
            // already left the mean.
            for (int k = 7; k >= 2; --k) H[k] = H[k - 1];
            H[1] = *c.dailyInundation;
            H[0] += H[1] / 7.0;
        }
        *c.dailyTemperature = (c.airTemperature * stepMinutes + t.m * *c.dailyTemperature) / t.e;
        *c.dailyInundation = (c.inundation * stepMinutes + t.m * *c.dailyInundation) / t.e;
    }
    if (waitingDays + first <= D && dayEnds) {
        *c.maxSevenDayInundation = std::max(*c.maxSevenDayInundation, c.sevenDay[0]);
        if (*c.dailyTemperature > 0.0) *c.degreeDays += *c.dailyTemperature;
    }
}

// A draw taken here shifts the seed draws of runCore by one place in the sequence.
int growingPeriods(double G, Random15& random) {
    if (!(G >= 250.0)) return 2;
    if (G < 450.0) return 3;
    if (G < 750.0) return random.draw() >= (G - 450.0) / 300.0 ? 4 : 3;
    if (G < 1000.0) return random.draw() >= (G - 750.0) * 0.004 ? 5 : 4;
    return 5;
}

double inundationScaling(double X, double inFactFull, double inFactSome, double inUDIceWdg, bool iceWedges) {
    if (X > 300.0) return inFactFull;
    // The negated test also sends NaN to 0.
    if (!(X >= 0.0)) return 0.0;
    const double x = X / 300.0;
    // X = 150 with inFactSome = 0.4 gives 0.5 + 0.2 = 0.7; with ice wedges and inUDIceWdg = 0.6 it
    // gives 0.3 + 0.2 = 0.5.
    return iceWedges ? (1.0 - x) * inUDIceWdg + x * inFactSome : (1.0 - x) + x * inFactSome;
}

int runCore(CoreCell& cell, const CoreSettings& s, Random15& random, double& thicknessChange) {
    const int P = cell.P;
    const LayerParameters* L = cell.layers;
    thicknessChange = 0.0;
    for (int i = 1; i <= P; ++i) cell.oldBiomass[i] = *cell.biomass[i];
    *cell.nMinTotal = 0.0;
    for (int p = 0; p <= 5; ++p) cell.nMin[p] = 0.0;
    for (int i = 0; i <= P; ++i) cell.scaling[i] = 0.0;

    const int periods = growingPeriods(cell.degreeDays, random);
    *cell.periods = periods;

    for (int i = 1; i <= P; ++i)
        if (L[i].valid)
            cell.scaling[i] = inundationScaling(cell.maxSevenDayInundation, L[i].inFactFull, L[i].inFactSome,
                                                L[i].inUDIceWdg, cell.iceWedges);

    // Mineralisation out of the soil pool.
    for (int p = 1; p <= periods; ++p) {
        // Biomass and soil nitrogen are still unchanged at this exit, but the period count,
        // scaling and part of nMin are already written.
        if (p > s.numPGPs) return p;
        cell.nMin[p] = std::max(0.0, s.nMinParam[p] * *cell.soilNitrogen);
        *cell.nMinTotal += cell.nMin[p];
    }
    *cell.soilNitrogen -= *cell.nMinTotal;

    // One draw per layer, whether the layer can take a seed or not, so the
    // sequence does not depend on the land-use types.
    for (int i = 1; i <= P; ++i) {
        const double r = random.draw();
        if (L[i].valid && r < L[i].seedMaxProb) *cell.biomass[i] += 0.1;
    }

    // Uptake per growing period; what a period leaves carries over.
    for (int p = 1; p <= periods; ++p) {
        if (p > 1) cell.nMin[p] += cell.nMin[p - 1];
        const double N = cell.nMin[p];
        double S = 0.0;
        for (int i = 1; i <= P; ++i) {
            // All demands are taken before any biomass grows in this period, so the result does
            // not depend on layer order.
            cell.demand[i] = L[i].valid ? cell.scaling[i] * *cell.biomass[i] * L[i].uptakeEfficiency[p] : 0.0;
            S += cell.demand[i];
        }
        for (int i = 1; i <= P; ++i) {
            if (!L[i].valid) continue;
            const double d = cell.demand[i];
            // With N = 2 and demands 3 and 1, S = 4 and the layers get 1.5 and 0.5. The zero test
            // avoids dividing by S = 0.
            const double u = S <= 0.0 ? 0.0 : (S <= N ? d : d / S * N);
            double& B = *cell.biomass[i];
            // retrans still holds the previous season's amount here, spread evenly over the
            // periods; it is replaced only after the uptake.
            B += (*cell.retrans[i] / periods + u) * L[i].BNratio;
            B = std::min(B, L[i].maxBio);
            cell.nMin[p] -= u;
        }
    }

    // Retranslocation for the next season.
    double retransSum = 0.0;
    for (int i = 1; i <= P; ++i) {
        if (!L[i].valid) continue;
        const double M = L[i].maxBio;
        const double B = *cell.biomass[i];
        // Zero at B = 0 and at B = M, largest at half of maxBio, which must not be zero.
        const double R = L[i].propN * L[i].foliarProp * L[i].retran * ((M - B) / M) * B;
        *cell.retrans[i] = R;
        retransSum += R;
    }
    *cell.soilNitrogen -= retransSum;

    // Senescence: the litter's nitrogen goes back to the pool.
    double litterN = 0.0;
    for (int i = 1; i <= P; ++i) {
        if (!L[i].valid) continue;
        double& B = *cell.biomass[i];
        const double l = B * L[i].senesce;
        B -= l;
        litterN += l / L[i].BNratio;
    }
    *cell.soilNitrogen += litterN;

    const int k = s.thicknessLayer;
    if (k >= 1 && k <= P)
        thicknessChange = (*cell.biomass[k] - cell.oldBiomass[k]) / s.soilDryDensity * 0.001;
    return 0;
}

bool changeTopThickness(double* h, int n, double delta) {
    double T = 0.0;
    for (int k = 1; k <= n; ++k) T += h[k - 1] - h[k];
    if (!(T > 0.0)) return false;
    if (delta == 0.0) return true;  // rebuilding the same heights could only add rounding
    // h[k - 1] is overwritten on the way up, so the old lower height is carried separately.
    // Heights 10, 9, 7 with delta = 0.3 become 10.3, 9.2, 7.
    double lowerOld = h[n];
    for (int k = n; k >= 1; --k) {
        const double upperOld = h[k - 1];
        const double t = upperOld - lowerOld;
        h[k - 1] = h[k] + t + t / T * delta;
        lowerOld = upperOld;
    }
    return true;
}

}  // namespace arcveg
