/*
 * Works out one step's snow, firn and ice melt for a cell without keeping state between calls. The
 * snow melt potential goes into meltGlacierSnow, which updates the caller's two storages and
 * returns the runoff; meltIceAndFirn then turns the melt energy left over into ice or firn melt.
 * It gives nothing while solid snow remains, so it has to follow the snow melt.
 */
#include "snow/GlacierMelt.h"

#include <algorithm>

namespace glaciermelt {

double snowShare(double T, double T0R, double transzone) {
    // With transzone 0 the two tests meet at T0R, so the division is not reached; T0R 0, transzone
    // 1 and T 0.5 give 0.25.
    if (T > T0R + transzone) return 0.0;
    if (T <= T0R - transzone) return 1.0;
    return (T0R + transzone - T) * 0.5 / transzone;
}

bool usesRadiation(int glacierMethod) { return glacierMethod == 2 || glacierMethod == 12 || glacierMethod == 13; }

double snowMeltPotential(int glacierMethod, double T, double T0, double n, double ddfSnow, double mf,
                         double radiation, double aSnow, double snowTotal) {
    if (!(T > T0) || !(snowTotal > 0.0)) return 0.0;
    if (usesRadiation(glacierMethod)) return (radiation * aSnow + mf / n) * (T - T0);
    return (T - T0) * ddfSnow / n;
}

double meltGlacierSnow(double& solid, double& liquid, double Mg, double CWH) {
    const double x = std::min(solid, Mg);
    liquid += x;
    solid -= x;
    // Solid 10, liquid 0.5, Mg 2 and CWH 0.1 leave solid 8, which holds 0.8 of the 2.5 liquid, so
    // 1.7 runs off.
    if (liquid > solid * CWH) {
        const double out = liquid - solid * CWH;
        liquid = solid * CWH;
        return out;
    }
    return 0.0;
}

IceFirnMelt meltIceAndFirn(const IceFirnInput& in) {
    IceFirnMelt m;
    if (!(in.T > in.T0) || in.glacierSnowSolid > 0.0) return m;
    const double dT = in.T - in.T0;
    const bool radiation = usesRadiation(in.glacierMethod);
    const double n = in.stepsPerDay;
    bool ice, firn;
    if (in.glacierMethod == 1 || in.glacierMethod == 2) {
        ice = in.glacierValue == 1.0;
        firn = in.glacierValue == 2.0;
    } else {
        firn = in.firnSum > 0.0;
        ice = !firn;
    }
    if (ice) {
        const double rate = radiation ? (in.radiation * in.aIce + in.mf / n) * dT : in.ddfIce * dT / n;
        m.ice = std::max(0.0, in.debris * in.debrisScaling * rate - in.snowMelt);
    }
    if (firn) {
        const double rate = radiation ? (in.radiation * in.aSnow + in.mf / n) * dT : in.ddfFirn * dT / n;
        m.firn = std::max(0.0, rate - in.snowMelt);
    }
    return m;
}

}  // namespace glaciermelt
