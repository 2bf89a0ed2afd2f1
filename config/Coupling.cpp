/*
 * Exchanges grids and zone statistics with an external model through files. readCouplingParameters
 * fills a CouplingState from the control file, and linkCouplingGrids then resolves its names to
 * grid positions and registry entries, which the later calls rely on. In the time loop
 * readExternalGrids takes input in, accumulateCouplingOutput collects a step without writing, and
 * writeCouplingOutput adds the current step and writes. Instance 0 handles the exchange files and
 * shares the outcome through stopTogether, so the reading and writing calls are collective.
 */
#include "config/Coupling.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "base/MPIDistribution.h"
#include "base/interrupt.h"
#include "base/ncGridWriter.h"
#include "base/platform.h"
#include "config/ExchangeFiles.h"
#include "config/MessageText.h"
#include "config/ZoneTable.h"
#include "statistics/zonalstatistic.h"

namespace {

constexpr int TITLE_SHOWN = 150;

// A failure found on instance 0 stops every instance with its code; the
// message (when instance 0 has one to give) goes out on instance 0 alone.
void stopTogether(modelobject& mo, int code, const std::string& failure) {
    // The value of instance 0 overwrites the local one, so the other instances simply pass 0.
    // Every instance must get here, or the broadcast blocks.
    MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (code == 0) return;
    if (mo.rank == 0 && !failure.empty()) fatalError(mo.diag, failure, code);
    // Reached by the other instances, and by instance 0 when the failure has already been
    // reported.
    throw code;
}

// Searching backwards from position 0 can only match at the very start of the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
// Sum and Mean must match exactly, whereas SumTotal is a prefix that may carry period letters, as
// in SumTotal_DM. The exact match keeps SumTotal from being taken for Sum.
bool isSum(const std::string& code) { return code == "Sum"; }
bool isMean(const std::string& code) { return code == "Mean"; }
bool isSumTotal(const std::string& code) { return startsWith(code, "SumTotal"); }
// Any other write code sends out the current values and needs no memory between steps.
bool needsAccumulator(const std::string& code) { return isSum(code) || isMean(code) || isSumTotal(code); }

[[noreturn]] void parameterError(modelobject& mo, const char* what) {
    fatalError(mo.diag,
               messageText("FATAL: -----------------error------------\n", what,
                           std::string(mo.moduleName ? mo.moduleName : ""),
                           "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block")
                   .c_str(),
               ErrorCode::BadTableValue);
}

// Cells of a row that this instance owns: inside the zone grid and, where
// the cells are distributed, assigned to this instance.
struct OwnCells {
    // Both members are references, so an OwnCells must not outlive the model object or its grid
    // table.
    const modelobject& mo;
    const GridTableEntry& zones;
    explicit OwnCells(const modelobject& m) : mo(m), zones(m.gridTable[1]) {}

    const double* zoneRow(int r) const {
        // A row that this instance's zone grid does not hold gives null, and forEach then reports
        // its cells as not own.
        return zones.data && r >= zones.rowFrom && r <= zones.rowTo ? zones.data[r] : nullptr;
    }
    // f(row, column, own) for every cell of the column ranges of rows from..to.
    template <typename F>
    void forEach(int from, int to, F&& f) const {
        const double nodata = mo.geometry.nodata;
        for (int r = from; r <= to; ++r) {
            const double* z = zoneRow(r);
            // This range is empty, so the column loop does nothing if zoneColumnsOf leaves it
            // unchanged.
            int first = 0, last = -1;
            zoneColumnsOf(mo, r, first, last);
            for (int c = first; c <= last; ++c) {
                // z is tested first because the row may be null.
                const bool own = z && z[c] != nodata && mo.ownsCell(r, c);
                f(r, c, own);
            }
        }
    }
};

// Own cells 0, every other cell of the own rows nodata (also outside the
// column ranges, so that a grid written without gathering shows no stray 0).
void resetAccumulator(modelobject& mo, ExternalWriteGrid& g) {
    const double nodata = mo.geometry.nodata;
    for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r)
        for (int c = 1; c <= mo.geometry.ncols; ++c) g.accumulator[r][c] = nodata;
    // Second pass: sets the own cells to 0 after the whole rows have been filled with nodata.
    OwnCells(mo).forEach(mo.geometry.rowFrom, mo.geometry.rowTo,
                         [&](int r, int c, bool own) { g.accumulator[r][c] = own ? 0.0 : nodata; });
}

