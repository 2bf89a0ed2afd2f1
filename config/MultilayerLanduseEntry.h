// One multilayer land use: the stack of vegetation layers of a cell, each an
// ordinary land use, with optional start values of the vegetation coupling.
#pragma once

#include <string>
#include <vector>

class DiagStream;

struct MultilayerLanduseEntry {
    // Counted lists keep their length in element 0 and the values in
    // elements 1..length; an empty vector is a list that was not given.
    std::string name;
    int code = 0;
    std::vector<int> layerCodes;
    std::vector<double> ArcVeg_Initial_Fractions;
    std::vector<double> ArcVeg_Initial_Biomass;
    std::vector<double> ArcVeg_Initial_Retrans;
    int layerCount = 1;
    int arcVegFractionCount = 0;
    int arcVegBiomassCount = 0;
    int arcVegRetransCount = 0;
    std::vector<int> layerCodesAsRead;  // layer codes as read; never rewritten
    int codeAsRead = 0;
    double k_extinct = 0.3;
    double LAI_scale = 10.0;

    MultilayerLanduseEntry() = default;
    explicit MultilayerLanduseEntry(int entryCode) : code(entryCode), codeAsRead(entryCode) {}

    // Fills the entry from the whole text of one entry (code, name and the
    // key = value; items). Throws 112 when the text has no "Landuse_Layers",
    // 110 when the values cannot be taken from it.
    void parse(DiagStream* diag, const std::string& text);

    // The numbers of key's value (between the "=" after the key and the next
    // ";"), split at "," and ";"; pieces that do not begin with a number are
    // skipped. list becomes a counted list, count its length.
    void readIntList(const std::string& text, const char* key, std::vector<int>& list, int& count);
    void readDoubleList(const std::string& text, const char* key, std::vector<double>& list,
                        int& count);

    int getCode() const { return code; }
    int getLayerCount() const { return layerCount; }
    int getArcVegFractionCount() const { return arcVegFractionCount; }
    int getArcVegBiomassCount() const { return arcVegBiomassCount; }
    int getArcVegRetransCount() const { return arcVegRetransCount; }
    // -9999 outside 1..layerCount. The start-up check replaces the codes
    // through layerCodes and layerCodesAsRead (config/CodeReplacement.h).
    int getLayerCode(int layer) const;
    // Counted lists (element 0 the count); null when the list was not given.
    double* getArcVegFractions() { return countedOrNull(ArcVeg_Initial_Fractions); }
    double* getArcVegBiomass() { return countedOrNull(ArcVeg_Initial_Biomass); }
    double* getArcVegRetrans() { return countedOrNull(ArcVeg_Initial_Retrans); }

private:
    static double* countedOrNull(std::vector<double>& list) {
        return list.empty() ? nullptr : list.data();
    }
};
