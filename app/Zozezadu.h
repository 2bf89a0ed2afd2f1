// One model run of one control file: builds the configuration and every
// module in a fixed order, wires them, drives the time loop with its
// sub-steps, the Ctrl-C dialogue and the external coupling, and ends the run.
#pragma once

#include <csignal>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "app/OutputDirectoryLock.h"
#include "framework/StepInputs.h"
#include "framework/teilmodellklasse.h"
#include "base/memory_handling.h"
#include "base/types.h"
#include "config/defaultini.h"
#include "soil/BoundaryExchange.h"

class DiagStream;
class meteointerpol;
class tracer_ini_class;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class data_assimilation;
class SP_class;
struct StatisticRegistryEntry;
struct TracerInfo;

// The (minute, hour) of one routing sub-step.
struct RoutingSubStepTime {
    int minute = 0;
    int hour = 0;
};

// The routing sub-steps of the step with this date. shiftMinutes is
// min_to_int_end and routingShiftMinutes "MinutesToInvEndRouting", both cut
// to integers by the caller. Empty when the routing interval is longer than
// the step.
std::vector<RoutingSubStepTime> listRoutingSubSteps(int stepMinutes, int routingInterval,
                                                    int shiftMinutes, int routingShiftMinutes,
                                                    int year, int month, int day, int hour,
                                                    int minute);
// The same into a list kept by the caller (cleared first), so a run does not
// allocate it every step.
void listRoutingSubSteps(int stepMinutes, int routingInterval, int shiftMinutes,
                         int routingShiftMinutes, int year, int month, int day, int hour, int minute,
                         std::vector<RoutingSubStepTime>& list);

// Writes text into a fresh temporary file next to target and renames it to
// target, so that a reader never sees a half-written file. Returns false
// (and leaves no temporary file) when either step fails.
bool writeSemaphoreFile(const char* target, const char* text);

// The command word of the first line of a semaphore file: the commandFlag it
// asks for, or -1 when the line carries no known command.
int semaphoreCommand(const char* firstLine);

// Maximum of the flag over all instances, known to all of them.
int maxOverInstances(int value);

class ModellApplication : public memory_handling {
public:
    // Builds the run of the control file argv[controlArgument]. Throws an
    // integer code on failure; construction either completes (state 1) or
    // throws.
    // With stripWork (instance 0: the work of each row that an earlier
    // start of the same run measured) the strips are cut by that work and
    // the run is not measured again.
    ModellApplication(DiagStream* diag, int argc, char** argv, int controlArgument,
                      const std::vector<double>* stripWork = nullptr);

    // The time loop; returns commandFlag at its end (0, or 99 when a command
    // ended the run).
    virtual int run();
    // Flushes and releases every module in the order that fixes the sections
    // of the storage content file.
    virtual void ClearMemory();

    // Strips of equal work. With several instances a run first measures the
    // work of every row over its first day of steps; it then ends there, and
    // the caller starts it again with strips cut by that work. Since the
    // results are the same on any split, the second start computes what the
    // first one did. True when run() ended for that reason; the work is then
    // in measuredRowWork (summed over the instances on instance 0).
    bool endedToBalance() const { return balanceEnded; }
    std::vector<double> measuredRowWork;
    // Busy-waits the given milliseconds (nothing calls it).
    virtual std::clock_t waitMilliseconds(int milliseconds);
    // Instance 0: waits for the external model's semaphore file and takes its
    // command into commandFlag.
    virtual bool WaitForFile(const char* fileName, int milliseconds);

    // Temperature-only pass before the time loop (frozen-ground start-up).
    void preSpinUp();

    // Reads one answer of the Ctrl-C dialogue from standard input: the digit
    // value of the first non-blank character, 0 for anything else or EOF.
    static int readDialogueChoice();

    // --- run ---
    // Held from the end of the first start-up stage (which names the output
    // directory) to the end of the run.
    OutputDirectoryLock outputLock;
    char controlFileName[TEXT_BUFFER] = "";
    std::string preprocessedControlFile;
    bool routingOnly = false;
    GridTableEntry* gridTable = nullptr;
    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 200;
    DefaultiniSettings settings;
    int meteoCount = 0;  // 0 in routing-only mode
    SubmodelContext context;  // the common constructor arguments, the run's clock among them
    int subStepCount = 1;

    // --- modules ---
    std::vector<meteointerpol*> interpolators;
    defaultini* config = nullptr;
    // The decomposition's river link lists, as the soil model takes them.
    RiverLinkLists riverLinkLists;
    tracer_ini_class* tracerSetup = nullptr;
    RegionalSuperposition* superposition = nullptr;
    precicorrclass* precipitationCorrection = nullptr;
    expokorrklasse* radiationCorrection = nullptr;
    verdunstungsmodellklasse* evapotranspiration = nullptr;
    schneemodellklasse* snow = nullptr;
    interzeptionsmodellklasse* interception = nullptr;
    siltingupclass* siltingUp = nullptr;
    unsatzonmodellklasse* soil = nullptr;
    surfaceroutingclass* surfaceRouting = nullptr;
    irrigationclass* irrigation = nullptr;
    gwflowclass* groundwater = nullptr;
    abflussmodellklasse* routing = nullptr;
    SpecialOutputClass* specialOutput = nullptr;
    data_assimilation* assimilation = nullptr;
    // The sub-models above, in the order of their construction: the driver
    // sets end dates, flushes, releases tracers and deletes through it.
    std::vector<teilmodellklasse*> modules;

