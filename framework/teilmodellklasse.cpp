/*
 * Turns a module's section of the control file into its running state and gives modules shared
 * date, reporting and sun calculations. The constructor copies the context, finds the section
 * named after the module and reads flow control and interval; a flowControl of 0 then means off.
 * For an active module controlFile stays open for the derived constructor, otherwise it ends
 * closed and null. During the run setTimeAndReport() stores the date that computeDaylightShare()
 * reads, so the date must be set first.
 */
#include "framework/teilmodellklasse.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"

namespace {

// Every module is off at 0 and on above; the largest value with a meaning of
// its own is 3 (no exchange across zone borders in the groundwater and the
// routing models).
constexpr long long highestFlowControl = 3;

// A null source gives an empty text and a long one is cut. The capacity must be at least 1, since
// capacity - 1 is unsigned and would wrap at 0.
void copyLimited(char* target, const char* source, size_t capacity) {
    if (!source) source = "";
    std::strncpy(target, source, capacity - 1);
    target[capacity - 1] = '\0';
}

}  // namespace

teilmodellklasse::teilmodellklasse(const SubmodelContext& c, const char* sectionName,
                                   bool sectionRequired)
    : modelobject(c.diag, c.controlFileName, 0, c.writeAscii, c.writeDouble, c.writeNetcdf,
                  c.initialStateDir, c.outputDir, c.cellsPerInstance, c.haloSendList,
                  c.haloReceiveList, c.spinUpSwitch, c.hruRecords) {
    routingOnly = c.routingOnly;
    subStepCount = c.subStepCount;
    // Without a zone index the module ends here with flowControl still 0 and no control file
    // opened; the fields below keep their defaults.
    if (!c.zoneIndex) return;

    outputListCount = c.outputListCount;
    outputList = c.outputList;
    // This writes into the list the context points to, so whoever shares that list sees the count
    // too.
    if (outputList) outputList[0] = outputListCount;
    reportIntervalHours = c.reportInterval;
    minToIntEnd = c.minToIntEnd;
    hoursToIntEnd = c.minToIntEnd / 60.0;
    gridTable = c.gridTable;
    zoneIndex = c.zoneIndex;
    zoneTable = c.zoneTable;
    columnRanges = c.columnRanges;
    zoneCount = c.zoneCount;
    maxZoneCode = c.maxZoneCode;
    geometry = c.geometry;
    endDate = c.endDate;
    endIndex = modelDateIndex(endDate.year, endDate.month, endDate.day, endDate.hour,
                              endDate.minute);
    localTimeShift = c.localTimeShift;
    landuseTable = c.landuseTable;
    soilTable = c.soilTable;
    multilayerTable = c.multilayerTable;
    if (gridTable) {
        zoneGrid = gridTable[1].data;
        // Entries are filled from 1 upwards; the scan stops at the first
        // entry after the zone grid that holds no grid.
        bool found = false;
        // The scan only settles whether the name is there. getGridIndex() is asked after a hit;
        // without one relCellArea keeps the value it had.
        for (int i = 1; i < GRID_TABLE_SIZE - 1; i++) {
            const GridTableEntry& e = gridTable[i];
            if (i > 1 && !(e.data && e.fileName)) break;
            if (e.name && std::strcmp(e.name, "RelCellArea") == 0) {
                found = true;
                break;
            }
        }
        if (found) relCellArea = gridTable[getGridIndex("RelCellArea")].data;
    }
    latitude = c.latitude;
    longitude = c.longitude;
    referenceMeridian = c.referenceMeridian;

    copyLimited(moduleName, sectionName, MODULE_NAME_SIZE);
    *diag << "DEBUG: initializing module " << moduleName << "[end-entry]";

    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile)
        fatalError(diag, (std::string("FATAL: error opening ") + controlFileName).c_str(),
                   ErrorCode::FileOpen);
    // Built from the stored moduleName, so a section name cut to MODULE_NAME_SIZE is also searched
    // for in its cut form.
    const std::string token = std::string("[") + moduleName + "]";
    bool present = false;
    // When a constructor throws, the destructor of its own class does not run, so the file is
    // closed here before the error goes on.
    try {
        present = findSection(token.c_str(), sectionRequired);
    } catch (int) {
        closeControlFileQuietly();
        throw;
    }
    if (!present) {
        // An optional section left out is a module switched off, no error.
        *diag << "INFO: the optional section " << token << " is not in the control file; " << moduleName
              << " is off" << "[end-entry]";
        closeControlFileQuietly();
        flowControl = 0;
        return;
    }
    char line[TEXT_BUFFER];
    // Where the interval stands, for the checks of it below.
    std::string intervalPlace;
    try {
        // Read wide, so that a value beyond the integers is seen as such
        // instead of wrapping into one that looks allowed.
        long long flow = 0;
        // Each reading ends behind its value's line, so the position after
        // it names that line.
        readValue(controlFile, "%lld", &flow, "flow control parameter for ", line);
        if (flow < 0 || flow > highestFlowControl) {
            std::ostringstream message;
            message << "FATAL: flow control parameter for [" << moduleName << "] is " << flow
                    << "; allowed are 0 (module off) to " << highestFlowControl
                    << controlFileNote(controlFile, std::ftell(controlFile));
            fatalError(diag, message.str().c_str(), ErrorCode::MissingValue);
        }
        flowControl = static_cast<int>(flow);
        readValue(controlFile, "%lf", &timeInterval, "time interval for ", line);
        // Taken while the file still stands behind the interval's line, because the later check
        // against min_to_int_end runs when the file is already closed. A module that is off may
        // give 0 as its interval; an active one may not.
        intervalPlace = controlFileNote(controlFile, std::ftell(controlFile));
        // The interval divides the day and becomes a count of minutes.
        if (!std::isfinite(timeInterval) || (flowControl != 0 && !(timeInterval > 0.0)) ||
            std::fabs(timeInterval) > 1e9) {
            std::ostringstream message;
            message << "FATAL: time interval for [" << moduleName << "] is " << timeInterval
                    << "; it must be a positive number of minutes" << intervalPlace;
            fatalError(diag, message.str().c_str(), ErrorCode::MissingValue);
        }
    } catch (...) {
        closeControlFileQuietly();
        throw;
    }
    // The fraction is cut off: 7.5 becomes 7. The limit of 1e9 checked above keeps the value
    // within a 32-bit int.
    timeIntervalMinutes = static_cast<int>(timeInterval);

    // Compared in hours with a margin of 1e-5 for rounding: a shift of 60 against an interval of
    // 30 minutes gives 1.0 > 0.50001 and stops the run, while 60 against 60 passes. The routing
    // model is exempt.
    if (minToIntEnd / 60.0 > timeInterval / 60.0 + 1e-5 &&
        std::strcmp(moduleName, "routing_model") != 0) {
        closeControlFileQuietly();
        std::ostringstream message;
        message << "FATAL: \n-------- error --------\n\nthe time step " << timeInterval
                << " minutes as given in the section for the module " << moduleName << " \n"
                << (intervalPlace.empty() ? std::string() : intervalPlace + "\n")
                << "is shorter than the parameter min_to_int_end with " << minToIntEnd
                << " minutes\nfrom the [program_output]-section which gives the shift from \n"
                   "the hour entry of meteo-data to the time step end. This parameter (the fourth "
                   "value of that section)\nis 0 when the hour entry marks the end of the time "
                   "step and the length of the\ntime step in minutes when it marks its start."
                   "\n\n-------- error --------";
        fatalError(diag, message.str().c_str(), ErrorCode::TimeStepBelowDataShift);
    }
    // Meaningful only for a positive interval: 60 minutes give 24 steps, but a module that is off
    // may have an interval of 0 here.
    stepsPerDay = 1440.0 / timeInterval;

    if (flowControl == 0) {
        // The member is cleared before the close is tried, because a stream may not be used again
        // after fclose, even a failed one.
        FILE* f = controlFile;
        controlFile = nullptr;
        if (std::fclose(f) != 0)
            fatalError(diag, (std::string("FATAL: error closing ") + controlFileName).c_str(),
                       ErrorCode::FileClose);
    }
}

