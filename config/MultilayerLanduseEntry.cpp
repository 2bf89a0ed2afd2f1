/*
 * Turns the text of one multilayer land-use entry into layer codes, optional start-value lists and
 * two scalars. parse checks the required key first, then reads code and name from the head of the
 * text and looks up the rest by key, so the items may stand in any order. The two list readers
 * share the splitting into pieces and build a local list before they replace the member. Whatever
 * cannot be read travels as an exception to the one catch in parse, which reports it with the
 * whole text.
 */
#include "config/MultilayerLanduseEntry.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "config/MessageText.h"

namespace {

// Raised inside parse when a value cannot be taken from the text; parse
// turns it into the entry's "could not be read" message.
struct UnreadableValue : std::runtime_error {
    UnreadableValue() : std::runtime_error("unreadable value") {}
};

// The value of key: from the first "=" after the key's first occurrence
// (even past a ";") up to the next ";"; empty without key or "=".
std::string valueTextOf(const std::string& text, const char* key) {
    const std::size_t k = text.find(key);
    std::string value;
    if (k != std::string::npos) valueAfterEquals(text.substr(k), value);
    return value;
}

std::vector<std::string> valuePieces(const std::string& text, const char* key) {
    std::vector<std::string> pieces;
    splitString(valueTextOf(text, key), ",;", pieces);
    return pieces;
}

}  // namespace

void MultilayerLanduseEntry::readIntList(const std::string& text, const char* key,
                                         std::vector<int>& list, int& count) {
    std::vector<int> values;
    for (const std::string& piece : valuePieces(text, key)) {
        const char* s = skipWhiteSpace(piece.c_str());
        if (!beginsWithNumber(s)) continue;
        char* end = nullptr;
        // strtol sets errno only on failure, so an old ERANGE would otherwise be taken for this
        // piece's.
        errno = 0;
        long v = std::strtol(s, &end, 10);
        if (end == s) continue;  // a piece like ".5" holds no integer
        // Where long is wider than int, a value can pass strtol and still not fit, hence both
        // tests.
        if (errno == ERANGE || v < INT_MIN || v > INT_MAX) throw UnreadableValue();
        values.push_back(static_cast<int>(v));
    }
    // Reached only when no piece has thrown, so a failure leaves list and count as they were. "3,
    // 5, 7" gives count 3 and the list {3, 3, 5, 7}.
    count = static_cast<int>(values.size());
    list.assign(1, count);
    list.insert(list.end(), values.begin(), values.end());
}

void MultilayerLanduseEntry::readDoubleList(const std::string& text, const char* key,
                                            std::vector<double>& list, int& count) {
    std::vector<double> values;
    for (const std::string& piece : valuePieces(text, key)) {
        const char* s = skipWhiteSpace(piece.c_str());
        if (!beginsWithNumber(s)) continue;
        values.push_back(std::strtod(s, nullptr));
    }
    count = static_cast<int>(values.size());
    list.assign(1, static_cast<double>(count));
    list.insert(list.end(), values.begin(), values.end());
}

void MultilayerLanduseEntry::parse(DiagStream* diag, const std::string& text) {
    // This check stands before the try block so that a missing key keeps its own error code
    // instead of ending as an unreadable entry.
    if (text.find("Landuse_Layers") == std::string::npos) {
        fatalError(diag,
                   messageText("FATAL: multiple landuse table: parameter Landuse_Layers not found ", text).c_str(),
                   ErrorCode::MultilayerLayers);
    }
    try {
        std::istringstream head(text);
        int readCode = 0;
        std::string readName;
        if (!(head >> readCode >> readName)) throw UnreadableValue();
        if (readName.size() > 199) throw UnreadableValue();
        // Set only once both head values are read; if they are not, the message below shows the
        // code the entry had before.
        code = readCode;
        name = readName;
        codeAsRead = code;

        readIntList(text, "Landuse_Layers", layerCodes, layerCount);
        // A list without a single code leaves the layers undefined for every
        // later use of the table.
        if (layerCount < 1) throw UnreadableValue();
        layerCodesAsRead = layerCodes;

        struct ArcVegList {
            const char* key;
            std::vector<double>* list;
            int* count;
        } lists[] = {
            {"ArcVeg_Initial_Fractions", &ArcVeg_Initial_Fractions, &arcVegFractionCount},
            {"ArcVeg_Initial_Biomass", &ArcVeg_Initial_Biomass, &arcVegBiomassCount},
            {"ArcVeg_Initial_Retrans", &ArcVeg_Initial_Retrans, &arcVegRetransCount},
        };
        for (ArcVegList& l : lists) {
            if (text.find(l.key) != std::string::npos) {
                readDoubleList(text, l.key, *l.list, *l.count);
            } else {
                // An empty list makes the getters return null. A key that is present without
                // numbers gives {0} instead, a non-null list of length 0.
                l.list->clear();
                *l.count = 0;
            }
        }

        struct Scalar {
            const char* key;
            double* value;
            double fallback;
        } scalars[] = {{"k_extinct", &k_extinct, 0.3}, {"LAI_scale", &LAI_scale, 10.0}};
        for (Scalar& s : scalars) {
            if (text.find(s.key) == std::string::npos) {
                *s.value = s.fallback;
                continue;
            }
            // A key that is present without a number gives 0.0; the fallback is only for a missing
            // key.
            std::string value = valueTextOf(text, s.key);
            const char* v = skipWhiteSpace(value.c_str());
            *s.value = beginsWithNumber(v) ? std::strtod(v, nullptr) : 0.0;
        }
    } catch (const std::exception&) {
        fatalError(
            diag,
            messageText("FATAL: multilayer_landuse_table code ", code, ": some parameters could not be read\n", text)
                .c_str(),
            ErrorCode::MultilayerEntry);
    }
}

int MultilayerLanduseEntry::getLayerCode(int layer) const {
    // The size test covers an entry not yet parsed: its layerCount is 1 by default while
    // layerCodes is still empty.
    if (layer < 1 || layer > layerCount || layer >= static_cast<int>(layerCodes.size()))
        return -9999;
    return layerCodes[layer];
}
