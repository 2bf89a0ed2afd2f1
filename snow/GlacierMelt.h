// Melt of snow, firn and ice on the glacierized part of a cell.
//
// Snow share of the precipitation (T in °C): F = 1 at or below T0R - tz,
// 0 above T0R + tz, (T0R + tz - T) / (2 tz) in between.
// Snow melt potential (mm per step, n = 1440/dt steps per day):
//   temperature index (glacier methods 1, 11)    M = (T - T0) DDFsnow / n
//   with radiation    (glacier methods 2, 12)    M = (I a_snow + MF / n)(T - T0)
// and 0 at or below T0 or without snow. The glacier's snow holds liquid
// water up to CWH times its solid part; the rest leaves as runoff.
// Ice and firn melt only once the glacier is free of solid snow and T > T0;
// the step's glacier snow melt Mg is taken off both potentials:
//   ice   K D DDFice (T - T0) / n - Mg      or K D (I a_ice + MF/n)(T - T0) - Mg
//   firn  DDFfirn (T - T0) / n - Mg         or (I a_snow + MF/n)(T - T0) - Mg
// with K the cell's debris factor and D the global debris scaling. Static
// methods (1, 2) melt ice where the glacier grid holds 1 and firn where it
// holds 2; dynamic methods (11, 12, 13) melt firn while the cell has firn
// and ice once it has none. Negative potentials melt nothing.
#pragma once

namespace glaciermelt {

double snowShare(double T, double T0R, double transzone);

// True for the glacier methods whose melt uses radiation (2, 12, 13).
bool usesRadiation(int glacierMethod);

// Snow melt potential of one part of a cell (mm per step).
double snowMeltPotential(int glacierMethod, double T, double T0, double stepsPerDay, double ddfSnow, double mf,
                         double radiation, double aSnow, double snowTotal);

// Applies the melt Mg to the glacier's snow; returns the water that leaves it.
double meltGlacierSnow(double& solid, double& liquid, double Mg, double CWH);

struct IceFirnInput {
    int glacierMethod = 1;
    double T = 0.0, T0 = 0.0, stepsPerDay = 1.0;
    double ddfIce = 0.0, ddfFirn = 0.0, mf = 0.0;
    double radiation = 0.0, aIce = 0.0, aSnow = 0.0;
    double debris = 1.0, debrisScaling = 1.0;
    double glacierValue = 0.0;  // static methods: 1 ice, 2 firn
    double firnSum = 0.0;       // dynamic methods
    double glacierSnowSolid = 0.0;
    double snowMelt = 0.0;      // Mg of the step
};
struct IceFirnMelt {
    double ice = 0.0;
    double firn = 0.0;
};
IceFirnMelt meltIceAndFirn(const IceFirnInput& in);

}  // namespace glaciermelt
