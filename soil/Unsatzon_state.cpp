// The soil model's section of the storage content file, its tracers (the
// set-up of everything sized by the tracer count), the buffered control-point
// rows and the end of the run.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "base/interrupt.h"
#include "base/outputnames.h"
#include "config/SoilTable.h"
#include "config/tracer_ini_class.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "soil/SoilStateSection.h"
#include "soil/Unsatzon.h"
#include "statistics/zonalstatistic.h"

namespace {

// prependPath works in place on a character buffer, so the name is copied into one first. snprintf
// cuts a name that doesn't fit TEXT_BUFFER instead of writing past its end.
std::string inDirectory(const char* directory, const std::string& name) {
    char path[TEXT_BUFFER];
    std::snprintf(path, sizeof path, "%s", name.c_str());
    prependPath(directory, path);
    return path;
}

}  // namespace

// --- storage content file ---

void unsatzonmodellklasse::reportStateMismatch(const char* label, double control, double stored) {
    storageMismatch(diag, "", label, control, stored, ErrorCode::StorageMismatch);
}

// Whether two values count as different is left to storedValueDiffers rather than to a plain !=.
// The stored value goes first there, while the report takes the control value first.
void unsatzonmodellklasse::compareStateValue(const double& control, double stored, const char* label) {
    if (flowtime::storedValueDiffers(stored, control)) reportStateMismatch(label, control, stored);
}

namespace {

// writeStateFile and readStateFile both take their parameters from here, so the values written
// into the section and those a later read is checked against come from the same members. A
// parameter added for the one is then there for the other as well.
soilstate::SubbasinParameters parametersOf(const unsatzonmodellklasse& m) {
    soilstate::SubbasinParameters p;
    p.codes = m.subbasinCode;
    p.kelsqd = m.kelsqd;
    p.kelsqi = m.kelsqi;
    p.drainageDensity = m.channelNetworkDensity;
    p.kelsqlat = m.kelsqlat;
    p.q0 = m.QBRedFaktor;
    p.snowRunoff = m.SnowRunoff_fraction;
    return p;
}

}  // namespace

// With append set, the present content of the file is kept and the soil section goes behind it;
// without it the section becomes the whole file. An old file that can't be opened counts as empty.
// The section is built in memory before the output file is opened, so the disk sees one write of
// finished text.
void unsatzonmodellklasse::writeStateFile(bool append) {
    const std::string name = inDirectory(outputDir, storageFileName);
    std::string before;
    if (append) {
        std::ifstream old(name, std::ios::binary);
        std::ostringstream s;
        s << old.rdbuf();
        before = s.str();
    }
    soilstate::ConcentrationState state;
    state.maxzeit = maxzeit;
    // The flow time tables are lent to the state by swapping, which spares a copy. Until they are
    // swapped back after the section is written, the members don't hold them, so nothing in
    // between may read zoneFZT_QD or zoneFZT_QI.
    state.qd.swap(zoneFZT_QD);
    state.qi.swap(zoneFZT_QI);
    // Both dimensions have one entry more than the count because tracers and zones are numbered
    // from 1 and entry 0 is written too: 2 tracers and 5 zones give 3 rows of 6 values.
    state.QDd.assign(tracerCount + 1, std::vector<double>(zoneCount + 1, 0.0));
    state.QIi = state.QDd;
    for (int t = 0; t <= tracerCount; ++t)
        for (int k = 0; k <= zoneCount; ++k) {
            state.QDd[t][k] = QDd[t][k];
            state.QIi[t][k] = QIi[t][k];
        }
    std::ostringstream section;
    writeSoilStateSection(section, timeInterval, parametersOf(*this), state);
    zoneFZT_QD.swap(state.qd);
    zoneFZT_QI.swap(state.qi);

    // The whole file under a temporary name, then renamed: no run leaves a
    // torn storage file.
    const std::string temporary = name + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << before << section.str();
    out.close();
    // The stream is closed before it is tested, so an error that shows up only when the last bytes
    // are flushed is caught as well. The test comes first in the condition: after a failed write
    // the rename isn't tried, the former storage file keeps its name and content, and the
    // temporary file is removed before the error is raised.
    if (!out || std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::remove(temporary.c_str());
        fatalError(diag, "FATAL: error opening storage content file " + name, ErrorCode::StorageFileOpen);
    }
}

// Cuts the file name at its last underscore, so "soil_storage_2" becomes "soil_storage". A name
// without an underscore is passed on whole, since rfind then yields npos and substr takes
// everything.
std::string unsatzonmodellklasse::storageFileNote() {
    const ReadBecause because(*this, STORAGE_READ_LABEL, readgrid);
    // The section names the file without the instance's "_<n>".
    return namedFileNote(storageFileName.substr(0, storageFileName.rfind('_')));
}