// The result of fclose is ignored so that it cannot hide the error being passed on. Calling it
// again does nothing, as the pointer is null by then.
void teilmodellklasse::closeControlFileQuietly() {
    if (controlFile) std::fclose(controlFile);
    controlFile = nullptr;
}

// On true the file stays open at its position and the caller goes on reading; on false the module
// is off and the caller must not read further.
bool teilmodellklasse::continueSection(bool canRun) {
    if (canRun && flowControl) return true;
    closeControlFileQuietly();
    flowControl = 0;
    return false;
}

// Hands back the flow control value itself, 0 to 3, so callers can test it as a truth value but
// should not compare it with 1.
int teilmodellklasse::isActive() { return flowControl; }

int teilmodellklasse::getTimeInterval() { return static_cast<int>(timeInterval); }

int teilmodellklasse::getSubStepCount() { return subStepCount; }

void teilmodellklasse::setSubStepCount(int count) { subStepCount = count; }

static_assert(std::atomic<int>::is_always_lock_free,
              "the floating-point flag is set from a signal handler");

void teilmodellklasse::reportFloatingPointError(int i1, int i2, int i3, int i4, double a1,
                                                double a2, double a3, double a4, double a5) {
    // A relaxed load is enough for this first look, as the exchanges below decide which thread
    // acts.
    int seen = floatingPointErrorFlag.load(std::memory_order_relaxed);
    // Nearly every call finds nothing to do; it then leaves the flag
    // unwritten, so the threads of a cell loop do not fight over its line.
    if (seen == 0) return;
    if (seen != 1) {
        // Re-armed only if the handler has not marked a new fault meanwhile.
        floatingPointErrorFlag.compare_exchange_strong(seen, 0);
        return;
    }
    // Of the threads that see the fault, the one that moves the flag on
    // writes the entry.
    if (!floatingPointErrorFlag.compare_exchange_strong(seen, 2)) return;
    diagCritical([&] {
        *diag << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
              << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5
              << " " << "[end-entry]";
    });
}

