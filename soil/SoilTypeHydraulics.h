// The column look-ups of one cell backed by the soil table: soil layers use
// the cell's soil type with the layer's thetaRes/thetaSat mapping, snow
// layers (k < 1) row k+S of the snow-layer table without the mapping.
#pragma once

#include "config/SoilTable.h"
#include "soil/SoilColumn.h"

// Picks a table by the sign of the layer index: k >= 1 goes to the soil entry, k < 1 to the snow
// entry. The thermal class makes the same split for a whole column, snow part first, then soil.
// Both classes keep only a reference and a pointer to the entries, so the entries must outlive
// them.
class SoilTypeHydraulics final : public ColumnHydraulics {
public:
    SoilTypeHydraulics(const SoilTypeEntry& soil, const SoilTypeEntry* snow = nullptr, int snowLayers = 0)
        : soil_(soil), snow_(snow), snowLayers_(snowLayers) {}

    // With snowLayers_ = 3, layers -2..0 read snow rows 1..3. The caller's low and high are
    // dropped for snow, and snow_ is used without a null check, so k < 1 requires a snow entry.
    double suction(int k, double theta, double low, double high) const override {
        return k < 1 ? snow_->suctionFromTheta(k + snowLayers_, theta, -1.0, -1.0)
                     : soil_.suctionFromTheta(k, theta, low, high);
    }
    // The same look-up guided by the segment of a content near this one
    // (see SoilTypeEntry::suctionFromTheta).
    double suction(int k, double theta, double low, double high, int& segment) const {
        // limitLayerFlux keeps one segment for each layer of a pair, starting at 0, and hands it
        // from trial to trial.
        return k < 1 ? snow_->suctionFromTheta(k + snowLayers_, theta, -1.0, -1.0, segment)
                     : soil_.suctionFromTheta(k, theta, low, high, segment);
    }
    double relativeConductivity(int k, double theta, double weight, double low, double high) const override {
        return k < 1 ? snow_->relativeConductivity(k + snowLayers_, theta, weight, -1.0, -1.0)
                     : soil_.relativeConductivity(k, theta, weight, low, high);
    }
    double thetaFromSuction(int k, double psi, double low, double high) const override {
        return k < 1 ? snow_->thetaFromSuction(k + snowLayers_, psi, -1.0, -1.0)
                     : soil_.thetaFromSuction(k, psi, low, high);
    }
    double saturatedConductivity(int k) const override {
        return k < 1 ? snow_->ksat[k + snowLayers_] : soil_.ksat[k];
    }
    // One ratio per table, whatever the layer; at the snow-soil boundary (k = 0) computeFluxes
    // takes the larger of the two.
    double maxRatio(int k) const override { return k < 1 ? snow_->maxratio : soil_.maxratio; }

private:
    const SoilTypeEntry& soil_;
    const SoilTypeEntry* snow_;
    int snowLayers_;
};

class SoilTypeThermal : public ColumnThermal {
public:
    SoilTypeThermal(const SoilTypeEntry& soil, const SoilTypeEntry* snow = nullptr, int snowLayers = 0)
        : soil_(soil), snow_(snow), snowLayers_(snowLayers) {}

    void unfrozenFraction(SoilColumn& c, int a) const override {
        // Snow is handled only with an entry present and a < 0; its content limits come from the
        // snow table, the soil's from the column.
        if (snow_ != nullptr && a < 0)
            snow_->computeUnfrozenFraction(-snowLayers_, c.unfrozen, c.unfrozenSlope, c.temperature, c.theta,
                                           snow_->getThetaResArray(), snow_->getThetaSatArray());
        soil_.computeUnfrozenFraction(0, c.unfrozen, c.unfrozenSlope, c.temperature, c.theta, c.thetaRes,
                                      c.thetaSat);
    }
    // Takes the unfrozen and unfrozenSlope arrays that unfrozenFraction works on, so that method
    // has to run first for the current temperatures.
    void heatCapacity(SoilColumn& c, int a, double rhoWater, double cWater, double cIce0,
                      double cIce20) const override {
        if (snow_ != nullptr && a < 0)
            snow_->computeHeatParameters(-snowLayers_, c.temperature, c.heatCapacity, c.unfrozen, c.unfrozenSlope,
                                         c.theta, rhoWater, cWater, cIce0, cIce20);
        soil_.computeHeatParameters(0, c.temperature, c.heatCapacity, c.unfrozen, c.unfrozenSlope, c.theta, rhoWater,
                                    cWater, cIce0, cIce20);
    }

private:
    const SoilTypeEntry& soil_;
    const SoilTypeEntry* snow_;
    int snowLayers_;
};
