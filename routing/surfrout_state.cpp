// The surface routing's section of the storage content file (flow-time
// zones and the outflows of the two linear storages) and the release at the
// end of a run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "framework/ModuleServices.h"
#include "routing/surfrout.h"
#include "statistics/zonalstatistic.h"

namespace {
// The reader searches for this text anywhere in a line, while writeStateFile spells the bracketed
// heading out itself; the two must stay in step or a written section is not found again.
const char* const SECTION = "SurfaceRoutingModel";
const char* const WARM_START_NOTE =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

// Skips the rest of the current line.
void skipLine(FILE* f) {
    // An int, since EOF has to stay distinct from every character value.
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
    }
}
}  // namespace

// Does not return: the mismatch leaves readStateFile as an exception, with the expected value
// first and the one from the file second.
void surfaceroutingclass::reportStateMismatch(const char* what, double control, double stored) {
    storageMismatch(diag, "", what, control, stored, ErrorCode::StorageMismatch);
}

// Restores the flow-time zones and the two storage outflows. A missing file or section only warns
// and leaves the present values; a section that does not fit the current setup ends the reading
// with an error.
void surfaceroutingclass::readStateFile(const char* name, int readCode) {
    if (!name) return;
    // Kept before the early returns, because writeStateFile needs the name even when nothing is
    // read.
    storageFileName = name;
    if (!isActive()) return;
    if (readCode == 0 || readCode == 2 || readCode == 4) return;
    char path[TEXT_BUFFER];
    std::strncpy(path, name, TEXT_BUFFER - 1);
    // strncpy adds no terminator when the name fills the buffer.
    path[TEXT_BUFFER - 1] = '\0';
    prependPath(inputDir, path);
    FILE* f = std::fopen(path, "r");
    if (!f) {
        *diag << "WARNING: error opening storage content file " << path << WARM_START_NOTE << "[end-entry]";
        return;
    }
    std::string line;
    bool found = false;
    {
        char buffer[TEXT_BUFFER];
        while (std::fgets(buffer, TEXT_BUFFER, f)) {
            // A line longer than the buffer is read on in pieces; only a
            // piece that ends the line completes it.
            line += buffer;
            // The search runs over the pieces joined so far, so a name split between two reads is
            // still found.
            if (line.find(SECTION) != std::string::npos) {
                // The rest of the heading line must go, or the first number would be looked for in
                // it.
                if (line.back() != '\n') skipLine(f);
                found = true;
                break;
            }
            if (!line.empty() && line.back() == '\n') line.clear();
        }
    }
    if (!found) {
        std::fclose(f);
        *diag << "WARNING: error locking for the section [" << SECTION << "] in " << path << WARM_START_NOTE
              << "[end-entry]";
        return;
    }
    // Reads the number that starts a line and drops the label behind it. A line without a number
    // gives 0.
    auto readInt = [&](int& v) {
        v = 0;
        const int n = std::fscanf(f, "%d", &v);
        skipLine(f);
        return n;
    };
    try {
        int v = 0;
        readInt(v);
        // The counts are checked before the loops, as they fix how many lines the section has and
        // how far the tables are indexed.
        if (v != zoneCount) reportStateMismatch("number of subbasins", zoneCount, v);
        readInt(v);
        if (v != tracerCount) reportStateMismatch("number of tracers", tracerCount, v);
        for (int t = 0; t <= tracerCount; ++t) {
            readInt(v);
            if (v != t) reportStateMismatch("actual tracers(0=runoff)", t, v);
            // A subbasin takes one header line, two lines per zone and two outflow lines: with
            // maxzeit 3 that is 1 + 2 * 3 + 2 = 9 lines. The order must match writeStateFile
            // exactly.
            for (int j = 1; j <= zoneCount; ++j) {
                int number = 0, zones = 0;
                // If the scan fails, number stays 0 and the check against j, which starts at 1,
                // reports it.
                std::fscanf(f, "%d%d", &number, &zones);
                skipLine(f);
                const int top = static_cast<int>(maxzeit[j]);
                if (number != j) reportStateMismatch("actual zone", j, number);
                if (zones != top) reportStateMismatch("maxzeit of actual subbasin", top, zones);
                // Zone 0 is not part of the file, so its record keeps the value it had.
                for (int k = 1; k <= top; ++k) {
                    for (auto* tables : {&zoneFZT_QD, &zoneFZT_QI}) {
                        FlowTimeZoneRecord& z = (*tables)[t][j][k];
                        double x[5] = {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum};
                        const int n = std::fscanf(f, "%lf %lf %lf %lf %lf", &x[0], &x[1], &x[2], &x[3], &x[4]);
                        skipLine(f);
                        // fscanf returns -1 at the end of the file; that is reported as 0 fields.
                        const int fields = n < 0 ? 0 : n;
                        if (fields != 5)
                            reportStateMismatch(tables == &zoneFZT_QD ? "number of fields for zonal statistics QD"
                                                                       : "number of fields for zonal statistics QI",
                                                5, fields);
                        // The scan accepts "nan" and "inf" as numbers. The index passed on equals
                        // the count of good fields before the bad one: a NaN in rel is reported as
                        // 3 instead of 5.
                        for (int i = 0; i < 5; ++i)
                            if (!std::isfinite(x[i]))
                                reportStateMismatch(tables == &zoneFZT_QD ? "number of fields for zonal statistics QD"
                                                                           : "number of fields for zonal statistics QI",
                                                    5, i);
                        // A record is replaced only when all five fields have passed, but records
                        // read before a later mismatch stay replaced.
                        z = FlowTimeZoneRecord{x[0], x[1], x[2], x[3], x[4]};
                    }
                }
                double value = 0.0;
                // Unlike the zone records, an outflow that is missing or not finite is no error:
                // QDd, and QIi below, keep their present value.
                if (std::fscanf(f, "%lf", &value) == 1 && std::isfinite(value)) QDd[t][j] = value;
                skipLine(f);
                if (std::fscanf(f, "%lf", &value) == 1 && std::isfinite(value)) QIi[t][j] = value;
                skipLine(f);
            }
        }
    } catch (...) {
        // Closes the file on the way out and passes the original error on.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

// Builds the whole section in memory first, then puts it into the file in one go. With append 1
// the existing content is kept in front; otherwise the file is replaced.
void surfaceroutingclass::writeStateFile(int append) {
    if (storageFileName.empty()) {
        *diag << "WARNING: no storage content file name for the section [" << SECTION << "]; the section is not written"
              << "[end-entry]";
        return;
    }
    char path[TEXT_BUFFER];
    std::strncpy(path, storageFileName.c_str(), TEXT_BUFFER - 1);
    path[TEXT_BUFFER - 1] = '\0';
    // The same name is read from the input directory but written to the output directory.
    prependPath(outputDir, path);
    std::string text;
    char line[512];
    // snprintf returns the full length even if it had to cut the text, so each line must fit the
    // 512 characters; five numbers of at most 24 characters plus the label do.
    auto add = [&](int n) { text.append(line, n > 0 ? static_cast<size_t>(n) : 0); };
    add(std::snprintf(line, sizeof line, "[SurfaceRoutingModel]\n"));
    add(std::snprintf(line, sizeof line, "%d (number of subasins)\n", zoneCount));
    add(std::snprintf(line, sizeof line, "%d (number of tracers)\n", tracerCount));
    for (int t = 0; t <= tracerCount; ++t) {
        add(std::snprintf(line, sizeof line, "%d (0=runoff, 1...9 = tracers)\n", t));
        for (int j = 1; j <= zoneCount; ++j) {
            const int top = static_cast<int>(maxzeit[j]);
            add(std::snprintf(line, sizeof line, "%d %d (zone %d and maxzeit)\n", j, top, j));
            for (int k = 1; k <= top; ++k) {
                const FlowTimeZoneRecord& d = zoneFZT_QD[t][j][k];
                const FlowTimeZoneRecord& i = zoneFZT_QI[t][j][k];
                // 17 significant digits bring a double back unchanged; 0.1 is written as
                // 0.10000000000000001.
                add(std::snprintf(line, sizeof line,
                                  "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n", d.n, d.sx,
                                  d.zonenwert, d.rel, d.RelCellSum));
                add(std::snprintf(line, sizeof line,
                                  "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n", i.n, i.sx,
                                  i.zonenwert, i.rel, i.RelCellSum));
            }
            add(std::snprintf(line, sizeof line, "%.17g (QDd[%d][%d])\n", QDd[t][j], t, j));
            add(std::snprintf(line, sizeof line, "%.17g (QIi[%d][%d])\n", QIi[t][j], t, j));
        }
    }
    text += "\n";
    // The sections of the modules written before stay in front; the whole
    // file is written beside and renamed, so that no run leaves a torn one.
    std::string before;
    if (append == 1) {
        if (FILE* old = std::fopen(path, "rb")) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, old)) > 0) before.append(buffer, n);
            std::fclose(old);
        }
    }
    const std::string temporary = std::string(path) + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(before.data(), 1, before.size(), f) == before.size() &&
             std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose comes first in the condition so that the file is closed even after a failed
        // write; it also reports data that could not be flushed.
        ok = std::fclose(f) == 0 && ok;
    }
    // On failure the run goes on with a warning, and the temporary file is removed.
    if (!ok || std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        *diag << "WARNING: storage content file " << path << " cannot be written; the section [" << SECTION
              << "] is missing" << "[end-entry]";
    }
}

void surfaceroutingclass::finishRun(bool writtenBefore) {
    if (isActive()) {
        // Must come before the clearing below, since the section is written from the zone tables
        // and maxzeit.
        if (state == 1) writeStateFile(writtenBefore ? 1 : 0);
        releaseTracers();
        for (int s = 0; s < STATISTIC_COUNT; ++s) {
            if (statistic[s]) {
                statistic[s]->releaseStatistic();
                delete statistic[s];
                // The null pointers let a repeated call pass over what is already freed.
                statistic[s] = nullptr;
            }
            delete[] statisticZones[s];
            statisticZones[s] = nullptr;
        }
        storageStartTable.clear();
        storageEndTable.clear();
        zoneOutflow.clear();
        zoneRiverCells.clear();
        zoneFZT_QD.clear();
        zoneFZT_QI.clear();
        maxzeit.clear();
        freeGrids();
        landuseLayers.clear();
        coverageLayers.clear();
    }
    // Also runs for an inactive module, which skips everything above.
    releaseAll();
}