void teilmodellklasse::setTimeAndReport(int minute, int hour, int day, int month, int year,
                                        const char* label, const char* extra) {
    // A module that is off keeps its old date and texts.
    if (!flowControl) return;
    currentDate.minute = minute;
    currentDate.hour = hour;
    currentDate.day = day;
    currentDate.month = month;
    currentDate.year = year;
    copyLimited(progressLabel, label ? label : moduleName, PROGRESS_TEXT_SIZE);
    copyLimited(progressExtra, extra, PROGRESS_TEXT_SIZE);
    // Inside a parallel region the date and texts are stored, but no line is printed.
    if (omp_in_parallel()) return;

    const int T = reportIntervalHours;
    const double I = timeInterval;
    const double S = hoursToIntEnd;
    const bool subHourly = I > 0 && I < 60;
    bool due;
    if (T == 1) {
        due = true;
    } else if (T == 0) {
        due = false;  // no report interval: nothing to divide by
    } else if (!subHourly) {
        // With T = 24 and a shift of 1 hour, the step with data hour 23 is due: (1 + 23) % 24 is
        // 0.
        due = (static_cast<int>(S) + hour) % T == 0;
    } else {
        // Minutes from midnight to the step end. With T = 6 and a shift of half an hour, 5:30
        // gives 300 + 60 = 360, a multiple of 360, and is due. Steps with data hour 0 are left
        // out.
        const int m = hour * 60 + static_cast<int>(S * 60.0 + minute);
        due = m % (T * 60) == 0 && hour != 0;
    }
    if (!due) return;
    diag->setw(20) << progressLabel;
    *diag << " " << day << "." << month << "." << year << " " << hour;
    if (subHourly)
        *diag << ":" << minute << " h ";
    else
        *diag << ". h ";
    *diag << "(time of meteo data)" << progressExtra << "[end-entry]";
}

// The module's own interval comes from memory; any other section is read from the file again. Its
// flow control is read only to get to the next value, so the interval of a module that is off is
// returned as well.
int teilmodellklasse::getModuleTimeInterval(const char* sectionName) {
    if (!sectionName || sectionName[0] == '\0' || std::strcmp(sectionName, moduleName) == 0)
        return getTimeInterval();
    // findSection() takes no file and works on the member, so a second stream is put in its place.
    // Each way out must put the first one back, or the derived constructor would lose its reading
    // position.
    FILE* own = controlFile;  // the derived constructor may still be reading its section
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) {
        controlFile = own;
        fatalError(diag, (std::string("FATAL: error opening ") + controlFileName).c_str(),
                   ErrorCode::FileOpen);
    }
    const std::string token = std::string("[") + sectionName + "]";
    int flow = 0;
    int interval = 0;
    char line[TEXT_BUFFER];
    try {
        findSection(token.c_str(), true);
        readValue(controlFile, "%d", &flow, "flow control parameter for ", line);
        readValue(controlFile, "%d", &interval, "time interval for ", line);
    } catch (...) {
        std::fclose(controlFile);
        controlFile = own;
        throw;
    }
    std::fclose(controlFile);
    controlFile = own;
    return interval;
}

