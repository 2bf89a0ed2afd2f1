// The snow model's section of the storage content file: the outflows of the
// three glacier linear storages per subbasin, carried from one run to the
// next.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "snow/Snowmod.h"

namespace {

constexpr size_t LINE_LIMIT = 2400;

// The glacier storages' own file (with "_" and the instance number) when no
// soil model names the storage content file.
constexpr const char* OWN_STATE_FILE = "glacier_storage.txt";

void skipLine(FILE* f) {
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
    }
}

// Reads lines until one holds `header`; false at the end of the file.
bool findHeader(FILE* f, const char* header) {
    std::vector<char> line(LINE_LIMIT + 1);
    while (std::fgets(line.data(), static_cast<int>(line.size()), f))
        if (std::strstr(line.data(), header)) {
            // The rest of an over-long header line is not data.
            if (!std::strchr(line.data(), '\n')) skipLine(f);
            return true;
        }
    return false;
}

}  // namespace

void schneemodellklasse::reportStateMismatch(const char* what, double runValue, double fileValue) {
    if (storageFile) {
        std::fclose(storageFile);
        storageFile = nullptr;
    }
    storageMismatch(diag, "(snow model) ", what, runValue, fileValue, ErrorCode::StorageMismatch);
}

void schneemodellklasse::compareStateValue(double runValue, const char* what) {
    double fileValue = 0.0;
    if (!storageFile || std::fscanf(storageFile, "%lf", &fileValue) != 1)
        fatalError(diag, std::string("FATAL: (snow model) cannot read ") + what + " from the storage file " +
                             storageFileName, ErrorCode::StorageMismatch);
    if (storageValueDiffers(fileValue, runValue)) reportStateMismatch(what, runValue, fileValue);
}