// Adds (or, for a mean, averages in) the grid's own cells; the other cells of
// the column ranges become nodata.
void addToAccumulator(modelobject& mo, ExternalWriteGrid& g, int meanCount) {
    const GridTableEntry& e = mo.gridTable[g.gridIndex];
    // Without data or an accumulator there is nothing to add.
    if (!e.data || !g.accumulator) return;
    const double nodata = mo.geometry.nodata;
    // The entry may hold fewer rows than the grid or reach past its edge, so its range is clipped
    // to 1 ... nrows.
    const int from = std::max(1, e.rowFrom);
    const int to = std::min(mo.geometry.nrows, e.rowTo);
    // A meanCount of 0 asks for a plain sum. Above 0 the current value is added and the total
    // divided, which is meant for the last step of a period only.
    OwnCells(mo).forEach(from, to, [&](int r, int c, bool own) {
        double& a = g.accumulator[r][c];
        if (!own)
            a = nodata;
        else if (meanCount > 0)
            a = (a + e.data[r][c]) / meanCount;
        else
            a += e.data[r][c];
    });
}

// Instance 0: writes the grid in the default form under name (the output
// directory in front of a relative name). The file is made in a private
// directory beside its target and then moved onto it, so nothing planted at
// the target is followed. Returns 0 or a code, with the reason in failure
// when the writer has not reported it already.
int writeExchangeGrid(modelobject& mo, const std::string& name, double** grid, std::string& failure) {
    char path[TEXT_BUFFER];
    std::snprintf(path, sizeof path, "%s", name.c_str());
    prependPath(mo.outputDir, path);
    // The path is made absolute before the separator is searched, since the file name is cut out
    // behind it.
    const std::string target = absoluteExchangePath(path);
    std::string directory;
    if (!makePrivateDirectoryBeside(target, directory)) {
        if (mo.diag) *mo.diag << "FATAL: error opening " << target << "[end-entry]";
        // The reason is already in the diagnostic stream and failure stays empty, so stopTogether
        // throws the code without a second message.
        return 26;
    }
    const long slash = lastDirSeparator(target.c_str());
    const std::string inside = directory + "/" + target.substr(static_cast<size_t>(slash + 1));
    std::string written = inside;
    std::string finalName = target;
    // The netCDF writer uses a name derived from the given one. What netcdfFileName appends to
    // inside is appended to the target as well, which relies on it leaving the front part
    // unchanged.
    if (mo.writeNetcdf) {
        char buffer[TEXT_BUFFER];
        netcdfFileName(buffer, inside.c_str());
        written = buffer;
        finalName = target + written.substr(inside.size());
    }
    // A code thrown by the writer is caught and returned. If it left this function, instance 0
    // would miss the broadcast in stopTogether and the others would wait there.
    try {
        mo.writeGridWithDate(inside.c_str(), grid, mo.writeAscii != 0, mo.writeDouble != 0, mo.writeNetcdf != 0, -1,
                             -1, -1, -1, -1);
    } catch (int code) {
        // The file goes first, because rmdir removes only an empty directory.
        unlink(written.c_str());
        rmdir(directory.c_str());
        return code;
    }
    if (!moveOutOfPrivateDirectory(directory, written, finalName)) {
        failure = "FATAL: error renaming " + written + " to " + finalName;
        return ErrorCode::GridFileAccess;
    }
    return 0;
}