    int tracerCount = 0;
    TracerInfo* tracerTable = nullptr;
    int interceptionMethod = 0;
    bool interceptionFirst = false;
    std::vector<SP_class*> reservoirs;
    int* lakeCellsPerMPIRank = nullptr;

    // dump options of the command line
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    int maxDumpFiles = 0;

    // --- loop state ---
    volatile int commandFlag = 0;
    // Raised by the SIGINT handler; the poll and the semaphore wait turn it
    // into a dialogue. Kept apart from commandFlag so that a command that is
    // already pending is neither mistaken for a new Ctrl-C nor overwritten.
    volatile int interruptRequest = 0;
    // Raised by the SIGTERM handler while the loop runs; the poll ends the
    // run at the step boundary.
    volatile std::sig_atomic_t terminationRequest = 0;
    // Steps completed by the loop (for the message of a stop from outside).
    long stepsFinished = 0;
    ModelDate currentDate;
    short endOfInput = 0;
    char couplingMode = 'I';
    int lastCoupledHour = -1;
    int lastCoupledDay = -1;
    int lastCoupledMonth = -1;
    int lastCoupledYear = -1;

    // --- strips of equal work ---
    bool stripsFromWork = false;   // cut by a measured work; nothing is measured
    int balanceSteps = 0;          // steps to measure; 0: the run is not measured
    int balanceStepsDone = 0;
    bool balanceEnded = false;
    // Whether this run measures its work: several instances, a soil model
    // that starts from stored state, and nothing outside the run that would
    // see its first steps twice (an external model coupled by files) or long
    // work before the steps (the temperature pre-spin-up). A cold start's
    // first day is the soil at rest and says nothing of where the work will
    // be: on the example's 100 m grids it held a fifth of the mean daily
    // soil work of the first ten days, spread almost evenly, and strips cut
    // by it ran no faster than strips of equal cells.
    bool measuresWork() const;
    // Instance 0 gets the row work summed over the instances.
    void collectRowWork();

    // --- spin-up ---
    int spinUpSwitch = 0;
    int doTemperaturePreSpinUp = 0;
    int repeatCnt = 0;
    HruList* hruRecords = nullptr;

protected:
    // The run's set-up, in this order: state and arguments, the grid table
    // and statistics registry, the configuration, the sub-models (meteorology,
    // land surface, soil and groundwater, their tracers, routing), their
    // wiring, the outputs and the assimilation, the last links.
    void init(int argc, char** argv, int controlArgument, const std::vector<double>* stripWork);
    void resetRunState();
    void readArguments(int argc, char** argv, int controlArgument);
    void createTables();
    void configure(const std::vector<double>* stripWork);
    void createMeteorology();
    void createLandSurface();
    // Returns the context on the soil model's subbasins, which the
    // irrigation, the groundwater and the routing work on.
    SubmodelContext createSoilAndGroundwater(int argc, char** argv);
    void initModuleTracers();
    // The model step and the routing interval into context.clock.
    void readClock();
    void createRouting(const SubmodelContext& soilZones);
    void createOutputsAndAssimilation();
    void linkStatistics();
    // The common context with the run's sub-step count.
    SubmodelContext contextWithSubSteps() const;
    void readDumpOptions(int argc, char** argv);
    void wireModules();
    void fillContext();
    void readSubStepCount();

    // The input grids that modules change in place for the rest of their
    // step, copied as the step's writers left them and put back at the top
    // of the next step (framework/StepInputs.h says why and when).
    void trackStepInputs();
    StepInputCopies stepInputs;

    // The Ctrl-C poll at the top of a step (all instances).
    void pollInterrupt();
    // Acts on commandFlag (step 4 of the loop). withAssimilation is false in
    // the pre-spin-up.
    void handleCommand(bool preSpinUpPass);
    // The pre-spin-up leaves the data assimilation out of both.
    void setEndDates(bool withAssimilation);
    void flushAll(bool withAssimilation);
    void couplingAtStepStart();
    void couplingAtStepEnd();
    void standardGridStatistics();
    // Kept between steps: the step's routing sub-steps and the grids with
    // a statistic.
    std::vector<RoutingSubStepTime> routingStepList;
    std::vector<int> statisticEntries;
    [[noreturn]] void stopAtOnce();
    // SIGTERM at a step boundary: every buffered row written, then a FATAL
    // stop with the signal.
    [[noreturn]] void stopAtStepBoundary();

    // Interpolators (see Zozezadu_meteo.cpp).
    void createInterpolators();
    void interpolatorsTakeDate(ModelDate& date);
    void interpolatorsRegressions();
    void interpolatorsInterpolate();
    // Inputs whose rows are dated otherwise than the others' at this step:
    // stops naming each such file with its step beside the others'.
    void checkInterpolatorsStepTogether();
    // The date of the step before, for the steps of the inputs (valid once
    // a step was interpolated).
    ModelDate previousStepDate;
    bool previousStepDateValid = false;
    void interpolatorsWriteOutputs();
    // readNextRecord of every interpolator; true when every one is at its end.
    bool interpolatorsAdvance();
    void interpolatorsRewind();
    void interpolatorsSetEndToCurrent();
    void interpolatorsFlush();
    void interpolatorsRelease();
    void interpolatorsDelete();
    // The pre-spin-up's temperature interpolator: whether the first one is
    // named "temperature"; one step of it (true at the end of its input);
    // its rewind.
    bool firstInterpolatorIsTemperature();
    bool temperatureStep();
    void temperatureRewind();
};

// The run under way (null before the first run, between runs and after the
// last); the signal handlers reach the run only through it.
extern ModellApplication* volatile currentApplication;
