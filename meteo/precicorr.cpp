#include "meteo/precicorr.h"

#include <cstdio>
#include <cstring>

#include "app/submodelStandIn.h"
#include "base/DiagStream.h"

// The correction itself is not built yet: the section is read as it will
// be, so a control file that passes now passes later; nothing is corrected.
precicorrclass::precicorrclass(int* errorCode, DiagStream* diagStream, std::vector<meteointerpol*>*,
                               char**, const char* controlName, int, int, GridTableEntry* table,
                               ColumnRange* ranges, const GridGeometry& grid,
                               LanduseTableEntry* landuse, MultilayerLanduseEntry* multilayer,
                               char writeAsciiFlag, char writeDoubleFlag, char writeNetcdfFlag,
                               char* inputDirectory, char* outputDirectory, int* cells,
                               HaloList* haloSend, HaloList* haloReceive, int hru, bool,
                               HruList* hrus)
    : modelobject(diagStream, controlName, 0, writeAsciiFlag, writeDoubleFlag, writeNetcdfFlag,
                  inputDirectory, outputDirectory, cells, haloSend, haloReceive, hru, hrus) {
    constructModule(errorCode, [&] {
        gridTable = table;
        columnRanges = ranges;
        geometry = grid;
        landuseTable = landuse;
        multilayerTable = multilayer;
        std::snprintf(moduleName, MODULE_NAME_SIZE, "%s", "precipitation_correction");
        controlFile = std::fopen(controlFileName, "rt");
        if (!controlFile) {
            *diag << "FATAL: error opening " << controlFileName << "[end-entry]";
            throw 28;
        }
        char line[TEXT_BUFFER];
        try {
            findSection("[precipitation_correction]", true);
            readValue(controlFile, "%d", &correctionSwitch, "do_it fuer ", line);
            readValue(controlFile, "%lf", &thresholdTemperature, "Grenztemperatur fuer ", line);
            readValue(controlFile, "%lf", &rainConstant, "Konstante Regen fuer ", line);
            readValue(controlFile, "%lf", &rainSlope, "Anstieg Regen fuer ", line);
            readValue(controlFile, "%lf", &snowConstant, "Konstante Schnee fuer ", line);
            readValue(controlFile, "%lf", &snowSlope, "Anstieg Schnee fuer ", line);
        } catch (...) {
            std::fclose(controlFile);
            controlFile = nullptr;
            throw;
        }
        std::fclose(controlFile);
        controlFile = nullptr;
        if (correctionSwitch != 0) {
            *diag << "WARNING: module " << moduleName
                  << " is not built into this program; it stays inactive" << "[end-entry]";
            correctionSwitch = 0;
        }
    });
}

void precicorrclass::prepareCorrection() {}
void precicorrclass::correctPrecipitation() {}
void precicorrclass::setMaxElevation(double elevation) { maxElevation = elevation; }