// Gathers the grid on instance 0 and writes it there; every instance learns
// the outcome, so that all stop together. Collective.
void gatherAndWrite(modelobject& mo, const std::string& name, double** grid) {
    // With one instance the grid is already whole and is written directly.
    double** copy = mo.size > 1 ? MPIGatherGridCopy(&mo, 0, grid) : nullptr;
    int code = 0;
    std::string failure;
    if (mo.rank == 0) code = writeExchangeGrid(mo, name, copy ? copy : grid, failure);
    // Freed before stopTogether, which may throw.
    if (copy) mo.freeMatrix(copy, 1, mo.geometry.nrows, 1, mo.geometry.ncols, mo.geometry.nrows);
    stopTogether(mo, code, failure);
}

void writePeriodFiles(modelobject& mo, const ExternalWriteGrid& g, int day, int month, int year, bool dayChanged,
                      bool monthChanged, bool yearChanged) {
    // The letters after SumTotal_ choose the files: D, DM and DMY write at a day change, M, MY, DM
    // and DMY at a month change, Y, MY and DMY at a year change. Plain SumTotal writes none of
    // them. The change flags must agree on all instances, since each write is collective.
    const std::string& code = g.writeCode;
    // Without a separator slash is negative, the directory stays empty and base becomes the whole
    // name.
    const long slash = lastDirSeparator(g.fileName.c_str());
    const std::string directory = slash < 0 ? std::string() : g.fileName.substr(0, static_cast<size_t>(slash) + 1);
    const std::string base = g.fileName.substr(static_cast<size_t>(slash + 1));
    char name[TEXT_BUFFER + 64];
    if (dayChanged && startsWith(code, "SumTotal_D")) {
        // The period goes in front of the file name, not of the directory: out/gw.grd on 9 March
        // 2001 becomes out/SumTotal_EndOf_Day_2001_03_09_gw.grd.
        std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Day_%.04d_%.02d_%.02d_%s", directory.c_str(), year, month,
                      day, base.c_str());
        gatherAndWrite(mo, name, g.accumulator);
    }
    if (monthChanged && (startsWith(code, "SumTotal_M") || startsWith(code, "SumTotal_DM"))) {
        std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Month_%.04d_%.02d_%s", directory.c_str(), year, month,
                      base.c_str());
        gatherAndWrite(mo, name, g.accumulator);
    }
    if (yearChanged && (code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY")) {
        std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Year_%.04d_%s", directory.c_str(), year, base.c_str());
        gatherAndWrite(mo, name, g.accumulator);
    }
}

void writeStatisticFile(modelobject& mo, const ExternalStatistic& s, int count, int hour, int day, int month,
                        int year) {
    StatisticRegistryEntry& entry = *s.entry;
    std::ostringstream out;
    char line[64];
    std::snprintf(line, sizeof line, "date: %04d-%02d-%02d\nhour: %02dh\n", year, month, day, hour);
    out << line;
    std::string title = entry.title ? entry.title : "";
    // The cut title is marked with three dots, so it can be 153 characters long.
    if (title.size() > TITLE_SHOWN) title = title.substr(0, TITLE_SHOWN) + "...";
    out << title << "; " << mo.zoneCount << " zones\n";
    double average = 0.0;
    // The columns in use are 1 to columnCount - 1; the accumulator runs over the same range in
    // accumulateCouplingOutput.
    for (int l = 1; l <= entry.columnCount - 1; ++l) {
        const double current = entry.values[l];
        double& accumulated = entry.accumulator[l];
        double written = current;
        // Sum and Mean start again from 0 after writing, while SumTotal keeps its total. For a
        // Mean, stored values 2 and 4 and a current 9 with count 3 give 15 / 3 = 5.
        if (isSum(s.writeCode)) {
            accumulated += current;
            written = accumulated;
            accumulated = 0.0;
        } else if (isSumTotal(s.writeCode)) {
            accumulated += current;
            written = accumulated;
        } else if (isMean(s.writeCode)) {
            accumulated += current;
            written = accumulated / count;
            accumulated = 0.0;
        }
        out << entry.zoneCodes[l] << "\t" << written << "\n";
        // Uses the written value, so the average belongs to the sum or mean shown above it. There
        // is no division by the total weight: the result is an average only for weights that add
        // up to 1.
        average += entry.weights[l] * written;
    }
    out << "average\t" << average << "\n";
    // A file that cannot be written is skipped, as the external model only
    // reads what it finds.
    replaceFileWithText(s.fileName, out.str());
}

}  // namespace

