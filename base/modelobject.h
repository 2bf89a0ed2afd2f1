// Base of every object that takes part in a run: the configuration, every
// sub-model, the interpolators, the routing descriptions. Holds everything
// the configuration hands to every model object and the operations they
// share (control-file reading, grid table, statistics, grid I/O).
#pragma once

#include <mpi.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/GridTable.h"
#include "base/memory_handling.h"
#include "base/types.h"

class DiagStream;
class ncGridWriter;
class ncFileCache;
struct LanduseTableEntry;
struct MultilayerLanduseEntry;
struct SoilTypeEntry;
struct IrrigationTableEntry;
struct HydrologicResponseUnit;

constexpr int TEXT_BUFFER = 2401;    // names and text lines: 2400 and the terminator
constexpr int MODULE_NAME_SIZE = 101;
constexpr int HALO_REQUESTS = 1000;

using HaloList = std::vector<HaloRun>;
using HruList = std::vector<HydrologicResponseUnit*>;

// Makes path absolute in place: prefixes directory unless the path counts
// as absolute (drive letter with ":\" or ":/", a leading "\\" or "/").
// path is a writable buffer of at least TEXT_BUFFER characters.
void prependPath(const char* directory, char* path);

class modelobject : public memory_handling {
public:
    modelobject();
    modelobject(DiagStream* diag, const char* controlFileName, int unused, char writeAscii,
                char writeDouble, char writeNetcdf, char* inputDir, char* outputDir,
                int* cellsPerInstance, HaloList* haloSendList, HaloList* haloReceiveList, int hruMode,
                HruList* hruRecords);