// ---------------------------------------------------------------------------
// Solar geometry. Every degree/radian conversion uses the member pi.

int teilmodellklasse::dayOfYear(int day, int month) const {
    // 1 March gives 1 + 31 + 28 = 60. A month above 12 adds no more than the twelve lengths.
    int n = day;
    for (int m = 1; m < month && m <= 12; m++) n += monthLength[m];
    return n;
}

double teilmodellklasse::getSolarDeclination(int day, int month) {
    // 21 December is day 355; 365 times the factor is a full circle, the cosine is 1 and the
    // result -23.4. 21 June, day 172, comes out close to +23.4.
    return -23.4 * std::cos((dayOfYear(day, month) + 10) * 0.017214206320607855);
}

double teilmodellklasse::getEquationOfTime(int day, int month) {
    // Interpolates between the table value of this month and that of the next, then turns minutes
    // into hours. 1 January takes table[1] alone, -3.2 / 60 = -0.053. December reaches for entry
    // 13, which repeats January's value so that the curve runs on over the year's end.
    const double L = monthLength[month];
    return ((L - day + 1.0) / L * equationOfTimeTable[month] +
            (day - 1.0) / L * equationOfTimeTable[month + 1]) /
           60.0;
}

namespace {
// Rounding can carry a cosine a hair beyond +-1, where acos has no value.
double clampCosine(double x) { return x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x); }
}  // namespace

double teilmodellklasse::getSunElevation(int day, int month, double latitudeDeg,
                                         double longitudeDeg, double hour) {
    // Clock time becomes solar time at 15 degrees an hour: with the meridian at 15 and the place
    // at 7.5, the sun runs half an hour behind the clock. The hour angle H below is 0 at solar
    // noon.
    const double t =
        hour - (referenceMeridian - longitudeDeg) / 15.0 + getEquationOfTime(day, month);
    const double H = (12.0 - t) / 12.0 * pi;
    const double phi = latitudeDeg * pi / 180.0;
    const double delta = getSolarDeclination(day, month) * pi / 180.0;
    const double cosZ =
        clampCosine(std::cos(delta) * std::cos(phi) * std::cos(H) + std::sin(delta) * std::sin(phi));
    const double Z = std::acos(cosZ);
    // Below the horizon the depth comes back as a positive number: a zenith angle of 100 degrees
    // gives 10. The sign therefore does not tell day from night.
    return cosZ >= 0 ? 90.0 - Z * 180.0 / pi : Z * 180.0 / pi - 90.0;
}

void teilmodellklasse::getSunPosition(int day, int month, double latitudeDeg, double longitudeDeg,
                                      double hour, double& azimuth, double& elevation) {
    const double lambda = std::fmod(longitudeDeg, 360.0);
    // Wrapped into one day, because the choice between morning and afternoon below compares t with
    // 12.
    const double t = std::fmod(
        hour - (referenceMeridian - lambda) / 15.0 + getEquationOfTime(day, month) + 24.0, 24.0);
    const double phi = std::fmod(latitudeDeg, 360.0) * pi / 180.0;
    const double delta = getSolarDeclination(day, month) * pi / 180.0;
    const double H = (12.0 - t) / 12.0 * pi;
    const double cosZ =
        clampCosine(std::cos(delta) * std::cos(phi) * std::cos(H) + std::sin(delta) * std::sin(phi));
    const double cosA = (std::sin(delta) * std::cos(phi) - std::cos(delta) * std::sin(phi) * std::cos(H)) /
                        std::sqrt(1.0 - cosZ * cosZ);
    // Unlike getSunElevation(), this is in radians and negative while the sun is below the
    // horizon.
    elevation = pi / 2.0 - std::acos(cosZ);
    // With the sun in the zenith the division above has no usable result; both comparisons then
    // fail and the azimuth is set to south. The same branch catches a noon cosine rounded to -1 or
    // below.
    azimuth = (cosA > -1.0 && cosA < 1.0) ? std::acos(cosA) : 3.14159265359;
    // The arc cosine gives the same angle before and after noon. Mirroring it makes the azimuth
    // run clockwise from north, with the afternoon between pi and 2 pi.
    if (t > 12.0) azimuth = 6.28318530718 - azimuth;
}

