// Where a routing message points the user: a line of the control file as
// the user wrote it, or the row of a dated input table.
#pragma once

#include <cstdio>
#include <string>

// "control file \"<name>\", line <n>" for line copyLine of the control file
// the routing reads, which is the preprocessed copy of the user's file: the
// user's file and line when the copy leads back to it, else the copy's own;
// "line <n>" without a name.
std::string controlFilePlace(const std::string& controlFileName, long copyLine);

// Where an entry of a routing description stands, told in words only when a
// message needs it (the user's file is read again for that).
struct EntryPlace {
    std::string description;  // "routing description 2 (TG 2)"; empty: no place known
    std::string controlFileName;
    long line = 0;  // of the control file the routing reads; 0: none
    bool empty() const { return description.empty() && line == 0; }
    // "routing description 2 (TG 2), control file \"x\", line 93"
    std::string text() const;
};

// The line (from 1) of file that holds the character at offset (from 0);
// 0 when the file cannot be reread. The file position is kept.
long controlLineAt(std::FILE* file, long offset);

// The line (from 1) of the first row of a dated table (header lines, then
// rows "YY MM DD HH [mm] values") whose date is the one given (years below
// 1000 count as 19xx on both sides); 0 when none is found.
long tableLineOfDate(const std::string& fileName, int year, int month, int day, int hour,
                     int minute);