    virtual void writeModelLog(std::string text);
    virtual void setEndDate(int year, int month, int day, int hour, int minute);
    virtual void setReportInterval(int hours);
    virtual int getReportInterval();
    virtual double getHoursToIntEnd();
    virtual int findGrid(const char* name, bool scanPastEmptyData);
    virtual int getGridIndex(const char* name);
    virtual int getGridIndexOf3(const char* name1, const char* name2, const char* name3);
    virtual int getGridIndexOf4(const char* name1, const char* name2, const char* name3,
                                const char* name4);
    [[noreturn]] virtual void controlFileError(const char* what, const char* where);
    // The same for a value a scan from start (the file position before it)
    // could not read, followed by " (control file "<file>", line <n>)": the
    // line of the word met there (the last line at the end of the file).
    [[noreturn]] void valueNotFound(FILE* file, long start, const char* what);
    // Stops (code 17) when the values read from lowStart and highStart (the
    // file positions before their scans) break an order of the rule table
    // (controlValueOrderProblem), naming the line of the one read later.
    void checkValueOrder(FILE* file, long lowStart, const char* lowWhat, double low, long highStart,
                         const char* highWhat, double high);
    [[noreturn]] virtual void writeError(const char* fileName, int code);
    [[noreturn]] virtual void readError(const char* fileName, int code);
    // format is a scanf format of one (two) conversions; the rest of the
    // line goes into lineBuffer (TEXT_BUFFER characters).
    virtual int readTwoValues(FILE* file, const char* format, void* target1, void* target2,
                              const char* what, char* lineBuffer);
    virtual int readValue(FILE* file, const char* format, void* target, const char* what,
                          char* lineBuffer);
    // Judges each word a scan of format took, whole, as the file holds it
    // from start (the file position before the scan): an integer conversion
    // needs a whole integer that fits its type ("0.5", "2AT3", "1e308" stop),
    // a floating conversion a whole finite number ("word", "nan", "inf",
    // "47.5N" stop); either stops with code 17 naming what and the word.
    // The words are the blank-separated words from start, one per stored
    // conversion, so each conversion of format must take one word of its
    // own. Conversions that are not numbers (%s, %c) are not judged, and a
    // format whose stored conversions are not count is not judged at all.
    void checkReadNumbers(FILE* file, long start, const char* format, void* const* targets, int count,
                          const char* what);
    // " \"<file>\", line <n>" for the character before position in file,
    // for a message: the control file and line the user wrote when file is
    // the preprocessed copy of it, otherwise the copy's name and line
    // (only the line for another file); empty when it cannot be told.
    std::string controlFileLocation(FILE* file, long position) const;
    // The same as a note to put after a message's text:
    // " (control file \"<file>\", line <n>)", " (line <n>)" for another
    // file, empty when it cannot be told.
    std::string controlFileNote(FILE* file, long position) const;
    // controlFileNote for the word that follows start (the file position
    // before a scan that could not read it; the end of the file when no
    // word follows): the line the reading met. Moves the file's position.
    std::string controlFileNoteFrom(FILE* file, long start) const;
    // The control file the user wrote and its line for line copyLine of the
    // working copy the program reads (the copy's own name and line when the
    // copy cannot be traced back); false without a control file name.
    bool userControlFileLine(long copyLine, std::string& file, long& line) const;
    // A file named in the control file under key (a key or a grid's name as
    // messages give it), its word ending at position of the working copy:
    // a file that cannot be opened is traced to the line that named it.
    // readValue and readTwoValues note the words they read as text
    // themselves.
    void noteNamedFile(const std::string& fileName, long position, const std::string& key);
    // For the message of a file that cannot be opened: " (named in control
    // file \"<file>\", line <n>, <key>)" for the last noting of fileName,
    // then the switch of a ReadBecause that asked for it; empty when
    // neither is known. Of several notings the one furthest down the file
    // counts.
    std::string namedFileNote(const std::string& fileName) const;
    virtual bool findSection(const char* token, bool failAtEof);
    virtual int resetStatistics(double nodata);
    virtual void addToStatistics(double value, double weight);
    virtual void getStatistics(double& count, double& minimum, double& maximum, double& sum,
                               double& mean, double& deviation);
    // Grid and stack reading and writing. Collective: every instance calls
    // them at the same point with the same arguments (see the readers and
    // writers for what each instance holds afterwards). readStack returns
    // the highest level index L; *stack receives a new stack of levels 0..L.
    virtual int readStack(const char* fileName, double**** stack, char keepWhole);
    virtual void readGrid(const char* fileName, double*** grid, int fillMode, char allocate,
                          char verbose, double fillValue, char strictHoles, char keepWhole,
                          char noBroadcast, char withHaloRows, char matchDate, char classGrid = 0);
    virtual void writeStack(const char* fileName, double*** stack, int levels, bool ascii,
                            bool isDouble, bool netcdf);
    // year .. minute are -1 each for a grid without date.
    virtual void writeGridWithDate(const char* fileName, double** grid, bool ascii, bool isDouble,
                                   bool netcdf, int year, int month, int day, int hour, int minute);
    // Masks the grid in place outside each row's column range before writing.
    virtual void writeGrid(const char* fileName, double** grid, bool ascii, bool isDouble,
                           bool netcdf);
    // An ASCII grid of a distributed run, formatted by every instance (its
    // own cells, nodata for the others) and written by instance 0 under each
    // of the count names: the bytes of the grid gathered on instance 0 and
    // written with writeGrid (masked) or writeGridWithDate. Collective. False
    // on every instance, nothing written, with one instance, without a
    // decomposition, or where the instances' cells do not follow each other
    // in row order.
    bool writeAsciiGridTogether(const char* const* fileNames, int count, double** grid, bool masked);
    // grid gathered on instance 0 when distributed (or formatted together,
    // see above) and handed to write there under the names.
    void writeGathered(int index, int distributed, double** grid, bool masked,
                       std::initializer_list<const char*> names, const std::function<void(double**)>& write);
    virtual void writeStackOutput(int index);
    virtual void writeGridOutput(int index, int distributed, bool suppressPeriodOutputs);
    // The grid once more under the undated name its write code gives it at
    // the end of the run, with no sums, extremes or dated copies (collective).
    void writeEndStateGrid(int index);
    virtual void registerGrid(int index, const char* fileName, double** data, double*** stack,
                              int stackLevels, const char* name, int writeCode, int rowFrom, int rowTo);
    virtual void releaseGrid(int index);
    virtual double interpolateLinear(double x0, double y0, double x1, double y1, double x);
    virtual void setState(int value);
    virtual void releaseAll();

