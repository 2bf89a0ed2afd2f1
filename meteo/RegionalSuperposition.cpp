/*
 * Reads a control file section that holds a count and that many brace blocks, builds one
 * cSuperposition per block and passes the run's calls on to them in list order. The constructor
 * does the reading and then closes the control file. With flowControl 0 nothing is read, and the
 * step and output calls return without touching an entity. The object owns its entities until
 * releaseAll.
 */
#include "meteo/RegionalSuperposition.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"

namespace {

bool readLine(FILE* file, std::string& line) { return readWholeLine(file, line, TrailingCR::Drop); }

}  // namespace

RegionalSuperposition::RegionalSuperposition(const SubmodelContext& context,
                                             StatisticRegistryEntry* registry, int capacity,
                                             int regions, int maxRegionCode, RegionRecord* regionRecords,
                                             int* regionIndexTable)
    : teilmodellklasse(context, "RegionalSuperposition", true) {
    // These fields must be set before readEntities runs, because cSuperposition copies the region
    // data from here in its own constructor and its setUp uses the registry.
    statisticRegistry = registry;
    registryCapacity = capacity;
    regionCount = regions;
    largestRegionCode = maxRegionCode;
    this->maxRegionCode = maxRegionCode;
    regionTable = regionRecords;
    regionIndex = regionIndexTable;
    regionPositions = regionIndexTable;
    if (flowControl == 0) return;
    readSectionOrClose([&] { readEntities(); },
                       [&] {
                           // An entity whose constructor threw is not in the list and has already
                           // released itself; this loop frees the ones built before it.
                           for (cSuperposition* e : entities) {
                               e->release();
                               delete e;
                           }
                           entities.clear();
                       });
    FILE* f = controlFile;
    // Cleared before fclose so that no later step closes the handle again; a stream is gone even
    // when fclose reports an error.
    controlFile = nullptr;
    if (f && std::fclose(f) != 0) {
        fatalError(diag, (std::string("FATAL: error closing ") + controlFileName).c_str(), ErrorCode::FileClose);
    }
}

void RegionalSuperposition::readEntities() {
    std::string line;
    readLine(controlFile, line);
    if (line.size() < 16 || line.find("NumberOfEntities") == std::string::npos) {
        const std::string text =
            std::string("FATAL: could not read \"NumberOfEntities\" keyword in section [") + moduleName + "]\n\n";
        fatalError(diag, text.c_str(), ErrorCode::Superposition);
    }
    const size_t equals = line.find('=');
    entityCount = 0;
    if (equals != std::string::npos) {
        const size_t end = line.find(';');
        // "NumberOfEntities = 3;" gives " 3" and so 3. A row without "=" leaves the count at 0,
        // and the section then has no entities.
        entityCount = std::atoi(line.substr(equals + 1, end == std::string::npos ? std::string::npos
                                                                                 : end - equals - 1)
                                    .c_str());
    }
    for (int k = 1; k <= entityCount; ++k) {
        std::string block;
        while (block.find('}') == std::string::npos) {
            if (!readLine(controlFile, line)) {
                const std::string text = "FATAL: end of the control file inside entity " + std::to_string(k) +
                                         " of section [" + moduleName + "]; every entity ends with \"}\"";
                fatalError(diag, text.c_str(), ErrorCode::Superposition);
            }
            // Rows are joined until one contains "}". The rest of that row stays in this block, so
            // the next entity has to begin on a new row.
            block += line;
            block += '\n';
        }
        entities.push_back(new cSuperposition(this, block));
    }
}

void RegionalSuperposition::writeOutputs() {
    if (!flowControl) return;
    for (cSuperposition* e : entities) e->writeOutputs();
}

void RegionalSuperposition::flushOutputs() {
    if (!flowControl) return;
    for (cSuperposition* e : entities) e->flushOutputs();
}

void RegionalSuperposition::runTimeStep(int minute, int hour, int day, int month, int year) {
    currentDate = ModelDate{minute, hour, day, month, year};
    if (!flowControl) return;
    for (cSuperposition* e : entities) e->superpose(minute, hour, day, month, year);
}

void RegionalSuperposition::releaseAll() {
    if (flowControl) {
        for (cSuperposition* e : entities) e->release();
        for (cSuperposition* e : entities) delete e;
        entities.clear();
    }
    // The base part goes last, because the entities release their grids through this owner.
    teilmodellklasse::releaseAll();
}
