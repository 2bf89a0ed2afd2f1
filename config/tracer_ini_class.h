// The list of substances (tracers) carried with the water, read once per run
// from [substance_transport].
#pragma once

#include <string>

#include "base/modelobject.h"

constexpr int MAX_TRACERS = 9;

struct TracerInfo {
    std::string name;  // exactly three characters: lower case, padded with '_'
    int radioactive = 0;
    int evaporating = 0;
    double min_conc = 0.0;
    double max_conc = 0.0;
    double half_time = 0.0;  // days; -9999 for tracers that are not radioactive
    double gwini = 0.0;
    double soilini = 0.0;
    double decayFactor = 0.0;  // written by the sub-models
    std::string path;          // at most 299 characters each
    std::string statext;
    std::string gridext;
    int statcode = 0;
    int gridcode = 0;
};

class tracer_ini_class : public modelobject {
public:
    // On success error is 0 and count and table receive the tracer count and
    // the table (records 1..count; null when the count is 0 or less). On
    // failure error holds the code and count and table are left as they were.
    tracer_ini_class(int& error, DiagStream* diag, const char* controlFile, int& count,
                     TracerInfo*& table, char writeAscii, char writeDouble, char writeNetcdf,
                     char* inputDir, char* outputDir, int* cellsPerInstance, HaloList* haloSendList,
                     HaloList* haloReceiveList, int hruMode, HruList* hruRecords);

    void releaseAll() override;

    int tracerCount = 0;
    TracerInfo* tracerTable = nullptr;

private:
    void readTracers();
    void readTracer(int k, const std::string& line);
};
