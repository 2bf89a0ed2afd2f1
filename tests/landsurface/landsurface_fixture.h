// A small run for the evapotranspiration and interception modules: the 3 x 2
// grid of support/submodel_fixture.h (zones 3 and 7, one cell without data)
// with the named input grids the two modules look up, each a constant that
// a test may change cell by cell, an optional multilayer land-use table,
// and the two sections written from a few settings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/MultilayerLanduseEntry.h"
#include "support/submodel_fixture.h"

namespace ls {

struct LandsurfaceRun : SubmodelRun {
    std::deque<TestGrid> grids;
    std::map<std::string, double**> byName;
    std::vector<MultilayerLanduseEntry> multilayer;

    double** add(const std::string& name, double value) {
        grids.emplace_back(3, 2, value);
        double** g = grids.back().data();
        int i = 1;
        while (table[i].name && table[i].name[0]) ++i;
        registrar.registerGrid(i, name.c_str(), g, nullptr, 1, name.c_str(), 0, 1, 3);
        byName[name] = g;
        return g;
    }
    // Renames the grid rather than releasing it: lookups stop at the first
    // free entry of the table.
    void remove(const std::string& name) {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table[i].name && name == table[i].name) std::strcpy(table[i].name, "removed");
        byName.erase(name);
    }
    double** grid(const std::string& name) { return byName.at(name); }

    // The vegetation grids of `layers` layers and the step's meteorology.
    void addInputs(int layers) {
        add("[elevation_model]", 200.0);
        add("temperature", 15.0);
        add("temperature_night", 15.0);
        add("wind_speed", 2.0);
        add("air_humidity", 0.7);
        add("global_radiation", 3000.0);
        add("albedo", 0.2);
        add("SurfaceEvaporationResistance", 150.0);
        add("precipitation", 10.0);
        for (int l = 1; l <= layers; ++l) {
            const std::string n = std::to_string(l);
            add("landuse" + n, 1.0);
            add("leaf_area_index" + n, 4.0);
            add("root_depth" + n, 1.0);
            add("vegetation_coverage_degree" + n, 0.5);
            add("SurfaceCanopyResistance" + n, 60.0);
            add("SurfaceIntercepResistance" + n, 10.0);
            add("RoughnessLength" + n, 0.5);
        }
        if (layers > 1) {
            add("landuse", 1.0);
            multilayer.assign(2, MultilayerLanduseEntry());
            multilayer[0].code = 1;
            multilayer[1].layerCount = layers;
        }
    }
    // The grids the evapotranspiration module hands to interception.
    void addPotentials(int layers, double transpiration, double interception) {
        for (int k = 0; k <= layers; ++k) {
            add("pot_transpiration" + std::to_string(k), transpiration);
            add("potential_InterceptionEvap" + std::to_string(k), interception);
            add("real_transpiration" + std::to_string(k), 0.0);
        }
    }
    SubmodelContext landsurfaceContext() {
        SubmodelContext c = context();
        if (!multilayer.empty()) c.multilayerTable = multilayer.data();
        return c;
    }
    static bool ownCell(int r, int c) { return !(r == 2 && c == 2); }  // the cell without data
};

// "[evapotranspiration]" with every value; `edit` may replace lines.
struct EtpSection {
    int flowControl = 1, interval = 1440, method = 1;
    std::string hamon = "1 1 1 1 1 1 1 1 1 1 1 1";
    std::string haude = "0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25";
    std::string radiation = "0.23 0.52 0.25 0.0   c0..c3";
    std::string sunshine = "0.072 -0.808 1.749 -0.239  CS0..CS3";
    std::string turbidity = "0.88 0.0  a b";
    std::string height = "1500     H";
    std::string amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0  amplitudes";
    std::string fractions = "0.6 0.1  day fraction, variability";
    std::string tail = "cloud.stat 0\n";
    std::string extra;  // appended after the section
    std::string text() const {
        std::ostringstream s;
        s << "[evapotranspiration]\n" << flowControl << " switch\n" << interval << " interval\n" << method
          << " method\n" << hamon << "\n" << haude << "\n1.0 fk\n"
          << "etp.asc x\n0 x\netp.stat 0\netr.asc x\n0 x\netr.stat 0\nep.asc x\n0 x\nep.stat 0\n"
          << "er.asc x\n0 x\ner.stat 0\nes.asc x\n0 x\nes.stat 0\neip.asc x\n0 x\neip.stat 0\nrg.stat 0\n"
          << radiation << "\n" << sunshine << "\n" << turbidity << "\n" << height << "\n" << amplitudes << "\n"
          << fractions << "\n" << tail << extra;
        return s.str();
    }
};

struct InterceptionSection {
    int flowControl = 1, interval = 1440, method = 1;
    double thickness = 0.2;
    std::string extra;
    std::string text() const {
        std::ostringstream s;
        s << "[interception_model]\n" << flowControl << " switch\n" << interval << " interval\n" << method
          << " method\ntf.asc x\n0 x\ntf.stat 0\nei.asc x\n0 x\nei.stat 0\nsi.asc x\n0 x\nsi.stat 0\n"
          << thickness << " thickness\n0 readgrid\n";
        if (method >= 21) {
            for (int i = 0; i < 10; ++i) s << "scn" << i << ".asc x\n0 x\nscn" << i << ".stat 0\n";
            s << "0.1 minimum LAI\n0.01 minimum z0\n1.0 LAI scaling\n";
        }
        if (method >= 31)
            for (int i = 0; i < 4; ++i) s << "ceb" << i << ".asc x\n0 x\nceb" << i << ".stat 0\n";
        s << extra;
        return s.str();
    }
};

}  // namespace ls