// Answers from the names in the control file, so it is meaningful only after
// readCouplingParameters.
bool CouplingState::hasExternalGroundwaterTable() const {
    for (const ExternalReadGrid& g : readGrids)
        if (g.internalName == "GWTableExtern") return true;
    return false;
}

void readCouplingParameters(modelobject& mo, CouplingState& state) {
    // Set before anything else, so that a control file without the section leaves the coupling
    // off.
    state.couplingMode = 0;
    // The file is closed and opened again so that the search for the section starts at the top.
    if (mo.controlFile) std::fclose(mo.controlFile);
    mo.controlFile = std::fopen(mo.controlFileName, "rt");
    if (!mo.controlFile) {
        fatalError(mo.diag, messageText("FATAL: error opening ", std::string(mo.controlFileName)).c_str(),
                   ErrorCode::CouplingControlOpen);
    }
    FILE* f = mo.controlFile;
    if (!mo.findSection("[ExternalCoupling]", false)) return;
    char line[TEXT_BUFFER];
    mo.readValue(f, "%d", &state.couplingMode, "Coupling mode ", line);
    // Mode 0 switches the coupling off, and the rest of the section is not read.
    if (state.couplingMode == 0) return;

    char text[TEXT_BUFFER];
    // The width of 2400 and the terminator need a buffer of at least 2401 characters.
    mo.readValue(f, "%2400s", text, "name of the semaphore file ", line);
    state.semaphoreFileName = text;
    mo.readValue(f, "%ld", &state.couplingWaitInterval, "wait interval for scanning for external grids ", line);
    char period = 0;
    mo.readValue(f, "%c", &period, "Coupling mode for external grids (I, H, D, M or Y) ", line);
    // The test for 0 is needed because strchr also finds the terminating zero of "IHDMY" and would
    // accept it.
    if (period == 0 || !std::strchr("IHDMY", period))
        parameterError(mo, "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ");
    state.couplingPeriod = period;
    mo.readValue(f, "%d", &state.externalTimeStep, "the external model's timestep in minutes ", line);

    char first[TEXT_BUFFER], second[TEXT_BUFFER], third[TEXT_BUFFER];
    int count = 0;
    mo.readValue(f, "%d", &count, "number external grids (to read)", line);
    state.readGrids.clear();
    for (int k = 0; k < count; ++k) {
        ExternalReadGrid g;
        // Anything but four converted fields means a missing or malformed value, or the end of the
        // file.
        if (std::fscanf(f, "%2400s%2400s%d%d", first, second, &g.fillCode, &g.renameCode) != 4)
            parameterError(mo, "error reading external (read) grid name/entity/fill code/rename code ");
        g.fileName = first;
        g.internalName = second;
        state.readGrids.push_back(g);
    }
    // fscanf leaves the rest of the last entry's line unread, and readValue should begin on the
    // next line. With a count of 0 nothing was scanned, and skipping would lose a line.
    if (count > 0) skipRestOfLine(f);

    mo.readValue(f, "%d", &count, "number external grids (to write)", line);
    // Frees the accumulators of an earlier reading before the list is filled again.
    releaseCoupling(mo, state);
    for (int k = 0; k < count; ++k) {
        if (std::fscanf(f, "%2400s%2400s%2400s", first, second, third) != 3)
            parameterError(mo, "error reading external (write) grid name/entity/Writecode");
        ExternalWriteGrid g;
        g.fileName = first;
        g.internalName = second;
        // Keeps at most 49 characters of the write code.
        g.writeCode = std::string(third).substr(0, 49);
        if (needsAccumulator(g.writeCode)) {
            const int nrows = mo.geometry.nrows;
            // Has room for all rows on each instance, so any row range of a grid entry fits. The
            // pointer is copied into the list, and releaseCoupling frees it from there.
            g.accumulator = mo.allocMatrix(1, nrows, 1, mo.geometry.ncols, nrows);
            state.writeGrids.push_back(g);
            resetAccumulator(mo, state.writeGrids.back());
        } else {
            state.writeGrids.push_back(g);
        }
    }
    if (count > 0) skipRestOfLine(f);

    mo.readValue(f, "%d", &count, "number external Stats (to write)", line);
    state.statistics.clear();
    for (int k = 0; k < count; ++k) {
        if (std::fscanf(f, "%2400s%2400s%2400s", first, second, third) != 3)
            parameterError(mo, "error reading external (write) Statfile name/entity/writecode");
        ExternalStatistic s;
        s.fileName = first;
        s.internalName = second;
        s.writeCode = std::string(third).substr(0, 49);
        state.statistics.push_back(s);
    }
    if (count > 0) skipRestOfLine(f);

    mo.readValue(f, "%2400s", text, "semaphore file name for informing the external model ", line);
    state.notifySemaphoreName = text;
    mo.readValue(f, "%2400s", text, "semaphore Content for informing the external model ", line);
    state.notifySemaphoreContent = text;
    requireSectionEnd(mo, f, "[ExternalCoupling]");
}

