// The soil model's small catchment with the vegetation coupling on: heat
// transfer, a land-use table of one type with its vegetation parameters,
// one multilayer entry with one vegetation layer, the vegetation grids of
// that layer, no ice wedges, and per cell a temperature and a snow
// storage. Soil type 1 (4 layers of 0.5 m under a surface at 1000 m) is an
// ArcVeg type, soil type 2 is not. Hourly steps walk the season.
#pragma once

#include <string>
#include <vector>

#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "soil_fixture.h"

struct ArcVegSettings {
    int S = 150, E = 160, W = 0;
    int periodCount = 5;      // AVNumPGPs
    double nMin = 0.01;       // per growing period
    int thicknessLayers = 2;  // AVLayerCnt
    double dryDensity = 500.0;
};

inline std::string arcVegHeatSection() {
    return "[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
           "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\n"
           "se.stack\n0\n";
}

inline std::string arcVegSection(const ArcVegSettings& s) {
    std::string t = "[ArcVegIntegration]\n1 switch\n" + std::to_string(s.S) + "\n" + std::to_string(s.E) + "\n" +
                    std::to_string(s.W) + "\n1 " + std::to_string(s.periodCount) + "\n";
    for (int p = 1; p <= s.periodCount; ++p) t += std::to_string(s.nMin) + " ";
    t += "\n1\n1\n" + std::to_string(s.thicknessLayers) + "\n" + std::to_string(s.dryDensity) + "\n";
    for (int i = 0; i < 12; ++i) t += "av" + std::to_string(i) + ".asc\n0\n";
    return t;
}

struct ArcVegRun {
    SoilRun run;
    std::vector<LanduseTableEntry> landuse;
    std::vector<MultilayerLanduseEntry> multilayer;
    TestGrid* snow = nullptr;

    // `missing` names a vegetation grid left out.
    explicit ArcVegRun(double seedProbability = 0.0, const std::string& missing = "") {
        landuse.emplace_back(1);
        landuse.emplace_back(1);
        LanduseTableEntry& e = landuse[1];
        e.ArcVegInFactFull = e.ArcVegInFactSome = e.ArcVegInUDIceWdg = 1.0;
        e.ArcVegBNratio = 10.0;
        e.ArcVegSenesce = 0.1;
        e.ArcVegRetran = 0.5;
        e.ArcVegFoliarProp = 0.5;
        e.ArcVegPropN = 0.4;
        e.ArcVegMaxBio = 1000.0;
        e.ArcVegSeedMaxProb[1] = seedProbability;
        for (int p = 1; p <= 5; ++p) e.ArcVegUptakeEfficiency[p] = 0.05;
        multilayer.resize(2);
        multilayer[0].code = 1;
        multilayer[1].arcVegFractionCount = multilayer[1].arcVegBiomassCount = multilayer[1].arcVegRetransCount = 1;
        run.landuseTable = landuse.data();
        run.multilayerTable = multilayer.data();
        for (const char* name : {"ArcVeg_Fraction_1", "ArcVeg_Biomass_1", "ArcVeg_Retrans_1"})
            if (missing != name) run.grid(name, 0.5);
        run.grid("IceWedgeUpperDepth", NODATA);
        run.grid("IceWedgeLowerDepth", NODATA);
        snow = &run.grid("snow_storage_total", 0.0);
        run.soilTable.assign(3, SoilTypeEntry());
        run.soilTable[0].code = 2;
        for (int s = 1; s <= 2; ++s)
            run.soilTable[s].parse(&run.diag,
                                   (std::to_string(s) +
                                    " loam { method = MultipleHorizons; layers = 4; thickness = 0.5; ksat = 1e-6; "
                                    "theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; " +
                                    (s == 1 ? "isArcVegType = 1; " : "") + "}")
                                       .c_str(),
                                   "MultipleHorizons");
    }

    int construct(const ArcVegSettings& s) {
        SoilSection section;
        const int code = run.construct(section.text() + arcVegHeatSection() + arcVegSection(s));
        if (code == 0) run.model->hoursToIntEnd = 1.0;
        return code;
    }

    // The air temperature and soil type grids the fixture's catchment holds.
    double** airTemperature() { return run.data("temperature"); }
    double** soilTypeGrid() { return run.data("soil_types"); }

    // Hourly steps from day `first` hour 0 to day `last` hour `lastHour`
    // (days of 2001).
    void walk(int first, int last, int lastHour = 23) {
        unsatzonmodellklasse& m = *run.model;
        for (int D = first; D <= last; ++D) {
            int month = 1, day = D;
            while (day > m.monthLength[month]) day -= m.monthLength[month++];
            for (int hour = 0; hour <= (D == last ? lastHour : 23); ++hour) m.runArcVegCore(0, hour, day, month, 2001);
        }
    }
};
