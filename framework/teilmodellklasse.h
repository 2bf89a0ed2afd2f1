// Base of every sub-model: reads the module's section header (flow control
// and time interval), keeps the run's shared settings, prints the progress
// line of each step and offers solar geometry, tracer set-up and zone
// ranking to the modules.
#pragma once

#include <atomic>

#include "base/modelobject.h"
#include "base/types.h"

class DiagStream;
class zonalstatistic;
struct StatisticRegistryEntry;
struct TracerInfo;

// The run's time steps, read once at start-up by the driver: the model step
// is the soil model's interval, the routing interval that of the section
// "[routing_model]" in whole minutes. Zero until the driver has read them,
// which it does before it builds the routing.
struct ModelClock {
    int stepMinutes = 0;
    int routingInterval = 0;
};

// Everything the driver hands to every sub-model constructor. The driver
// fills it once from the configuration; each module adds its own section
// name and whether that section must exist.
struct SubmodelContext {
    DiagStream* diag = nullptr;
    double latitude = 0.0;           // degrees
    double longitude = 0.0;          // degrees
    double referenceMeridian = 0.0;  // degrees, meridian of the time zone
    const char* controlFileName = nullptr;
    int reportInterval = 1;        // output control value: first value of [output_interval], hours
    double minToIntEnd = 0.0;      // shift from the data hour to the step end, minutes
    int outputListCount = 0;
    int* outputList = nullptr;     // 1-based zone codes; element 0 receives the count
    GridTableEntry* gridTable = nullptr;
    int* zoneIndex = nullptr;      // zone code -> position in zoneTable; null: module stays inactive
    ZoneRecord* zoneTable = nullptr;
    ColumnRange* columnRanges = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
    GridGeometry geometry;         // columns, rows, own rows, corner, cellsize, nodata
    ModelDate endDate;
    double localTimeShift = 0.0;   // hours from data time to local time
    LanduseTableEntry* landuseTable = nullptr;
    SoilTypeEntry* soilTable = nullptr;
    MultilayerLanduseEntry* multilayerTable = nullptr;
    char writeAscii = 0;
    char writeDouble = 0;
    char writeNetcdf = 0;
    char* initialStateDir = nullptr;
    char* outputDir = nullptr;
    int* cellsPerInstance = nullptr;
    HaloList* haloSendList = nullptr;
    HaloList* haloReceiveList = nullptr;
    int spinUpSwitch = 0;
    bool routingOnly = false;
    HruList* hruRecords = nullptr;
    int subStepCount = 1;
    ModelClock clock;
};

// Per tracer and module: its zone records and statistic, and the two grids
// through which modules hand concentrations to each other.
struct TracerRecord {
    ZoneRecord* zoneRecords = nullptr;  // zoneCount + 1
    zonalstatistic* statistic = nullptr;
    char* statisticFileName = nullptr;  // TEXT_BUFFER
    char* gridFileName = nullptr;       // TEXT_BUFFER
    int storageGridIndex = 0;
    int fluxGridIndex = 0;
    double** storageGrid = nullptr;  // rows 1..nrows
    double** fluxGrid = nullptr;
};

constexpr int PROGRESS_TEXT_SIZE = 208;  // 207 characters and the terminator

class teilmodellklasse : public modelobject {
public:
    // Reads "[sectionName]": flow control parameter (0: inactive) and time
    // interval in minutes. An active module's control file stays open at
    // the line after the interval for the derived constructor, which must
    // close it. Throws 28 (open), 17 (section or value missing), 63
    // (interval shorter than the data-hour shift), 11 (close).
    teilmodellklasse(const SubmodelContext& context, const char* sectionName, bool sectionRequired);

