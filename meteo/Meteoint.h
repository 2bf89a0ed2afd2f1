// One interpolator per meteorological variable: reads its control section,
// steps through its station files record by record and turns every record
// into a grid registered under the variable's name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/modelobject.h"
#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"
#include "meteo/DistanceMethods.h"
#include "meteo/GridListFile.h"
#include "meteo/RegressionFile.h"
#include "meteo/StationMesh.h"
#include "meteo/StationSeriesFile.h"

struct StatisticRegistryEntry;
class zonalstatistic;
class TSplines;

// The interpolation methods of the control section (1 to 12).
enum InterpolationMethod {
    methodIdw = 1,
    methodRegressionFile = 2,
    methodIdwAndRegressionFile = 3,
    methodThiessen = 4,
    methodBilinearMesh = 5,
    methodBilinearGradients = 6,
    methodSpline = 7,
    methodSplineGradients = 8,
    methodGridList = 9,
    methodElevationRegression = 10,
    methodElevationRegressionAndIdw = 11,
    methodThiessenLapseRate = 12
};

// What an interpolator needs beyond what the driver hands to every
// sub-model (SubmodelContext).
struct InterpolatorSetup {
    const char* name = nullptr;     // the variable; also its control section "[name]"
    int resultGridIndex = 0;        // grid-table entry of the result grid
    int timeStepMinutes = 0;        // the model's time step
    ModelDate startDate;
    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 0;
    int* regionIndex = nullptr;     // region code -> position in regionTable
    int regionCount = 0;
    int maxRegionCode = 0;
    RegionRecord* regionTable = nullptr;
};

// How an interpolator words a full grid table, for its own grids and for
// the result entry the driver claims for it.
constexpr TableFullText INTERPOLATOR_TABLE_FULL{"FATAL: no more free grids in memeory, (max. ", ")!"};

// Whether the method interpolates station series (the others read grids or
// regressions only).
bool methodReadsStationFiles(int method);

class meteointerpol : public modelobject {
public:
    // Construction reads the section "[<name>]" of the control file, opens
    // the inputs at the start date and registers the result grid at
    // setup.resultGridIndex. A failure stores its code in *errorCode and
    // throws it.
    meteointerpol(int* errorCode, const SubmodelContext& context, const InterpolatorSetup& setup);

    void releaseAll() override;
    virtual void setSearchRadiusWarning(int on);
    virtual void setStepHours(double hours);
    virtual void getCurrentDate(int& minute, int& hour, int& day, int& month, int& year);
    // The stop text of an input whose record is not dated as the step (the
    // date given).
    std::string dateColumnsMessage(int minute, int hour, int day, int month, int year) const;
    virtual int interpolate(int minute, int hour, int day, int month, int year);
    virtual void readNextRecord();
    virtual int isAtEnd();
    virtual void setEndDateToCurrent();
    virtual void flushOutputs();
    virtual void rewindInputs();
    virtual void nextStationRecord(int file);
    virtual void readControlSection();
    virtual void analyzeStationFile(int file);
    // Whether the step's inputs give the method nothing to spread: no
    // station of a file the method needs has a value (for methods 6 and 8,
    // either of their two files; for method 3 only when its regression is
    // missing as well), or the regression of method 2 is missing. Such a
    // step keeps the previous grid with a WARNING; on the first step there
    // is none and the run stops.
    bool nothingToSpread() const;
    bool stationFileWithoutValue(int file) const;
    bool regressionMissing() const;  // of the regression file (methods 2 and 3)
    // The date of the step and the inputs without a value, for the messages.
    std::string missingStationsText() const;
    bool gridInterpolated = false;  // a step has given the grid values
    virtual void seekStartDate(int file);
    // The regression file of methods 2 and 3: open it and take the record
    // of the start date; take its next record (reading the next block of
    // records when the buffer is spent; endReached when none is left) and
    // its date as the current date.
    virtual void seekRegressionStart();
    void markMissingRegression();
    virtual void nextRegressionRecord();
    // The grid list of method 9: take the row of the start date; take the
    // next row (or endReached).
    virtual void seekGridListStart();
    virtual void nextGridListRecord();
    virtual void makeRotatedCoordinates();
    virtual void prepareAnisotropy();
    virtual double scenarioValueAt(int row, int col, double x, double y);
    virtual double idwIsotropic(int file, double x, double y, double* work);
    virtual double idwAnisotropic(int file, double xr, double yr, double* work);
    virtual double thiessenValue(int file, double x, double y, double* work);
    virtual double thiessenWithLapseRate(double x, double y, double z, double g, double h, double gUpper);
    virtual void writeOutputs();
    // Fits the regression of the step from the current values of station
    // file k + 1 (methods 10 and 11); the result is the regression every
    // cell uses.
    virtual void computeElevationRegression(int k);

    // The regression the cells of the step use (methods 2, 3, 10 and 11),
    // which the precipitation correction may refit in place before the
    // step; null for the other methods.
    RegressionRecord* regressionRecord();
    // Station mesh (methods 5 to 8): orientation, spacing, the look-up
    // stations of the cells (5, 6), the mesh of the splines (7, 8).
    virtual void detectMeshOrientation();
    virtual void computeStationDistances();
    virtual void chooseLookupStations(int fileCount);
    virtual void stationMeshToGrid(int file);
    virtual double bilinearFromMesh(int file, int row, int col, double xr, double yr, double* work);

    // Value at one point (x, y at elevation); work holds at least one
    // element more than the stations of file 1. Below -N when none.
    double interpolateAtPoint(double x, double y, double elevation, double* work);