namespace {

// The grid-table position of a grid the coupling names; a name that is no
// grid stops the run with the head of the message, the name and the reason.
int findCouplingGrid(modelobject& mo, const std::string& internalName, const std::string& head, int code) {
    const int index = mo.findGrid(internalName.c_str(), false);
    // Valid grid positions start at 1.
    if (index <= 0) {
        fatalError(mo.diag,
                   messageText(head, internalName,
                               "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"),
                   code);
    }
    return index;
}

// The grid a sub-model registered may hold only its instance's rows (and
// their halo): the file is read into a grid of its own, whole on instance 0
// and the own rows with halo elsewhere, and copied into the rows the entry
// holds.
void readIntoEntry(modelobject& mo, const std::string& path, const ExternalReadGrid& g) {
    const GridGeometry& geo = mo.geometry;
    double** read = nullptr;
    mo.readGrid(path.c_str(), &read, g.fillCode, 1, 1, 0.0, 1, 1, 0, 1, 0);
    // Instance 0 gets all rows, the others their own and one halo row on each side: with 100 rows,
    // own rows 26 to 50 give 25 to 51. freeMatrix below needs the same bounds.
    const int readFrom = mo.rank == 0 ? 1 : std::max(1, geo.rowFrom - 1);
    const int readTo = mo.rank == 0 ? geo.nrows : std::min(geo.nrows, geo.rowTo + 1);
    GridTableEntry& entry = mo.gridTable[g.gridIndex];
    double** target = entry.data;
    // An entry without a usable row range is treated as holding all rows that were read.
    const bool rangeKnown = entry.rowFrom >= 1 && entry.rowTo >= entry.rowFrom;
    // Only rows present on both sides are copied. An entry holding 26 to 50 takes just these from
    // a read range of 25 to 51.
    const int from = std::max(readFrom, rangeKnown ? entry.rowFrom : readFrom);
    const int to = std::min(readTo, rangeKnown ? entry.rowTo : readTo);
    for (int r = from; r <= to; ++r)
        if (target && target[r]) std::memcpy(target[r] + 1, read[r] + 1, sizeof(double) * geo.ncols);
    mo.freeMatrix(read, readFrom, readTo, 1, geo.ncols, geo.nrows);
}

}  // namespace