// Runs after the flow time tables and the runoff arrays have been set up, because it hands the
// tables to the section reader and fills the arrays in place. A missing file ends the run on
// instance 0 and is merely noted on the others.
void unsatzonmodellklasse::readStateFile() {
    const std::string name = inDirectory(inputDir, storageFileName);
    std::ifstream in(name);
    // The runoff in transit is summed on instance 0 (the other instances'
    // zone tables hold zeros from the start on), so an instance above 0 of
    // a run on more instances than the one that wrote the state has nothing
    // to read: its tables as built are what its file would hold.
    if (!in && rank > 0) {
        *diag << "INFORMATION: no storage content file " << name
              << " for this instance; its flow time zones start empty, the runoff in transit is held by instance 0"
              << "[end-entry]";
        return;
    }
    if (!in)
        fatalError(diag, "FATAL: error opening storage content file " + name + storageFileNote(),
                   ErrorCode::StorageFileOpen);
    soilstate::ConcentrationState state;
    state.maxzeit = maxzeit;
    // These are copies, unlike the swap in writeStateFile: the members stay as built while the
    // section is read, and they are replaced further down, after the status has been looked at.
    state.qd = zoneFZT_QD;
    state.qi = zoneFZT_QI;
    state.QDd.assign(tracerCount + 1, std::vector<double>(zoneCount + 1, 0.0));
    state.QIi = state.QDd;
    const soilstate::SectionReadResult result = readSoilStateSection(in, timeInterval, parametersOf(*this), state);
    // This note is printed in both cases, so a run that finds neither section first says that it
    // looked for the older one and then stops with the error below.
    if (result.olderForm || result.status == soilstate::SectionReadResult::SectionMissing)
        *diag << "INFORMATION: couldn't find section [unsatzon_model_v2], looking now for [unsatzon_model] in "
              << name << "[end-entry]";
    if (result.status == soilstate::SectionReadResult::SectionMissing)
        fatalError(diag, "FATAL: error locking for the section [unsatzon_model_v2] or [unsatzon_model] in " + name,
                   ErrorCode::StorageMismatch);
    if (result.status == soilstate::SectionReadResult::Mismatch)
        reportStateMismatch(result.label.c_str(), result.control, result.stored);
    zoneFZT_QD.swap(state.qd);
    zoneFZT_QI.swap(state.qi);
    // Zones start at 1 here, although the writer also stores entry 0; entry 0 of each row keeps
    // the value it had before the read.
    for (int t = 0; t <= tracerCount; ++t)
        for (int k = 1; k <= zoneCount; ++k) {
            QDd[t][k] = state.QDd[t][k];
            QIi[t][k] = state.QIi[t][k];
        }
}

// --- tracers ---

void unsatzonmodellklasse::initTracers(int* errorCode, int count, TracerInfo* tracers, StatisticRegistryEntry*,
                                       int) {
    *errorCode = 0;
    // An inactive model leaves with error code 0 and touches nothing. For an active one the try
    // block below turns whatever is thrown into an error code for the caller: a thrown int is
    // passed on as it is, and anything else becomes ForeignException.
    if (!isActive()) return;
    try {
        if (count > 9)
            fatalError(diag, "FATAL: the soil model carries at most 9 tracers, not " + std::to_string(count),
                       ErrorCode::TracerCount);
        // A negative count is treated like 0. The members are set after the limit has been
        // checked, so a count of 10 stops the set-up with the former values still in place.
        tracerCount = count > 0 ? count : 0;
        tracerTable = tracers;
        computeFlowTimeDistribution();
        const int T = tracerCount;
        // A tracer's number is its index, so every list gets T + 1 entries and entry 0 stays
        // empty.
        tracerStacks.assign(T + 1, nullptr);
        tracerConcentration.assign(T + 1, nullptr);
        tracerConcQD.assign(T + 1, nullptr);
        tracerConcQI.assign(T + 1, nullptr);
        tracerPointFileNames.assign(T + 1, std::string());
        tracerPointBuffers.assign(T + 1, ControlPointBuffer());
        // Without tracers no records are allocated; releaseTracers and flushOutputs therefore test
        // the pointer as well as the count.
        if (T > 0) {
            tracerRecords = new TracerRecord[T + 1];
            for (int t = 1; t <= T; ++t) setUpSoilTracer(t);
        }
        allocateRunoffArrays();
        // finishRun writes the soil section only when this flag is set, and releaseTracers clears
        // it again.
        tracersSetUp = true;
        // Start concentrations at each cell's groundwater layer.
        for (int t = 1; t <= T; ++t)
            for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
                for (int c = 1; c <= geometry.ncols; ++c) {
                    if (zoneGrid[r][c] == geometry.nodata || !isOwn(r, c)) continue;
                    // The groundwater level is used as a layer number: its fraction is dropped and
                    // the result held within 1 to layerCount. With 10 layers, 3.7 gives layer 3, 0
                    // gives layer 1 and 14 gives layer 10, so the stack is read at an existing
                    // level.
                    const int g = std::max(1, std::min(layerCount, static_cast<int>(groundwaterLevel[r][c])));
                    double v = tracerSoilConcentration(t, r, c, g);
                    // A max_conc of 0 or less means that there is no upper limit.
                    if (tracerTable[t].max_conc > 0.0 && v > tracerTable[t].max_conc) v = tracerTable[t].max_conc;
                    tracerConcentration[t][r][c] = v;
                }
        handTracerStartToGroundwater();
        // Has to come before the warm-start block: the mean baseflow concentrations are formed
        // from tracerConcentration while it still holds the value at the groundwater layer, and
        // that block overwrites it with the top layer's.
        initialBaseflow();
        if (readgrid == 1) {
            readStateFile();
            // A run in one go ends each step with the top layer's
            // concentration in this grid (irrigation from groundwater mixes
            // with it); a warm start continues from the same value.
            const OwnCells cells = ownCellsOf(*this, zoneGrid);
            for (int t = 1; t <= T; ++t)
                forEachOwnCell(cells, [&](int r, int c) { tracerConcentration[t][r][c] = topLayerConcentration(t, r, c); });
        }
        // The river exchange exists only next to the groundwater model.
        if (groundwaterFlag) setUpRiverCoupling();
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = ErrorCode::ForeignException;
    }
}

