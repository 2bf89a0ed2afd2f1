// Point time series of chosen grids: one tab-separated file per block of the
// section [special_output], one row per model step, values of state grids at
// the end of the step and of flux grids summed over the sub-steps.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"

class SpecialOutputClass;
class SpecialOutputFile;

constexpr int SPECIAL_OUTPUT_BUFFER_BYTES = 2097152;

// One grid of the grid table and its points.
class SpecialOutputEntity {
public:
    // text is the entity's brace block. Throws 1006, 1007 or 1008 (with
    // their messages) and KeyNotFoundError for a missing key.
    SpecialOutputEntity(DiagStream* diag, const std::string& text, GridTableEntry* gridTable,
                        SpecialOutputFile* outputFile, double xllcorner, double yllcorner,
                        double cellsize, int gridColumns, int gridRows, int subStepCount);

    // The value of point i at this step on this instance (-9999 where this
    // instance does not own the cell).
    double pointValue(int i, const SpecialOutputClass& owner) const;

    DiagStream* diag = nullptr;
    int pointCount = 0;
    int gridIndex = 0;
    double xllcorner = 0.0, yllcorner = 0.0, cellsize = 0.0;
    int gridColumns = 0, gridRows = 0;
    std::string id, symbol;
    std::vector<double> xCoords, yCoords;
    std::vector<int> levels;
    std::vector<int> pointColumns, pointRows;
    GridTableEntry* gridTable = nullptr;
    SpecialOutputFile* outputFile = nullptr;
    bool isFlux = false;
    int subStepCount = 1;

private:
    // Ends the construction: point i's `axis` coordinate lies off the grid.
    [[noreturn]] void pointOutsideGrid(const char* axis, double coordinate, int i) const;
};

// One output file with its row buffer.
class SpecialOutputFile {
public:
    // block is the file's text from its opening brace on. Instance 0 creates
    // the file and writes the three header lines.
    SpecialOutputFile(DiagStream* diag, const std::string& block, GridTableEntry* gridTable,
                      SpecialOutputClass* owner, double xllcorner, double yllcorner, double cellsize,
                      int gridColumns, int gridRows, const char* outputDirectory, int subStepCount);
    ~SpecialOutputFile();

    void writeStep(int minute, int hour, int day, int month, int year, bool subStepCall,
                   int subStep);
    // Reports the rows written since the last report and empties the
    // buffer (every row is on disk from the end of its step on).
    void flushFile();

    struct Row {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    };

    DiagStream* diag = nullptr;
    int pointCount = 0;
    std::vector<Row> rows;        // 1..rowCapacity
    std::vector<double> values;   // row r, column k at r * (pointCount + 1) + k
    int rowCapacity = 0;
    int rowCount = 0;
    std::string header, fileName;
    std::vector<SpecialOutputEntity*> entities;
    GridTableEntry* gridTable = nullptr;
    SpecialOutputClass* owner = nullptr;
    int subStepCount = 1;
    bool newRow = true;

private:
    // Writes row r (instance 0, the values combined over the instances);
    // collective over the instances.
    void appendRow(int r);
    double& value(int row, int column) { return values[row * (pointCount + 1) + column]; }
};

class SpecialOutputClass : public teilmodellklasse {
public:
    // Section "special_output" (optional). The sub-step count comes with the
    // context. *errorCode: 0, an integer code, or 104 for anything else
    // (among them a missing key).
    SpecialOutputClass(int* errorCode, const SubmodelContext& context);

    virtual void writeStep(int minute, int hour, int day, int month, int year, bool subStepCall,
                           int subStep);
    // flushFile of every file.
    virtual void flushAll();
    void flushOutputs() override { flushAll(); }
    void releaseAll() override;

    std::vector<SpecialOutputFile*> files;
    int numFiles = 0;
    int soilSubStepCount = 1;

private:
    void build();
    void lookUpRegionGrids();
    // The next file block: lines from the one with its opening "{" to the one
    // after which as many lines closed a block as opened one.
    std::string readFileBlock();
};