    virtual int isActive();
    virtual int getTimeInterval();
    virtual int getSubStepCount();
    virtual void setSubStepCount(int count);
    // After a caught floating-point signal (flag 1) the next call writes one
    // INFO entry with the caller's values and sets the flag to 2; the call
    // after that re-arms it (0). Safe to call from the threads of a cell loop:
    // one signal gives one entry however many threads call.
    virtual void reportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2,
                                          double a3, double a4, double a5);
    // Solar geometry on the model calendar (February always 28 days).
    virtual double getSolarDeclination(int day, int month);   // degrees
    virtual double getEquationOfTime(int day, int month);     // hours
    virtual double getSunElevation(int day, int month, double latitudeDeg, double longitudeDeg,
                                   double hour);               // degrees, never negative
    virtual void getSunPosition(int day, int month, double latitudeDeg, double longitudeDeg,
                                double hour, double& azimuth, double& elevation);  // radians
    virtual double getCosineOfIncidence(double aspect, double slope, double azimuth, double zenith);
    virtual void getSunriseSunset(int day, int month, double latitudeDeg, double longitudeDeg,
                                  double& sunriseHour, double& sunsetHour);
    virtual double computeDaylightShare();
    // Tracers: never throws; codes come back in *errorCode (103 for
    // anything that is not an integer code).
    virtual void initTracers(int* errorCode, int count, TracerInfo* tracers,
                             StatisticRegistryEntry* registry, int registryCapacity);
    virtual double multiplyValues(double a, double b);
    virtual double mixConcentrations(double c1, double c2, double q1, double q2);
    virtual double enrichConcentration(double c, double v, double e);
    virtual void releaseTracers();
    // Writes what the module holds in its output buffers (statistics rows,
    // point series), at a flush command and at the end of the run. Nothing
    // for a module without buffers.
    virtual void flushOutputs() {}
    // Stores the step's date and writes the progress line when due. A null
    // label stands for the module name, a null extra for an empty text.
    virtual void setTimeAndReport(int minute, int hour, int day, int month, int year,
                                  const char* label, const char* extra);
    virtual int getModuleTimeInterval(const char* sectionName);

    // Zone table of the grid "zonegrid_soilmodel"; collective over the
    // instances. The outputs are allocated here and owned by the caller
    // (free them with releaseRankedZones).
    void rankZones(double**& zoneGridOut, ZoneRecord*& zoneTableOut, int*& codeIndexOut,
                   int& zoneCountOut, int& highestCodeOut);
    static void releaseRankedZones(ZoneRecord*& zoneTableOut, int*& codeIndexOut);

    int tracerCount = 0;
    bool routingOnly = false;
    TracerInfo* tracerTable = nullptr;
    TracerRecord* tracerRecords = nullptr;  // 1..tracerCount
    int flowControl = 0;
    int initialStateMode = 0;
    // 0 nothing to report, 1 a floating-point signal was caught (set by the
    // signal handler), 2 reported. Atomic: the handler sets it at any moment
    // and the cell loops' threads move it on.
    std::atomic<int> floatingPointErrorFlag{0};
    double timeInterval = 0.0;  // minutes
    double stepsPerDay = 0.0;
    int subStepCount = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    double dayShare = 0.0;
    double nightShare = 0.0;
    double hoursBeforeSunrise = 0.0;
    double hoursAfterSunset = 0.0;
    int noDaylight = 0;
    double sunrise = 0.0;
    double sunset = 0.0;
    double pi = 3.141592653;
    double degreesPerRadian = 57.29577952383886;
    double equationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                      -3.5, -6.3, -0.3, 10.0, 16.4, 11.3, -3.2};
    double** zoneGrid = nullptr;
    double localTimeShift = 0.0;
    char progressLabel[PROGRESS_TEXT_SIZE] = {0};
    char progressExtra[PROGRESS_TEXT_SIZE] = {0};

protected:
    int dayOfYear(int day, int month) const;
    // Closes the control file after a failure inside the constructor.
    void closeControlFileQuietly();
    // The rest of the section is read only by a module that is on and can
    // run here; otherwise the control file closes and the module stays off.
    bool continueSection(bool canRun);
    // Reads the rest of the section; on any failure the control file closes
    // and `undo` frees what was built before the failure goes on.
    template <typename Read, typename Undo>
    void readSectionOrClose(Read&& read, Undo&& undo) {
        try {
            read();
        } catch (...) {
            closeControlFileQuietly();
            undo();
            throw;
        }
    }
    void setUpTracer(int t, StatisticRegistryEntry* registry, int registryCapacity);
    // Frees a grid of rows 1..nrows or of the rows the grid reader kept.
    void freeTracerGrid(double**& grid);
};