// Sets up one tracer from its configuration entry: the decay factor, the zone statistic, the
// control-point file with its buffer, and finally the storage stack and grids. initTracers must
// have sized the tracer lists and allocated the records beforehand. The character arrays and zone
// records allocated here belong to the record and are freed in releaseTracers.
void unsatzonmodellklasse::setUpSoilTracer(int t) {
    TracerInfo& info = tracerTable[t];
    TracerRecord& rec = tracerRecords[t];
    const int L = layerCount;
    if (info.radioactive == 1) {
        // The factor applies to one sub-step, not to the whole interval; a sub-step count of 0 or
        // less is taken as 1. For an interval of 60, one sub-step and a half_time of 1, it is
        // exp(-0.02888), about 0.9715. It reaches 0.5 when subStep / half_time is 1440.
        const double subStep = timeInterval / (subStepCount > 0 ? subStepCount : 1);
        info.decayFactor = std::exp(-0.00048135220864810215 * subStep / info.half_time);
    }
    // Builds a name from the path, at most three characters of the tracer's name, at most five of
    // the middle part, and the extension. Path "out/", tracer "chloride", middle "point" and
    // extension "s01" give "out/chlpoint.s01". No separator is added after the path, and tracers
    // with the same path and extensions need names that differ within the first three characters.
    auto fileName = [&](const char* middle, const std::string& extension) {
        char buf[TEXT_BUFFER];
        std::snprintf(buf, sizeof buf, "%s%.3s%.5s.%s", info.path.c_str(), info.name.c_str(), middle,
                      extension.c_str());
        return std::string(buf);
    };
    // The parentheses zero every field of the new records; code and area fraction are then taken
    // from the model's zone table, entry 0 included.
    rec.zoneRecords = new ZoneRecord[zoneCount + 1]();
    for (int k = 0; k <= zoneCount; ++k) {
        rec.zoneRecords[k].code = zoneTable[k].code;
        rec.zoneRecords[k].areaFraction = zoneTable[k].areaFraction;
    }
    rec.statisticFileName = new char[TEXT_BUFFER];
    std::snprintf(rec.statisticFileName, TEXT_BUFFER, "%s", fileName(moduleName, info.statext).c_str());
    char title[300];
    std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, info.name.c_str());
    // The statistic is given the address of the record's own zoneRecords pointer and the name
    // buffer above, which is why releaseTracers deletes the statistic before it frees either of
    // them.
    rec.statistic = makeZoneStatistic(*this, statisticRegistry, registryCapacity, &rec.zoneRecords, zoneCount,
                                      info.statcode, 99, rec.statisticFileName, title);

    // The file is started anew with its header line alone; writeControlPointRows later appends the
    // data rows to it. The header is written under a temporary name first, so a failure leaves a
    // file of an earlier run as it was.
    if (controlPointActive) {
        const std::string name = fileName("point", info.statext);
        std::string header;
        char buf[400];
        std::snprintf(buf, sizeof buf, "YY\tMM\tDD\tHH\t%s[%d][%d]", title, controlRow, controlColumn);
        header = buf;
        for (int j = 1; j <= L; ++j) header += "[" + std::to_string(j) + "]\t";
        const std::string temporary = name + ".tmp";
        FILE* out = std::fopen(temporary.c_str(), "wt");
        const bool written = out && std::fputs((header + "\n").c_str(), out) >= 0;
        // fclose is called whenever the file was opened, even after a failed fputs, and its result
        // counts because buffered text may fail to reach the disk only at this point.
        const bool closed = out && std::fclose(out) == 0;
        if (!written || !closed || std::rename(temporary.c_str(), name.c_str()) != 0) {
            std::remove(temporary.c_str());
            fatalError(diag, "FATAL: error opening tracer concentration file " + name,
                       ErrorCode::SpecialOutputAppend);
        }
        tracerPointFileNames[t] = name;
        ControlPointBuffer& b = tracerPointBuffers[t];
        b.valuesPerRow = L + 1;
        // The number of rows that fit into 2097152 bytes, at 8 bytes for each of the L + 1 values
        // and 16 more per row. With 10 layers a row takes 104 bytes, which gives 20164 rows.
        // However many layers there are, at least one row remains.
        int capacity = 2097152 / ((L + 1) * 8 + 16);
        if (capacity < 1) capacity = 1;
        // Rows are counted from 1, so one more than the capacity is allocated and row 0 stays
        // unused; nextRow and isFull rely on this.
        b.rows.resize(capacity + 1);
        for (ControlPointBuffer::Row& row : b.rows) row.values.assign(L + 1, 0.0);
    }

    const std::string stackFile = fileName(moduleName, info.gridext);
    rec.gridFileName = new char[TEXT_BUFFER];
    std::snprintf(rec.gridFileName, TEXT_BUFFER, "%s", stackFile.c_str());
    const std::string stackName = "concstor_tracer_" + std::to_string(t) + "_" + moduleName;
    const int r1 = geometry.rowFrom, r2 = geometry.rowTo;
    double*** stack = nullptr;
    // A warm start takes the stack from the file instead of the initial concentrations. Its level
    // count must equal the soil's layer count, as later code indexes levels up to L; a stack of
    // another height is freed before the error is raised.
    if (readgrid == 1) {
        const int levels = readStack(stackFile.c_str(), &stack, 0);
        if (levels != L) {
            if (stack) free3DMatrix(stack, r1, r2);
            fatalError(diag,
                       "FATAL: wrong number of levels in stack " + stackFile + " (there are " +
                           std::to_string(levels) + " levels, it must be " + std::to_string(L),
                       ErrorCode::StackLevels);
        }
    } else {
        stack = newStack(r1, r2, L, geometry.nodata, geometry.nodata);
        for (int r = r1; r <= r2; ++r)
            for (int c = 1; c <= geometry.ncols; ++c) {
                // Level 0 (the surface) too: a cell outside the zones holds
                // nodata whichever instance's strip it lies in.
                if (!isOwn(r, c) || zoneGrid[r][c] == geometry.nodata) {
                    stack[r][c][0] = geometry.nodata;
                    continue;
                }
                const SoilTypeEntry* soil = soilOf(r, c);
                const double* d = soil ? soil->getLayerThicknesses() : nullptr;
                // This layer number divides the column: layers above it start with soilini, the
                // layer itself and those below it with gwini. With g = 4, layers 1 to 3 get
                // soilini and layers from 4 on get gwini.
                const int g = static_cast<int>(groundwaterLevel[r][c]);
                for (int j = 1; j <= L; ++j) {
                    const double initial = j < g ? info.soilini : info.gwini;
                    // For an evaporating tracer the stack holds the concentration itself,
                    // otherwise the amount stored in the layer's water. A layer 0.1 m thick with
                    // water content 0.3 and concentration 5 stores 0.1 * 0.3 * 5 * 1000 = 150.
                    // Without a soil entry the amount is 0. appendControlPointRows makes the same
                    // distinction when it turns the stored value back into a concentration.
                    stack[r][c][j] = info.evaporating ? initial : (d ? d[j] * theta[r][c][j] * initial * 1000.0 : 0.0);
                }
            }
    }
    double** concentration = newGrid(r1, r2, 0.0, geometry.nodata);
    // A cell outside the zones holds nodata whichever instance's strip it
    // lies in, so the written grid is the same on any split.
    for (int r = r1; r <= r2; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
            if (zoneGrid[r][c] == geometry.nodata) concentration[r][c] = geometry.nodata;
    // Registers the concentration grid and the stack together under the stack's file name. The
    // index that comes back is needed at once to set keepData on the table entry.
    rec.storageGridIndex = keep(stackFile, concentration, stack, L, stackName.c_str(), info.gridcode, r1, r2);
    // The end of each step keeps the top layer's concentration in the grid.
    gridTable[rec.storageGridIndex].keepData = 1;
    // The lists and the record refer to the same memory, not to copies. releaseTracers doesn't
    // free the stack or the grid, since they were handed to keep.
    tracerStacks[t] = stack;
    tracerConcentration[t] = concentration;
    rec.storageGrid = concentration;
    const std::string qdName = "_CONC_QD_" + std::to_string(t) + "_";
    const std::string qiName = "_CONC_QI_" + std::to_string(t) + "_";
    tracerConcQD[t] = keepNewGrid(qdName, qdName.c_str(), 0, HELD, 0.0, geometry.nodata);
    tracerConcQI[t] = keepNewGrid(qiName, qiName.c_str(), 0, HELD, 0.0, geometry.nodata);
}