    double** setSourceGridGeometry(double xll, double yll, double cellsize, double** maskGrid);

    // The one ownership rule: the domain decomposition gives cell (r, c) to
    // this instance (every cell is ours before there is a decomposition).
    // Sub-models loop through framework/CellLoop.h, which applies it too.
    bool ownsCell(int r, int c) const { return !mpiRegions || mpiRegions[r][c] == rank; }

    // --- fields handed to every model object ---
    int outputListCount = 0;
    int* outputList = nullptr;  // 1-based
    double minToIntEnd = 0.0;
    double hoursToIntEnd = 0.0;
    int monthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // 1..12
    char* workBuffer1 = nullptr;
    char* workBuffer1Owner = nullptr;
    char* workBuffer2 = nullptr;
    char* workBuffer2Owner = nullptr;
    char* controlFileName = nullptr;  // TEXT_BUFFER
    FILE* controlFile = nullptr;
    // What was read from the control file (noteNamedFile, the checked
    // scans) by the position of the working copy after its word, one entry
    // a position however often it is read; and what namedFileNote adds
    // for the file being read: the switch a ReadBecause holds, or where
    // another object's section names and asks for a file this one reads.
    struct ControlRead {
        std::string key;
        std::string word;  // empty for a number
    };
    std::map<long, ControlRead> controlReads;
    std::string readingReason;
    MPI_Request haloRequests[HALO_REQUESTS];
    MPI_Status haloStatuses[HALO_REQUESTS];
    int haloRequestCount = 0;
    StatisticsAccumulator statistics;
    GridGeometry geometry;
    double** relCellArea = nullptr;
    double sourceXll = 9999.0;
    double sourceYll = 9999.0;
    double sourceCellsize = 9999.0;
    double** sourceMaskGrid = nullptr;
    GifMappingParameters gifMapping;
    double headerBuffer[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ZoneRecord* zoneTable = nullptr;
    int* zoneIndex = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
    ColumnRange* columnRanges = nullptr;  // rows 0..nrows
    RegionRecord* regionTable = nullptr;
    int* regionIndex = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    ModelDate currentDate;
    ModelDate startDate;
    ModelDate endDate;
    int dateWeights[5] = {535680, 44640, 1440, 60, 1};
    long long endIndex = 0;
    MultilayerLanduseEntry* multilayerTable = nullptr;
    LanduseTableEntry* landuseTable = nullptr;
    SoilTypeEntry* soilTable = nullptr;
    IrrigationTableEntry* irrigationTable = nullptr;
    char writeAscii = 0;
    char writeDouble = 0;
    char writeNetcdf = 0;
    char* outputDir = nullptr;
    char* inputDir = nullptr;
    int timeIntervalMinutes = 0;
    GridTableEntry* gridTable = nullptr;
    double** mpiRegions = nullptr;
    double** mpiHelper = nullptr;
    int rank = 0;
    int size = 1;
    int* cellsPerInstance = nullptr;
    HaloList* haloSendList = nullptr;
    HaloList* haloReceiveList = nullptr;
    int hruMode = 0;
    HruList* hruRecords = nullptr;
    double** hruGrid = nullptr;
    double** hruMasterGrid = nullptr;
    int reportIntervalHours = 0;
    ncGridWriter* ncWriter = nullptr;
    ncFileCache* ncFiles = nullptr;
};

// While it lives, a file that cannot be opened is said to be read because
// the control-file value read under what (its reading furthest down the
// file) is value: a
// warm start that misses a file names the switch that asked for it.
class ReadBecause {
public:
    ReadBecause(modelobject& m, const char* what, int value);
    ~ReadBecause();
    ReadBecause(const ReadBecause&) = delete;
    ReadBecause& operator=(const ReadBecause&) = delete;

private:
    modelobject& m_;
    std::string saved_;
};