void linkCouplingGrids(modelobject& mo, CouplingState& state, StatisticRegistryEntry* registry, int capacity) {
    state.registry = registry;
    state.registryCapacity = capacity;
    const std::string banner = "FATAL: -----------------error------------\n";
    // Grid positions are resolved on every instance, since all of them take part in reading and
    // writing grids.
    for (ExternalReadGrid& g : state.readGrids)
        g.gridIndex = findCouplingGrid(
            mo, g.internalName,
            messageText(banner, "error looking for internal grid to read from ", g.fileName, ", with internal name \""),
            ErrorCode::CouplingReadGrid);
    for (ExternalWriteGrid& g : state.writeGrids)
        g.gridIndex = findCouplingGrid(
            mo, g.internalName,
            messageText(banner, "error looking for internal grid to write to ", g.fileName, " with internal name \""),
            ErrorCode::CouplingWriteGrid);
    // Statistics are accumulated and written on instance 0 alone, so the others need no registry
    // entry.
    if (mo.rank != 0) return;
    for (ExternalStatistic& s : state.statistics) {
        s.entry = nullptr;
        // The first entry without values ends the list, so entries must be filled without gaps.
        for (int k = 0; registry && k < capacity && registry[k].values; ++k) {
            std::string title = registry[k].title ? registry[k].title : "";
            // Names in the control file are read as single words, so blanks in a title are
            // compared as underscores.
            std::replace(title.begin(), title.end(), ' ', '_');
            // Part of a title is enough, and the first match wins: "temp" would select
            // "air_temperature".
            if (title.find(s.internalName) != std::string::npos) {
                // Points into the registry, which must stay in place as long as the state is used.
                s.entry = &registry[k];
                break;
            }
        }
        if (!s.entry) {
            fatalError(mo.diag,
                       messageText(banner, "error looking for zonal statistic with internal name \"", s.internalName,
                                   "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)"),
                       ErrorCode::CouplingStatistic);
        }
    }
}

void readExternalGrids(modelobject& mo, CouplingState& state, int year, int month, int day, int hour) {
    for (ExternalReadGrid& g : state.readGrids) {
        // One path for reading, checking, renaming and deleting.
        char buffer[TEXT_BUFFER];
        std::snprintf(buffer, sizeof buffer, "%s", g.fileName.c_str());
        prependPath(mo.inputDir, buffer);
        const std::string path = absoluteExchangePath(buffer);

        ExchangeFileId id;
        int code = 0;
        // A refusal is reported by the check itself.
        if (mo.rank == 0) code = checkExchangeInput(mo.diag, path, "external grid", id);
        // Comes before the read, so that no instance starts the shared reading of a file that
        // instance 0 has refused.
        stopTogether(mo, code, "");

        readIntoEntry(mo, path, g);
        installInterruptHandler();

        std::string failure;
        if (mo.rank == 0) {
            // Renaming and deleting below happen only while code is still 0.
            if (id.present) code = confirmExchangeInput(mo.diag, path, "external grid", id);
            // Code 1 keeps the file under a new name, 0 deletes it, and any other value leaves it
            // in place. The new name adds date, hour and the processor clock, as in
            // gw.grd_2001_03_09_06_ followed by the clock value.
            if (code == 0 && g.renameCode == 1) {
                char target[TEXT_BUFFER + 128];
                std::snprintf(target, sizeof target, "%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld", path.c_str(),
                              static_cast<long>(year), static_cast<long>(month), static_cast<long>(day),
                              static_cast<long>(hour), static_cast<long>(std::clock()));
                // An empty result means that the rename did not take place.
                if (renameWithoutReplacing(path, target).empty()) {
                    failure = "FATAL: error renaming external grid " + path + " nach " + std::string(target);
                    code = ErrorCode::ExchangeGridRemoval;
                }
            } else if (code == 0 && g.renameCode == 0) {
                if (unlink(path.c_str()) != 0) {
                    failure = "FATAL: error deleting external grid " + path;
                    code = ErrorCode::ExchangeGridRemoval;
                }
            }
        }
        stopTogether(mo, code, failure);
    }

    // The semaphore file goes last, once all grids have been read, so a failure above leaves it in
    // place. Its name is used as given, without the input directory.
    int code = 0;
    std::string failure;
    if (mo.rank == 0) {
        const char* name = state.semaphoreFileName.c_str();
        if (unlink(name) != 0) {
            // One more attempt after a short wait, before a failed removal stops the run.
            sleepMilliseconds(100);
            if (unlink(name) != 0) {
                failure = "FATAL: error deleting semaphore file " + state.semaphoreFileName;
                code = ErrorCode::SemaphoreRemoval;
            }
        }
    }
    stopTogether(mo, code, failure);
}