// Computes each subbasin's starting baseflow and its tracer concentrations as weighted means.
// Every instance collects one entry per own cell, the fold sums the entries by subbasin, and
// instance 0 alone stores the means in Qg. For two cells of weight 1 with baseflow 1 and 3 and
// concentrations 10 and 2, the flow is (1 + 3) / 2 = 2 and the concentration (10 + 6) / 4 = 4.
void unsatzonmodellklasse::initialBaseflow() {
    const int T = tracerCount;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    gatherCells.clear();
    const int fields = 3 + 3 * T;
    // An entry starts with row, column, subbasin index and a 0, followed by the fields to be
    // summed: three for the water and three per tracer. Two tracers make 9 fields and 13 numbers.
    // The fold's callback sees the fields alone, so entry[4 + 3 * t] is v[3 * t] there; a change
    // in the layout must be made in both places.
    std::vector<double> entry(4 + fields);
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        const int s = zoneIndex[static_cast<int>(zoneGrid[r][c])];
        // Without the groundwater model the baseflow follows from the groundwater distance, and a
        // distance of 0 gives QBRedFaktor itself. With the groundwater model the grid is used as
        // it stands.
        if (!groundwaterFlag && baseflow && groundwaterDistance)
            baseflow[r][c] = QBRedFaktor[s] * std::exp(kelsqlat[s] * groundwaterDistance[r][c]);
        const double w = relCellArea ? relCellArea[r][c] : 1.0;
        const double b = baseflow ? baseflow[r][c] : 0.0;
        entry[0] = r;
        entry[1] = c;
        entry[2] = s;
        entry[3] = 0;
        entry[4] = b * w;
        entry[5] = 1.0;
        entry[6] = w;
        for (int t = 1; t <= T; ++t) {
            // The concentration is weighted with the flow as well as the cell weight, so a cell
            // without baseflow doesn't influence its subbasin's concentration, however high its
            // own is.
            entry[4 + 3 * t] = b * w * tracerConcentration[t][r][c];
            entry[5 + 3 * t] = b;
            entry[6 + 3 * t] = b * w;
        }
        gatherCells.insert(gatherCells.end(), entry.begin(), entry.end());
    });
    std::vector<double> sums(static_cast<std::size_t>(zoneCount + 1) * fields, 0.0);
    foldInRowOrder(gatherCells, fields, [&](int k, int, const double* v) {
        for (int f = 0; f < fields; ++f) sums[static_cast<std::size_t>(k) * fields + f] += v[f];
    });
    // The return stands after the fold because the other instances still have to contribute their
    // cells; they leave their Qg unchanged.
    if (rank != 0) return;
    // Means over every instance's cells, 0 for a subbasin without weight.
    for (int k = 1; k <= zoneCount; ++k) {
        const double* v = &sums[static_cast<std::size_t>(k) * fields];
        Qg[0][k] = v[2] > 0.0 ? v[0] / v[2] : 0.0;
        for (int t = 1; t <= T; ++t) Qg[t][k] = v[2 + 3 * t] > 0.0 ? v[3 * t] / v[2 + 3 * t] : 0.0;
    }
}