void schneemodellklasse::readStateFile(const char* name, int readCode) {
    if (!flowControl) return;
    if ((!name || !*name) && glacierGridsExist()) {
        // Without the soil model no storage content file is named, and the
        // glacier storages would start cold at every restart: they keep a
        // file of their own, read when the snow starts from its state grids.
        ownStateFile = true;
        storageFileName = OWN_STATE_FILE + std::string("_") + std::to_string(rank);
        readCode = readgrid == 1 ? 1 : 0;
    } else {
        if (!name || !*name || readCode == 2 || readCode == 4) return;
        storageFileName.assign(name, std::min(std::strlen(name), LINE_LIMIT));
    }
    if (readCode == 0 || !glacierGridsExist()) return;
    // The storages are the same on every instance; instance 0's file holds
    // them also for a restart on more instances than wrote it.
    if (rank == 0) readStateSection();
    if (size > 1) {
        for (std::vector<double>* v : {&Qice_els, &Qfirn_els, &Qsnow_els})
            MPI_Bcast(v->data(), static_cast<int>(v->size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    }
}

void schneemodellklasse::readStateSection() {
    std::vector<char> path(TEXT_BUFFER + storageFileName.size() + 1, '\0');
    std::memcpy(path.data(), storageFileName.c_str(), storageFileName.size());
    prependPath(inputDir, path.data());
    storageFile = std::fopen(path.data(), "r");
    if (!storageFile) {
        *diag << "WARNING: in snow/glacier model: error opening storage content file " << path.data() << "[end-entry]";
        *diag << "WARNING: glacier model will be run with cold start initialization values" << "[end-entry]";
        return;
    }
    // An unreadable number must not leave a storage at a value from elsewhere.
    auto unreadable = [&](const std::string& what) {
        std::fclose(storageFile);
        storageFile = nullptr;
        fatalError(diag, "FATAL: (snow model) cannot read " + what + " in the storage file " + path.data(),
                   ErrorCode::StorageMismatch);
    };
    bool v2 = findHeader(storageFile, "[snow_model_v2]");
    if (!v2) {
        *diag << "INFORMATION: couldn't find section [snow_model_v2], looking now for [snow_model] in " << path.data()
              << "[end-entry]";
        std::rewind(storageFile);
        if (!findHeader(storageFile, "[snow_model]")) {
            std::fclose(storageFile);
            storageFile = nullptr;
            fatalError(diag,
                       std::string("FATAL: (snow model) neither the section [snow_model_v2] nor the section "
                                   "[snow_model] was found in the storage file ") +
                           path.data(),
                       ErrorCode::StorageMismatch);
        }
    }
    int n = 0;
    if (std::fscanf(storageFile, "%d", &n) != 1) unreadable("the number of subbasins");
    skipLine(storageFile);
    if (n != subbasinCount) reportStateMismatch("number of subbasins", subbasinCount, n);
    double factor = 1.0;
    if (v2) {
        double interval = 0.0;
        if (std::fscanf(storageFile, "%lf", &interval) != 1 || !(interval > 0.0) || !std::isfinite(interval))
            unreadable("the time step");
        skipLine(storageFile);
        factor = timeInterval / interval;
    }
    const char* kinds[3] = {"Qice_els", "Qfirn_els", "Qsnow_els"};
    std::vector<double>* storages[3] = {&Qice_els, &Qfirn_els, &Qsnow_els};
    for (int i = 1; i <= n; ++i)
        for (int k = 0; k < 3; ++k) {
            int position = 0;
            if (std::fscanf(storageFile, "%d", &position) != 1)
                unreadable(std::string("the subbasin position before ") + kinds[k] + " of position " +
                           std::to_string(i));
            if (position != i) reportStateMismatch("subbasin code", i, position);
            double value = 0.0;
            if (std::fscanf(storageFile, "%lf", &value) != 1 || !std::isfinite(value))
                unreadable(std::string(kinds[k]) + " of subbasin position " + std::to_string(i));
            (*storages[k])[static_cast<size_t>(i)] = value * factor;
            skipLine(storageFile);
        }
    std::fclose(storageFile);
    storageFile = nullptr;
}

void schneemodellklasse::writeStateFile(bool append) {
    if (storageFileName.empty()) return;
    // The storages are the same on every instance, and instance 0's file is
    // the one read back: one file, the same on any split.
    if (ownStateFile && rank != 0) return;
    std::vector<char> path(TEXT_BUFFER + storageFileName.size() + 1, '\0');
    std::memcpy(path.data(), storageFileName.c_str(), storageFileName.size());
    prependPath(outputDir, path.data());
    storageFile = std::fopen(path.data(), append && !ownStateFile ? "a" : "w");
    if (!storageFile)
        fatalError(diag, std::string("FATAL: (snow model) cannot open the storage file ") + path.data() +
                             " to add the snow model's section",
                   ErrorCode::FileOpen);
    FILE* f = storageFile;
    bool ok = std::fprintf(f, "[snow_model_v2]\n") > 0 && std::fprintf(f, "%d (number of subasins)\n", subbasinCount) > 0 &&
              std::fprintf(f, "%.17g (timestep in minutes)\n", timeInterval) > 0;
    for (int i = 1; ok && i <= subbasinCount; ++i) {
        const size_t p = static_cast<size_t>(i);
        const double ice = glacierGridsExist() ? Qice_els[p] : 0.0;
        const double firn = glacierGridsExist() ? Qfirn_els[p] : 0.0;
        const double snow = glacierGridsExist() ? Qsnow_els[p] : 0.0;
        ok = std::fprintf(f, "%d\t%.17g(TG code and Qice_slr value)\n", i, ice) > 0 &&
             std::fprintf(f, "%d\t%.17g(TG code and Qfirn_slr value)\n", i, firn) > 0 &&
             std::fprintf(f, "%d\t%.17g(TG code and Qsnow_slr value)\n", i, snow) > 0;
    }
    ok = ok && std::fprintf(f, "\n") > 0;
    ok = std::fclose(f) == 0 && ok;
    storageFile = nullptr;
    if (!ok)
        fatalError(diag, std::string("FATAL: (snow model) cannot write the snow model's section to the storage file ") +
                             path.data(),
                   ErrorCode::FileOpen);
}