    // --- control section ---
    std::string interpolationName;
    int interpolationMethod = 0;
    // " (control file ..., line n)" of the method's line, for its check
    // after the station files are read.
    std::string interpolationMethodPlace;
    int stationFileCount = 1;
    std::string stationFileName[2];
    std::string stationFileLine[2];
    int additionalColumns[2] = {0, 0};
    double windowXmin = 0, windowXmax = 0, windowYmin = 0, windowYmax = 0;
    double lowerInversion = 0, upperInversion = -9999.0, regressionTolerance = 0;
    int regressionOverlap = 0;
    double clusterRange = 0, lapseRate = -9999.0, fixedUpperLapseRate = -9999.0;
    int precipitationType = 0;
    int regressionFileCount = 1;
    std::string regressionFileName;
    char resultGridName[TEXT_BUFFER] = "";
    int resultWriteCode = 0;
    double scalingFactor = 1.0;
    char statisticFileName[TEXT_BUFFER] = "";
    int statisticCode = 0;
    double nodataLimit = 9999.0;
    int nodataLimitInt = 9999;
    double idwWeight = 2.0;
    double idwFraction = 0.0;
    double maxDistance = 0.0;
    double anisotropySlope = 0.0;
    double anisotropyRatio = 1.0;
    double lowerLimit = 0, upperLimit = 0, lowerReplacement = 0, upperReplacement = 0;
    int scenarioUse = 0;
    int scenarioMethod = 0;
    int scenarioRowCount = 0;
    double** scenarioTable = nullptr;  // rows 1..scenarioRowCount, columns 1..15
    std::string scenarioGridFile[13];  // 1..12

    // --- inputs ---
    StationSeriesFile stationFiles[2];
    std::vector<double> rotatedStationX[2], rotatedStationY[2];  // own arrays when b/a < 1
    int idwMode = 2000;
    int16_t endReached = 0;
    RegressionFile regressionFile;          // methods 2 and 3
    RegressionRecord fittedRegression;      // methods 10 and 11
    GridListFile gridList;                  // method 9

    // --- grids ---
    // Owned in the table: the result at the entry the driver claimed, the
    // month's scenario grid (methods 5 and 6) at the entry after it, and
    // the cell coordinates in the frame of an anisotropic search.
    OwnedGrid result, scenario, rotatedX, rotatedY;
    double** resultGrid = nullptr;  // result's data
    double** zoneGrid = nullptr;
    double** elevationModel = nullptr;
    double** coordX = nullptr;
    double** coordY = nullptr;
    double** rotatedCoordX = nullptr;  // rotatedX's data, or coordX for an isotropic search
    double** rotatedCoordY = nullptr;
    double** scalingGrid = nullptr;
    int scenarioMonth = 0;
    // Row and column of the master cell of every response unit (by unit
    // number), taken from the unit records when that spin-up is active.
    std::vector<std::pair<int, int>> hruMasterCells;
    std::vector<double> cellLoopWork;  // the cell loop's work arrays, kept between steps

    zonalstatistic* zoneStatistics = nullptr;
    std::string description;
    int searchRadiusWarning = 0;
    double stepHours = 0.0;
    int outputControl = 0;
    int modelTimeStep = 0;
    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 0;

    // --- station mesh (methods 5 to 8) ---
    MeshSpacing meshSpacing;
    MeshLookup meshLookup;  // int grids over the instance's rows; 0 = none
    std::vector<int> meshLookupCells;
    std::vector<int*> meshLookupRows;
    int meshRows = 0, meshCols = 0;  // B, C
    double** meshStationIndex = nullptr;  // B x C, 1-based station numbers
    double** meshX = nullptr;             // rotated coordinates of the nodes
    double** meshY = nullptr;
    double** meshValues = nullptr;
    double** meshSecondDerivatives = nullptr;
    double** secondSplineGrid = nullptr;  // method 8: spline of file 2, own rows
    TSplines* splines = nullptr;

private:
    void construct(int resultIndex);
    // Gives back the owned grids; safe at any point of the construction and
    // twice.
    void releaseGrids();
    // Reads the scenario grid of the month (collective over the instances)
    // into the entry after the result grid, replacing the one held.
    void loadScenarioGrid(int month);
    // Value of a grid held over rows [from, to] of this instance at
    // (row, col): with several instances it comes from one that holds the
    // row, so every instance must ask for the same cell at the same time.
    double heldGridValue(double** grid, int from, int to, int row, int col);
    void computeScenarioDayValues(int day, int month);
    MeteoCellLoop cellLoopOfStep();
    StationView stationView(int file) const;
    DistanceSettings distanceSettings() const;
    void buildDescription();

    // Methods 2, 3, 9, 10 and 11: inputs other than station files.
    void openRegressionAndGridInputs();
    void nextRegressionAndGridRecords();
    void rewindRegressionAndGridInputs();
    std::string regressionMethodDescription(const std::string& zones, const std::string& control) const;
    // The step's grid of method 9, read into the result grid (collective).
    void readListedGrid();
    // Start-up, every instance: the header of each grid the list names for
    // the run read on instance 0, so that a damaged one or one that leaves
    // zone cells uncovered stops before the first step (22), naming the
    // grid and the list row.
    void checkListedGridHeaders(const std::vector<ListedGrid>& grids);
    // Whether a record whose stations all report one value gives that value
    // to every cell.
    bool takesEqualValuesShortcut() const;
    double regressionValueAtPoint(double x, double y, double xr, double yr, double elevation, double* work);
    // Station mesh methods (Meteoint_mesh.cpp).
    void compareStationFiles();
    void setUpStationMesh();
    void computeSplineFields();
    double meshPointValue(int row, int col, double x, double y, double xr, double yr, double* work);
    std::string meshDescription(const std::string& zones, const std::string& control) const;
    void releaseStationMesh();
};