// Frees what setUpSoilTracer allocated for the records and first writes the control-point rows
// still in the buffers. The file names and buffers are cleared after the loop, since the writing
// needs them. finishRun must have written the storage file by then, as the runoff arrays are
// released here.
void unsatzonmodellklasse::releaseTracers() {
    if (!isActive()) return;
    for (int t = 1; t <= tracerCount && tracerRecords; ++t) {
        TracerRecord& rec = tracerRecords[t];
        if (rec.statistic) {
            rec.statistic->releaseStatistic();
            delete rec.statistic;
        }
        delete[] rec.statisticFileName;
        delete[] rec.gridFileName;
        delete[] rec.zoneRecords;
        if (controlPointActive && state && t < static_cast<int>(tracerPointBuffers.size()))
            writeControlPointRows(tracerPointFileNames[t], tracerPointBuffers[t], 1, layerCount);
    }
    delete[] tracerRecords;
    tracerRecords = nullptr;
    tracerPointBuffers.clear();
    tracerPointFileNames.clear();
    releaseRunoffArrays();
    releaseRiverCoupling();
    tracersSetUp = false;
}

// --- control-point rows ---

void unsatzonmodellklasse::writeControlPointRows(const std::string& fileName, ControlPointBuffer& buffer, int first,
                                                 int last) {
    // An empty buffer leaves the file alone, so calling this again after a flush adds nothing.
    if (buffer.rowCount == 0) return;
    // A last index of 0 stands for all soil layers.
    if (last == 0) last = layerCount;
    // Ctrl-C is ignored while rows are being appended, so an interrupt can't leave half a row or
    // rows that are in the file and still counted in the buffer. The former handler is put back on
    // both ways out, on the failing one before the error is raised.
    void (*previous)(int) = std::signal(SIGINT, SIG_IGN);
    *diag << "write " << fileName << "[end-entry]";
    FILE* out = std::fopen(fileName.c_str(), "a+");
    if (!out) {
        std::signal(SIGINT, previous);
        fatalError(diag, "FATAL: \nerror opening file " + fileName, ErrorCode::SpecialOutputAppend);
    }
    for (int i = 1; i <= buffer.rowCount; ++i) {
        const ControlPointBuffer::Row& row = buffer.rows[i];
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year), static_cast<long>(row.month),
                     static_cast<long>(row.day), static_cast<long>(row.hour));
        // The row's own size bounds the loop too, so a caller may pass a last index beyond the
        // columns the buffer holds.
        for (int v = first; v <= last && v < static_cast<int>(row.values.size()); ++v)
            std::fprintf(out, "\t%g", row.values[v]);
        std::fputc('\n', out);
    }
    std::fclose(out);
    *diag << "(" << static_cast<long>(layerCount + 2) * buffer.rowCount * 8 << " of " << 2097152 << " buffer-bytes)"
          << "[end-entry]";
    // Resetting the counter is all it takes to empty the buffer: the rows stay allocated, and
    // nextRow clears each one before it is filled again.
    buffer.rowCount = 0;
    std::signal(SIGINT, previous);
}

namespace {

// The next row of a buffer with its date; null when the buffer is full (it
// is written out after every sub-step, so that happens only to a buffer of
// no capacity).
ControlPointBuffer::Row* nextRow(ControlPointBuffer& b, int minute, int hour, int day, int month, int year) {
    if (b.rowCount + 1 >= static_cast<int>(b.rows.size())) return nullptr;
    // The counter is raised before it is used, so the first row is row 1. The values are set to 0
    // below, so a column that a sub-step doesn't fill is written as 0 and not with the number of
    // an earlier row.
    ControlPointBuffer::Row& row = b.rows[static_cast<std::size_t>(++b.rowCount)];
    row.year = year;
    row.month = month;
    row.day = day;
    row.hour = hour;
    row.minute = minute;
    std::fill(row.values.begin(), row.values.end(), 0.0);
    return &row;
}

// The same condition under which nextRow returns null; the two must stay alike, or a buffer could
// refuse rows without ever being written out.
bool isFull(const ControlPointBuffer& b) { return b.rowCount + 1 >= static_cast<int>(b.rows.size()); }

}  // namespace

