// The soil model's tracers inside the cell solver: the surface element at
// the start of each water step (decay, the tracer the water input brings),
// then the transport through the column with the step's flows. The tracer
// storage stacks (levels 0..N, level 0 the surface) are updated in place at
// the cell being solved; each thread has its own work vectors.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config/tracer_ini_class.h"
#include "framework/ExchangeRecords.h"
#include "soil/Reinfiltration.h"
#include "soil/SoilColumn.h"
#include "soil/SoilTracerTransport.h"
#include "soil/Unsatzon.h"

struct unsatzonmodellklasse::TracerColumnWork {
    std::vector<double> C0, S, R, latEff, XEff, rivOutEff, qEff, W;
    // The cell's direct runoff of the sub-step (mm) and per tracer what it
    // carried (concentration times mm).
    double directWater = 0.0;
    std::vector<double> directLoad;
    TracerColumnWork(int N, int T)
        : C0(N + 2, 0.0), S(N + 2, 0.0), R(N + 2, 0.0), latEff(N + 2, 0.0), XEff(N + 2, 0.0),
          rivOutEff(N + 2, 0.0), qEff(N + 2, 0.0), W(N + 2, 0.0), directLoad(T + 1, 0.0) {}
};

void unsatzonmodellklasse::prepareTracerWork(int threads) {
    if (tracerCount <= 0 || !tracersSetUp) return;
    for (int t = static_cast<int>(tracerWork.size()); t < threads; ++t)
        tracerWork.push_back(new TracerColumnWork(layerCount, tracerCount));
    if (tracerLookUpsDone) return;
    tracerLookUpsDone = true;
    const int T = tracerCount;
    tracerInputConc.assign(T + 1, nullptr);
    tracerGroundwaterConc.assign(T + 1, nullptr);
    for (int t = 1; t <= T; ++t) {
        const std::string n = std::to_string(t);
        const std::string names[4] = {"concflux_tracer_" + n + "_interception_model",
                                      "concflux_tracer_" + n + "_snow_model", "concflux_tracer_" + n + "_irrigation",
                                      "concflux_tracer_" + n + "_input"};
        const int i = getGridIndexOf4(names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str());
        if (i > 0) tracerInputConc[t] = gridTable[i].data;
        if (groundwaterFlag) {
            const std::string gw = "concstor_tracer_" + n + "_layer_1_groundwater_flow";
            if (const int j = findGrid(gw.c_str(), false); j > 0) tracerGroundwaterConc[t] = gridTable[j].data;
        }
    }
    if (groundwaterFlag)
        if (const int j = findGrid("aquifer_thickness_1", false); j > 0) aquiferThickness1 = gridTable[j].data;
}

void unsatzonmodellklasse::handTracerStartToGroundwater() {
    if (!groundwaterFlag) return;
    for (int t = 1; t <= tracerCount; ++t) {
        const std::string gw = "concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow";
        const int j = findGrid(gw.c_str(), false);
        if (j <= 0) continue;
        double** target = gridTable[j].data;
        double** source = tracerConcentration[t];
        for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
            for (int c = 1; c <= geometry.ncols; ++c)
                if (zoneGrid[r][c] != geometry.nodata && isOwn(r, c)) target[r][c] = source[r][c];
    }
}

void unsatzonmodellklasse::releaseTracerWork() {
    for (TracerColumnWork* w : tracerWork) delete w;
    tracerWork.clear();
}

void unsatzonmodellklasse::tracersAtSurface(int r, int c, double inputMm, double deltaSeconds) {
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerInfo& info = tracerTable[t];
        double& surface = tracerStacks[t][r][c][0];
        if (info.radioactive == 1) surface *= tracertransport::decayFactorPerWaterStep(deltaSeconds, info.half_time);
        const double conc = tracerInputConc[t] ? tracerInputConc[t][r][c] : 0.0;
        if (info.evaporating)
            surface = conc;
        else
            surface += conc * inputMm;
    }
}

// The river water re-infiltrating at a river cell carries the tracers of
// its link's channel (values 1..9 of the record, set by the routing once per
// model step and only read while the cells are computed).
double unsatzonmodellklasse::riverConcentration(int r, int c, int tracer) const {
    if (surfaceWaterInteraction != 2 || !reinfiltrationRecords || tracer < 1 || tracer > 9 || !isRiverCell(r, c))
        return 0.0;
    const int k = reinfiltrationRecordOf(riverLinkCodes[r][c], zoneIndex, maxZoneCode);
    return k >= 0 ? reinfiltrationRecords[k].channelFlow[tracer] : 0.0;
}

namespace {

// Each layer's transfers go to the module's one-shot report of a caught
// floating-point signal.
class FaultReport final : public tracertransport::TransferObserver {
public:
    FaultReport(teilmodellklasse& module, int r, int c, int tracer) : module_(module), r_(r), c_(c), tracer_(tracer) {}
    void layer(int k, const double (&t)[5]) override {
        module_.reportFloatingPointError(r_, c_, k, tracer_, t[0], t[1], t[2], t[3], t[4]);
    }

private:
    teilmodellklasse& module_;
    int r_, c_, tracer_;
};

}  // namespace