// For steps without output. Calling it in a step that also calls writeCouplingOutput would count
// that step twice, since that function adds the current values itself.
void accumulateCouplingOutput(modelobject& mo, CouplingState& state) {
    for (ExternalWriteGrid& g : state.writeGrids)
        if (isSum(g.writeCode) || isMean(g.writeCode)) addToAccumulator(mo, g, 0);
    if (mo.rank == 0) {
        for (ExternalStatistic& s : state.statistics) {
            if (!s.entry || !(isSum(s.writeCode) || isMean(s.writeCode) || isSumTotal(s.writeCode))) continue;
            for (int l = 1; l <= s.entry->columnCount - 1; ++l) s.entry->accumulator[l] += s.entry->values[l];
        }
    }
    // Counted on every instance, because each one divides its own cells when a mean is written.
    state.couplingStepCount += 1;
}

void writeCouplingOutput(modelobject& mo, CouplingState& state, int hour, int day, int month, int year,
                         bool /*hourChanged*/, bool dayChanged, bool monthChanged, bool yearChanged) {
    // Includes the current step, so a mean is divided by at least 1.
    state.couplingStepCount += 1;
    for (ExternalWriteGrid& g : state.writeGrids) {
        // Write codes without an accumulator send out the grid as it stands.
        double** result = mo.gridTable[g.gridIndex].data;
        if (isSum(g.writeCode) || isSumTotal(g.writeCode)) {
            addToAccumulator(mo, g, 0);
            result = g.accumulator;
        } else if (isMean(g.writeCode)) {
            // After two collected steps with 2 and 4 the cell holds 6 and the count is 3; a
            // current value of 9 gives (6 + 9) / 3 = 5.
            addToAccumulator(mo, g, state.couplingStepCount);
            result = g.accumulator;
        }
        gatherAndWrite(mo, g.fileName, result);
        if (isSumTotal(g.writeCode)) writePeriodFiles(mo, g, day, month, year, dayChanged, monthChanged, yearChanged);
        // Must follow the writing, since result points to the accumulator. SumTotal is not reset
        // and goes on growing.
        if (isSum(g.writeCode) || isMean(g.writeCode)) resetAccumulator(mo, g);
    }
    if (mo.rank == 0) {
        for (const ExternalStatistic& s : state.statistics)
            if (s.entry) writeStatisticFile(mo, s, state.couplingStepCount, hour, day, month, year);
    }
    // Reset only after the statistics, which still divide by this count.
    state.couplingStepCount = 0;
}

// The bounds repeat those of the allocation, so the grid size must not have changed since. A
// second call finds an empty list and does nothing.
void releaseCoupling(modelobject& mo, CouplingState& state) {
    const int nrows = mo.geometry.nrows;
    for (ExternalWriteGrid& g : state.writeGrids) {
        if (g.accumulator) mo.freeMatrix(g.accumulator, 1, nrows, 1, mo.geometry.ncols, nrows);
        g.accumulator = nullptr;
    }
    state.writeGrids.clear();
}