// Adds one row per buffer for the sub-step just computed and writes out those buffers that have
// become full. Called on an instance with an active control point, it reads the stacks directly at
// that cell. Six buffers are required; the seventh, for the temperature, may be missing.
void unsatzonmodellklasse::appendControlPointRows(int minute, int hour, int day, int month, int year) {
    if (!controlPointActive || controlPointBuffers.size() < 6) return;
    const int r = controlRow, c = controlColumn;
    const int L = layerCount;
    const double nodata = geometry.nodata;
    // A grid that doesn't exist, or has no such row, yields nodata, so the columns keep their
    // places whichever grids a run has.
    auto at = [&](double** g) { return g && g[r] ? g[r][c] : nodata; };
    auto named = [&](const char* name) { return at(optionalGrid(name)); };
    // Buffers as created: head, other data, water content, flux,
    // evapotranspiration detail, interflow, temperature.
    if (hruMode == 0) {
        // The evapotranspiration detail uses index 0 as well, which is why this buffer is written
        // from column 0 and the others from column 1.
        if (ControlPointBuffer::Row* row = nextRow(controlPointBuffers[4], minute, hour, day, month, year))
            for (int k = 0; k <= L && k < static_cast<int>(controlEtr.size()); ++k) row->values[k] = controlEtr[k];
        if (ControlPointBuffer::Row* row = nextRow(controlPointBuffers[5], minute, hour, day, month, year))
            for (int k = 1; k <= L && k < static_cast<int>(controlInterflow.size()); ++k)
                row->values[k] = controlInterflow[k];
        if (ControlPointBuffer::Row* row = nextRow(controlPointBuffers[1], minute, hour, day, month, year)) {
            // The order of these 18 values is the order of the columns in the file. Together with
            // six values per land use layer they make (landuseLayerCount + 3) * 6 columns, the
            // last index used when this buffer is written; a value added here changes that formula
            // too.
            const double values[] = {at(directflowGrid),
                                     at(interflowGrid),
                                     at(baseflow),
                                     controlInfiltration,
                                     named("river_infiltration"),
                                     named("river_exfiltration"),
                                     at(rechargeGrid),
                                     at(capillaryRiseGrid),
                                     at(percolationGrid),
                                     at(macroporeGrid),
                                     at(drainageFlowGrid),
                                     at(pondingStorage),
                                     at(infiltrationExcessGrid),
                                     at(groundwaterDistance),
                                     at(groundwaterLevel),
                                     at(rootGrid),
                                     at(albedo),
                                     at(evaporationResistance)};
            int v = 0;
            for (double x : values) row->values[static_cast<std::size_t>(++v)] = x;
            auto layerGrid = [&](const std::vector<double**>& grids, int l) {
                return l < static_cast<int>(grids.size()) ? at(grids[static_cast<std::size_t>(l)]) : nodata;
            };
            // Goes on only while a whole group of six still fits into the row. With 3 layers and
            // 37 entries the groups end at 24, 30 and 36, and index 36 is the last one.
            for (int l = 1; l <= landuseLayerCount && v + 6 < static_cast<int>(row->values.size()); ++l)
                for (const std::vector<double**>* grids :
                     {&leafAreaGrids, &coverageGrids, &canopyResistanceGrids, &interceptionResistanceGrids,
                      &rootDepthGrids, &roughnessGrids})
                    row->values[static_cast<std::size_t>(++v)] = layerGrid(*grids, l);
        }
    }
    // The state of the control cell's column after the sub-step.
    const std::pair<int, double***> stacks[] = {
        {3, qDown}, {2, theta}, {0, hydraulicHeads}, {6, heatSettings.method > 0 ? soilTemperature : nullptr}};
    // A stack that is null is passed over, and so is the temperature when the heat method is off;
    // their buffers then get no row for this sub-step.
    for (const auto& [i, stack] : stacks) {
        if (!stack || i >= static_cast<int>(controlPointBuffers.size())) continue;
        if (ControlPointBuffer::Row* row = nextRow(controlPointBuffers[static_cast<std::size_t>(i)], minute, hour,
                                                   day, month, year))
            for (int k = 1; k <= L; ++k) row->values[static_cast<std::size_t>(k)] = stack[r][c][k];
    }
    // names[j] belongs to buffer buffers[j]. The no-argument writeControlPointRows pairs the same
    // files and buffers in a different order, so a change to one list has to be made in the other.
    const std::string* names[] = {&pointFileNames[0], &pointFileNames[1], &pointFileNames[2],
                                  &temperaturePointFileName, &pointFileNames[3], &pointFileNames[4],
                                  &pointFileNames[5]};
    const int buffers[] = {3, 2, 0, 6, 1, 4, 5};
    for (int j = 0; j < 7; ++j) {
        const int i = buffers[j];
        if (i >= static_cast<int>(controlPointBuffers.size())) continue;
        ControlPointBuffer& b = controlPointBuffers[static_cast<std::size_t>(i)];
        // Buffers with room left keep their rows in memory until they fill up, or until
        // flushOutputs or finishRun writes them.
        if (!isFull(b)) continue;
        const int first = i == 4 ? 0 : 1;
        const int last = i == 1 ? (landuseLayerCount + 3) * 6 : layerCount;
        writeControlPointRows(*names[j], b, first, last);
    }

    // The tracers' concentrations in the control cell's layers.
    const SoilTypeEntry* soil = soilOf(r, c);
    for (int t = 1; t <= tracerCount && t < static_cast<int>(tracerPointBuffers.size()); ++t) {
        ControlPointBuffer& b = tracerPointBuffers[static_cast<std::size_t>(t)];
        if (!tracerStacks[t]) continue;
        if (ControlPointBuffer::Row* row = nextRow(b, minute, hour, day, month, year))
            for (int k = 1; k <= L; ++k) {
                const double stored = tracerStacks[t][r][c][k];
                if (tracerTable[t].evaporating) {
                    row->values[static_cast<std::size_t>(k)] = stored;
                    continue;
                }
                const double th = theta[r][c][k];
                const double d = soil && k <= soil->layerCount ? soil->getLayerThicknesses()[k] : 0.0;
                // Divides the stored amount by the layer's water in mm: 150 / (0.1 * 1000 * 0.3)
                // gives back the concentration 5. A layer that is practically dry or has no
                // thickness gets the marker 1e9, which keeps the division away from 0.
                row->values[static_cast<std::size_t>(k)] = th > 1e-5 && d > 0.0 ? stored / (d * 1000.0 * th) : 1e9;
            }
        if (isFull(b)) writeControlPointRows(tracerPointFileNames[t], b, 1, layerCount);
    }
}