void unsatzonmodellklasse::transportTracers(int r, int c, const SoilColumn& col, int level, double directMm,
                                            double pondMm, double interflowRate, double baseflowRate,
                                            double deltaSeconds) {
    TracerColumnWork& w = *tracerWork[omp_get_thread_num()];
    const int N = col.N;
    tracertransport::ColumnFlows f;
    f.L = N;
    f.g = level;
    f.q = col.flux;
    f.theta0 = col.thetaStart;
    f.theta = col.theta;
    f.thetaHigh = col.thetaSat;
    f.dz = col.thickness;
    f.z = col.geodetic;
    // Water rising from below enters the layers as a source of the step.
    for (int k = 0; k <= N; ++k) w.W[k] = col.upwardExcess[k] > 0.0 ? col.upwardExcess[k] : 0.0;
    f.W = w.W.data();
    f.X = col.baseflowOut;
    f.lat = col.interflowOut;
    f.rivIn = col.riverIn;
    f.rivOut = col.riverOut;
    // The pond's water stays at the surface as much as the runoff does: the
    // soil takes only the infiltrating part of the surface amount.
    directMm = std::max(directMm, 0.0);
    pondMm = std::max(pondMm, 0.0);
    f.E = (directMm + pondMm) / (1000.0 * deltaSeconds);
    f.F = interflowRate;
    double G = 0.0;
    for (int k = 1; k <= N; ++k) G += col.riverOut[k];
    f.G = G;
    f.baseflow = baseflowRate;
    f.t = deltaSeconds;
    f.aquiferThickness = aquiferThickness1 ? aquiferThickness1[r][c] : 0.0;
    tracertransport::OutflowShares s{w.S.data(), w.R.data(), w.latEff.data(), w.XEff.data(), w.rivOutEff.data(),
                                     w.qEff.data()};
    const int n = tracertransport::computeOutflowShares(f, s);
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerInfo& info = tracerTable[t];
        double** gwGrid = tracerGroundwaterConc.empty() ? nullptr : tracerGroundwaterConc[t];
        f.groundwaterModel = gwGrid != nullptr && aquiferThickness1 != nullptr;
        double cGw = f.groundwaterModel ? gwGrid[r][c] : 0.0;
        tracertransport::TracerProperties p;
        p.evaporating = info.evaporating != 0;
        p.radioactive = info.radioactive == 1;
        p.maxConc = info.max_conc;
        p.decayFactor = p.radioactive ? tracertransport::decayFactorPerWaterStep(deltaSeconds, info.half_time) : 1.0;
        tracertransport::TracerOutflow out;
        FaultReport report(*this, r, c, t);
        tracertransport::transportTracer(f, s, n, p, tracerStacks[t][r][c], w.C0.data(), riverConcentration(r, c, t),
                                         cGw, out, &report);
        // Once more after the groundwater zone is mixed, with the deepest
        // layer's transfers.
        reportFloatingPointError(r, c, N, t, out.last[0], out.last[1], out.last[2], out.last[3], out.last[4]);
        if (f.groundwaterModel) gwGrid[r][c] = cGw;
        if (tracerConcQI[t] && tracerConcQI[t][r]) tracerConcQI[t][r][c] = out.interflow;
        // The direct runoff takes its share of what stays at the surface,
        // the pond keeps the rest: an evaporating tracer leaves at the
        // surface's concentration, of another one the runoff's part of the
        // amount (without a pond the whole, which would pile up otherwise).
        if (directMm > 0.0) {
            double& surface = tracerStacks[t][r][c][0];
            if (info.evaporating) {
                w.directLoad[t] += surface * directMm;
            } else {
                const double leaving = pondMm > 0.0 ? surface * (directMm / (directMm + pondMm)) : surface;
                w.directLoad[t] += leaving;
                surface -= leaving;
            }
        }
    }
    w.directWater += directMm;
}

void unsatzonmodellklasse::startDirectRunoffTracers() {
    if (tracerCount <= 0 || !tracersSetUp) return;
    TracerColumnWork& w = *tracerWork[omp_get_thread_num()];
    w.directWater = 0.0;
    std::fill(w.directLoad.begin(), w.directLoad.end(), 0.0);
}

void unsatzonmodellklasse::finishDirectRunoffTracers(int r, int c) {
    if (tracerCount <= 0 || !tracersSetUp) return;
    const TracerColumnWork& w = *tracerWork[omp_get_thread_num()];
    for (int t = 1; t <= tracerCount; ++t) {
        if (!tracerConcQD[t] || !tracerConcQD[t][r]) continue;
        // An evaporating tracer hands on the flow-weighted mean concentration
        // of the sub-step, another one the amount, as its interflow grid does.
        if (tracerTable[t].evaporating)
            tracerConcQD[t][r][c] = w.directWater > 0.0 ? w.directLoad[t] / w.directWater : 0.0;
        else
            tracerConcQD[t][r][c] = w.directLoad[t];
    }
}
