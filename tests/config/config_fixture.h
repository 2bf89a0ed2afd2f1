// Shared pieces of the configuration tests: small control files written into
// the test's working directory, and a configuration object with its own
// diagnostics stream whose console text the tests inspect (instance 0 only
// writes to it).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "config/defaultini.h"

inline void writeTextFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

inline std::string readTextFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <typename F>
int thrownCode(F&& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

// The general sections every control file of a run needs, before
// [model_time] and the table sections.
inline std::string generalSections(const std::string& timeStepKey = "") {
    return "[output_interval]\n"
           "24       output control\n"
           "0        search radius warning\n"
           "0        third switch\n"
           "60       minutes to the end of the interval\n" +
           timeStepKey +
           "\n"
           "[output_list]\n"
           "0\n"
           "[coordinates]\n"
           "47.5     latitude\n"
           "8.5      longitude\n"
           "15       reference meridian\n"
           "1        time shift\n"
           "[meteo_data_count]\n"
           "2\n"
           "[meteo_names]\n"
           "precipitation  first\n"
           "temperature    second\n";
}

inline std::string legacyModelTime() {
    return "[model_time]\n"
           "0     start hour\n"
           "1     start day\n"
           "1     start month\n"
           "2000  start year\n"
           "24    end hour\n"
           "31    end day\n"
           "12    end month\n"
           "2000  end year\n";
}

inline std::string tableSections() {
    return "[landuse_table]\n"
           "1        number of land uses\n"
           "5 field 0.2 80 81 82 83 84 85 86 87 88 89 90 91 110 140 250 280 1 2 3 4 0.1 0.2 0.3 0.4 "
           "0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5 1.7 3.45\n"
           "[soil_table]\n"
           "1        number of soil types\n"
           "3 clay 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2 900 0.1\n"
           "[irrigation]\n"
           "0\n"
           "[radiation_correction]\n"
           "1\n";
}

// The fixture grids of the configuration tests (with a trailing "/"): a copy
// in the test's working directory, since the start-up writes its derived
// grids next to the zone grid and the elevation model, and the tests of 1, 2
// and 3 instances run at the same time. The copy's name carries a hash of the
// fixtures, so a copy an earlier run left of other fixtures is never taken.
// Every instance that finds no copy makes its own under a private name and
// renames it into place: nobody sees a partial copy and nobody waits for an
// instance that may never call this.
inline std::string fixtureDir() {
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        const char* source = std::getenv("QUORV_SOURCE_DIR");
        const fs::path from = fs::path(source ? source : ".") / "tests" / "config" / "data";
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::directory_iterator(from))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::uint64_t hash = 1469598103934665603ULL;
        auto mix = [&hash](const std::string& bytes) {
            for (const unsigned char b : bytes) {
                hash ^= b;
                hash *= 1099511628211ULL;
            }
        };
        for (const fs::path& f : files) {
            mix(f.filename().string() + '\0');
            mix(readTextFile(f.string()));
        }
        char name[40];
        std::snprintf(name, sizeof name, "config_data_%016llx", static_cast<unsigned long long>(hash));
        const fs::path target = fs::current_path() / name;
        if (!fs::exists(target)) {
            const fs::path part = target.string() + ".part" + std::to_string(::getpid());
            fs::remove_all(part);
            fs::create_directory(part);
            for (const fs::path& f : files) fs::copy_file(f, part / f.filename());
            std::error_code taken;
            fs::rename(part, target, taken);
            if (taken) fs::remove_all(part);  // another instance was first
        }
        return target.string() + "/";
    }();
    return dir;
}

// The smallest spatial frame: the zone grid and the elevation model of the
// fixture, no standard and no variable grids.
inline std::string frameSections() {
    return "[zone_grid]\n" + fixtureDir() + "zones.asc\n" +
           "[elevation_model]\n" + fixtureDir() + "elevation.asc\n" +
           "[standard_grids]\n"
           "0\n"
           "[variable_grids]\n"
           "0\n"
           "[region_transition_distance]\n"
           "2000\n";
}

inline std::string minimalControlFile() {
    return generalSections() + legacyModelTime() + tableSections() + frameSections();
}

// A configuration object over one control file.
struct ConfigHarness {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    GridTableEntry* table = newGridTable();
    int error = -1;
    defaultini* ini = nullptr;

    explicit ConfigHarness(const std::string& controlName)
        : ini(new defaultini(error, &diag, controlName.c_str(), nullptr, 200, &table)) {}
    ~ConfigHarness() {
        ini->releaseAll();
        delete ini;
        deleteGridTable(table);
    }

    // Runs the stages up to and including stage last.
    void runTo(int last) {
        bool done = false;
        while (ini->initStage <= last && !done) ini->runInitStage(done);
    }
    // Opens the given file as the object's control file (the handle stage 1
    // opens for the table readers).
    void open(const std::string& name) {
        ini->controlFile = std::fopen(name.c_str(), "rt");
        ASSERT_NE(ini->controlFile, nullptr);
    }
    std::string text() const { return console.str(); }
};