// Writes out whatever the buffers hold, full or not. Unlike the tracers' rows, which flushOutputs
// and releaseTracers write themselves, these belong to the model's own files.
void unsatzonmodellklasse::writeControlPointRows() {
    if (!controlPointActive) return;
    // The buffers in the order they were created: head, other data, water
    // content, flux, evapotranspiration detail, interflow, temperature.
    const std::string* names[] = {&pointFileNames[2], &pointFileNames[3], &pointFileNames[1], &pointFileNames[0],
                                  &pointFileNames[4], &pointFileNames[5], &temperaturePointFileName};
    const int firsts[] = {1, 1, 1, 1, 0, 1, 1};
    for (std::size_t i = 0; i < controlPointBuffers.size() && i < 7; ++i) {
        ControlPointBuffer& b = controlPointBuffers[i];
        const int last = i == 1 ? (landuseLayerCount + 3) * 6 : layerCount;
        writeControlPointRows(*names[i], b, firsts[i], last);
    }
}

// Brings the buffered output to disk without releasing anything, so the run can go on afterwards.
void unsatzonmodellklasse::flushOutputs() {
    if (!isActive()) return;
    writeControlPointRows();
    for (int t = 1; t <= tracerCount && t < static_cast<int>(tracerPointBuffers.size()); ++t)
        if (controlPointActive) writeControlPointRows(tracerPointFileNames[t], tracerPointBuffers[t], 1, layerCount);
    // The array fixes the order in which the statistics are written. Entries that depend on a
    // setting or an optional grid become null when that is absent, and the loop below skips them.
    zonalstatistic* order[] = {statistics[ST_QD],
                               statistics[ST_QI],
                               statistics[ST_QB],
                               groundwaterFlag ? statistics[ST_GWIN] : nullptr,
                               groundwaterFlag ? statistics[ST_GWEX] : nullptr,
                               statistics[ST_QG],
                               statistics[ST_SB_1],
                               statistics[ST_SB_2],
                               immobilisedStatistic,
                               statistics[ST_ROOT],
                               statistics[ST_GWSTAND],
                               statistics[ST_GWN],
                               statistics[ST_INFILT],
                               statistics[ST_MACRO],
                               method > 2 ? subStepStatisticObject : nullptr,
                               statistics[ST_INFEX],
                               maxPondingStorage ? statistics[ST_POND] : nullptr,
                               drainageDepth ? statistics[ST_QDRAIN] : nullptr,
                               heatSwitch > 0 && heatSettings.method > 0 ? thawDepthStatisticObject : nullptr};
    for (zonalstatistic* s : order)
        if (s) s->writeStatisticBuffer();
    for (int t = 1; t <= tracerCount && tracerRecords; ++t)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->writeStatisticBuffer();
}

// --- end of the run ---

void unsatzonmodellklasse::reduceSoilWaterSums(double sums[4]) {
    const int L = layerCount;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    // The glacier fraction of a cell, held within 0 to 1. It is 0 without a glacier grid; the
    // negated comparison sends negative values and NaN to 0 as well.
    auto glacierShare = [&](int r, int c) {
        if (!glacierGrid || !glacierGrid[r]) return 0.0;
        const double g = glacierGrid[r][c];
        if (!(g >= 0.0)) return 0.0;
        return g > 1.0 ? 1.0 : g;
    };
    gatherCells.clear();
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        // Cells whose zone code isn't positive are left out of both the water sums and the
        // weights.
        if (!(zoneGrid[r][c] > 0.0)) return;
        const SoilTypeEntry* soil = soilOf(r, c);
        const double g = glacierShare(r, c);
        const double a = relCellArea ? relCellArea[r][c] : 1.0;
        double u = 0.0, s = 0.0;
        if (soil) {
            const double* d = soil->getLayerThicknesses();
            for (int j = 1; j <= L; ++j) {
                u += theta[r][c][j] * d[j];
                s += soil->getThetaSat(j) * d[j];
            }
        }
        // The free part of a cell counts with its actual water content, the glacier part as
        // saturated. With u = 0.4, s = 0.6 and a glacier share of 0.25 the water fields are 0.3
        // and 0.15; for a cell weight of 1 both weights are 1. The 0 in the third place puts all
        // cells into one group, so a single set of four sums results.
        const double entry[8] = {double(r), double(c), 0.0, 0.0, u * (1.0 - g), s * g, (1.0 - g) * a + g,
                                 g * a + (1.0 - g)};
        gatherCells.insert(gatherCells.end(), entry, entry + 8);
    });
    for (int i = 0; i < 4; ++i) sums[i] = 0.0;
    foldInRowOrder(gatherCells, 4, [&](int, int, const double* v) {
        for (int i = 0; i < 4; ++i) sums[i] += v[i];
    });
}