// Angles are in radians, and aspect must count in the same sense as azimuth. On level ground the
// result is the cosine of the zenith angle; it turns negative when the surface faces away from the
// sun and is not cut off here.
double teilmodellklasse::getCosineOfIncidence(double aspect, double slope, double azimuth,
                                              double zenith) {
    return std::cos(slope) * std::cos(zenith) +
           std::sin(slope) * std::sin(zenith) * std::cos(azimuth - aspect);
}

void teilmodellklasse::getSunriseSunset(int day, int month, double latitudeDeg, double longitudeDeg,
                                        double& sunriseHour, double& sunsetHour) {
    const double phi = std::fmod(latitudeDeg, 360.0) * pi / 180.0;
    const double delta = getSolarDeclination(day, month) * pi / 180.0;
    const double x = std::tan(phi) * std::tan(delta);
    // Beyond +-1 the sun does not cross the horizon that day and acos has no value, so the fixed
    // pair 24 and 0 is returned.
    if (std::fabs(x) > 1.0) {
        sunriseHour = 24.0;
        sunsetHour = 0.0;
        return;
    }
    // Hours from solar midnight to sunrise: 6 at the equator, fewer where latitude and declination
    // have the same sign. Sunset mirrors it around noon.
    const double h0 = x == 0.0 ? 6.0 : std::acos(x) * 12.0 / pi;
    // The reverse of the shift in getSunElevation(), from solar to clock time. The results may
    // fall outside 0 to 24.
    const double shift = (referenceMeridian - std::fmod(longitudeDeg, 360.0)) / 15.0 -
                         getEquationOfTime(day, month);
    sunriseHour = h0 + shift;
    sunsetHour = 24.0 - h0 + shift;
}

double teilmodellklasse::computeDaylightShare() {
    getSunriseSunset(currentDate.day, currentDate.month, latitude, longitude, sunrise, sunset);
    // Brings the times back into one day: a sunrise at -0.5 becomes 23.5. Sunset can then come
    // before sunrise on the clock, which is why two cases follow below.
    const double R = std::fmod(sunrise + 24.0, 24.0);
    const double N = std::fmod(sunset + 24.0, 24.0);
    sunrise = R;
    sunset = N;
    const double E = currentDate.hour + hoursToIntEnd;
    const double d = timeInterval / 60.0;
    // The step runs from B to E; a step longer than a day is judged by its last 24 hours.
    const double B = timeInterval > 1440.0 ? E - 24.0 : E - d;
    // Dark hours before a sunrise inside the step. With sunrise at 6.5 and a step from 6 to 7 this
    // is 0.5.
    const double a = (B <= R && R < E) ? R - B : 0.0;
    hoursBeforeSunrise = a;
    double b;
    // b holds the other dark hours. For a day from 0 to 24 with sunset at 18.25 it is 5.75; a step
    // wholly in the night, before sunrise too, gets its full length d.
    if (N > R) {
        if (N > E && R < E)
            b = 0.0;
        else if (B < N && N < E)
            b = E - N;
        else
            b = d;
    } else {
        if (N > E)
            b = 0.0;
        else if (N > B)
            b = E - N;
        else if (R > E)
            b = d;
        else
            b = 0.0;
    }
    hoursAfterSunset = b;
    const double stepMinutes = timeInterval < 1440.0 ? timeInterval : 1440.0;
    double share = 60.0 / stepMinutes * (a + b);
    // Sunset exactly at the step end falls into the case b = d. For a step from 6 to 18 with
    // sunrise at 6.5 and sunset at 18, a + b is 12.5 of 12 hours; taking off 1 leaves the half
    // hour before sunrise, 0.042.
    if (share > 1.0) share -= 1.0;
    const double returned = share;
    nightShare = share;
    // Only the members are rounded to full night: a share of 0.97 sets nightShare to 1 and
    // dayShare to 0, while the caller still gets 0.97.
    if (nightShare > 0.95) {
        dayShare = 0.0;
        nightShare = 1.0;
        noDaylight = 1;
    } else {
        dayShare = 1.0 - nightShare;
        noDaylight = dayShare < 0.05 ? 1 : 0;
    }
    return returned;
}