void unsatzonmodellklasse::writeEndReport() {
    char line[512];
    // Opens the log for each text and closes it again. A log that can't be opened costs just the
    // report: it gives a warning, and the end of the run continues.
    auto appendToLog = [&](int instance, const std::string& text) {
        char name[64];
        std::snprintf(name, sizeof name, "modell_%d.log", instance);
        FILE* log = std::fopen(name, "a+");
        if (!log) {
            *diag << "WARNING: the model log " << name << " cannot be opened; the soil water report is not written"
                  << "[end-entry]";
            return;
        }
        std::fputs(text.c_str(), log);
        std::fclose(log);
    };
    if (controlPointActive) {
        const SoilTypeEntry* soil = soilOf(controlRow, controlColumn);
        double w = 0.0;
        if (soil) {
            const double* d = soil->getLayerThicknesses();
            // Water content times thickness in m, times 1000, gives mm: 0.3 in a layer of 0.1 m
            // adds 30 mm. Without a soil entry the report shows 0.
            for (int j = 1; j <= layerCount; ++j) w += theta[controlRow][controlColumn][j] * d[j] * 1000.0;
        }
        std::snprintf(line, sizeof line,
                      "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n", rank,
                      controlRow, controlColumn, w);
        appendToLog(rank, line);
    }
    double sums[4];
    // Called on every instance before the others leave at the next line, because each one supplies
    // its own cells to the sums.
    reduceSoilWaterSums(sums);
    if (rank != 0) return;
    // When all cell weights are 1, both divisors equal the number of cells, so the two figures are
    // shares of one mean and their sum is the mean over all cells. A single cell with 0.3 and 0.15
    // is reported as 0.45. A weight sum of 0 gives 0 instead of a division by zero.
    const double unglacierized = sums[2] > 0.0 ? sums[0] / sums[2] : 0.0;
    const double glacierized = sums[3] > 0.0 ? sums[1] / sums[3] : 0.0;
    std::string text;
    std::snprintf(line, sizeof line, "mean soil water content for all cells at model-end: %lf m^3/m^2\n",
                  glacierized + unglacierized);
    text += line;
    std::snprintf(line, sizeof line,
                  "mean soil water content for unglacierized or only partly unglacierized cells at model-end: %lf "
                  "m^3/m^2\n",
                  unglacierized);
    text += line;
    std::snprintf(line, sizeof line,
                  "mean soil water content for partly or completely glacierized cells at model-end: %lf m^3/m^2\n",
                  glacierized);
    text += line;
    appendToLog(0, text);
}

// The gather brings only the cells some instance owns, the cells of the zone
// grid; the elevation model's cells outside it keep nodata there, while one
// instance writes them as read. Instance 0 holds the whole elevation model
// and nothing changes a cell outside the zones, so its values fill them in:
// the "_out" grid is then the same on any instance count.
void unsatzonmodellklasse::keepCellsOutsideZones(double** gathered) const {
    const GridTableEntry& dem = gridTable[2];
    double** zone = gridTable[1].data;
    if (!zone || !dem.data) return;
    const double nodata = geometry.nodata;
    // Only rows that both grids hold and that lie within the model area are visited: tables for
    // rows 1 to 50 and 3 to 60 with 55 model rows give 3 to 50. If they share no row, the loop
    // doesn't run.
    const int first = std::max(1, std::max(dem.rowFrom, gridTable[1].rowFrom));
    const int last = std::min(geometry.nrows, std::min(dem.rowTo, gridTable[1].rowTo));
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
            if (!(zone[r][c] > nodata)) gathered[r][c] = dem.data[r][c];
}

// The order matters. The storage file and the end report need the tracer arrays and the soil
// grids, so they come before any release; after releaseTracers the tracersSetUp flag is off and
// the storage file would be skipped. The control-point rows are written before their buffers are
// cleared. An inactive model goes straight to releaseAll.
void unsatzonmodellklasse::finishRun(bool routingActive) {
    if (isActive()) {
        // The routing sets the lakes' ponding after this model's last step;
        // the state a warm start reads is the ponding as the run ends. The
        // routing has released its grids since, and a look-up by name stops
        // at their emptied entries: the entry is the one holding the grid.
        if (maxPondingStorage && pondingStorage)
            for (int i = 1; i < GRID_TABLE_SIZE; ++i)
                if (gridTable[i].data == pondingStorage) {
                    writeEndStateGrid(i);
                    break;
                }
        // The flag is passed on as append: with routing active, what the storage file already
        // holds stays in front of the soil section.
        if (state && tracersSetUp) writeStateFile(routingActive);
        if (state) writeEndReport();
        releaseTracers();
        if (controlPointActive && state) writeControlPointRows();
        controlPointBuffers.clear();
        releaseOwned();
        // The elevation model as the run leaves it, whole on instance 0.
        if (gridTable && gridTable[2].data && gridTable[2].fileName) {
            // With several instances this is a gathered copy that has to be freed below; with one
            // it is the table's own grid, which must not be freed here. That is why the release
            // asks for size > 1 again.
            double** whole = size > 1 ? MPIGatherGridCopy(this, 2, nullptr) : gridTable[2].data;
            if (size > 1 && rank == 0 && whole) keepCellsOutsideZones(whole);
            if (rank == 0 && whole) {
                // A netCDF input's "<variable>index" would end up in the name.
                const std::string name = outputNameOfInput(gridTable[2].fileName, "_out");
                writeGridWithDate(name.c_str(), whole, writeAscii, writeDouble, writeNetcdf, -1, -1, -1, -1, -1);
            }
            if (size > 1 && whole) freeMatrix(whole, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
        }
    }
    releaseAll();
}
