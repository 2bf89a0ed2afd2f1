// The one error routine: one entry on the console and in the diagnostics
// file, then the code. Messages built into one text must look exactly as
// the chains of items they replace: on the console with the level word
// FATAL (whether built as a C text or as a string, so that a user finds the
// reason of a stop), in the file as one level-0 element with every escape
// applied once.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/modelobject.h"

namespace {

const std::string P = "(mpi-rank  0) ";

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(FatalError, OneEntryThenTheCode) {
    struct Case {
        const char* what;
        std::function<void(modelobject&)> fail;
        int code;
        std::string console;      // after "FATAL: ", without the instance prefix of the next line
        std::string description;  // the file form of the one element
    };
    const std::vector<Case> cases = {
        {"text form keeps its level word on the console",
         [](modelobject& m) { fatalError(m.diag, "FATAL: plain & simple", 7); }, 7, "plain & simple",
         "plain &amp; simple"},
        {"a message without a level word is a FATAL one",
         [](modelobject& m) { fatalError(m.diag, std::string("\nfile x dosnt contain date"), 9); }, 9,
         "\nfile x dosnt contain date", ";file x dosnt contain date"},
        {"string form alike",
         [](modelobject& m) { fatalError(m.diag, std::string("FATAL: lost <here>"), 8); }, 8,
         "lost <here>", "lost &lt;here&gt;"},
        {"lookup of three names: lines and dash runs",
         [](modelobject& m) { m.getGridIndexOf3("a", "b", "c"); }, ErrorCode::MissingGrid,
         "\n---------------- !!! ERROR !!!  ------------------------------------\n"
         "Wether a, b or c \nwhere found in memory,\n"
         "One of these data sets has to be present within testmod \n"
         "If the data are to be interpolated, please specify an interpolatior for\n"
         "a, b or c in the control file,\nor read it as a standard grid \n"
         "-----------------------------------------------------------------------\n",
         ";-- !!! ERROR !!!  --;Wether a, b or c ;where found in memory,;"
         "One of these data sets has to be present within testmod ;"
         "If the data are to be interpolated, please specify an interpolatior for;"
         "a, b or c in the control file,;or read it as a standard grid ;--;"},
        {"memory failure names module and identifier",
         [](modelobject& m) { m.raiseMemoryError(7); }, ErrorCode::Memory, "memory allocation error in testmod (7",
         "memory allocation error in testmod (7"},
        {"matrix rows too long", [](modelobject& m) { m.allocMatrix(1, 1, 1, 300000000, 0); },
         ErrorCode::MatrixMemory, "too long matrix rows (in testmod)", "too long matrix rows (in testmod)"},
        {"grid table full", [](modelobject& m) { m.registerGrid(1000, "x.asc", nullptr, nullptr, 1, "x", 0, 1, 1); },
         ErrorCode::GridTableFull, "no free grid in memory,(max. 1000)!", "no free grid in memory,(max. 1000)!"},
        {"control-file value missing", [](modelobject& m) { m.controlFileError("\"rate\"", "[snow] "); },
         ErrorCode::MissingValue, "error in control file, \"rate\"; [snow] not found!",
         "error in control file, &quot;rate&quot;; [snow] not found!"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "errors" + std::to_string(++n) + ".xml";
        std::ostringstream console;
        int code = 0;
        std::string shown;
        {
            DiagStream diag(name, 4, console);
            modelobject m{&diag, "control.txt", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
            std::strcpy(m.moduleName, "testmod");
            m.geometry.ncols = 4;
            m.geometry.nrows = 6;
            m.gridTable = newGridTable();
            try {
                c.fail(m);
            } catch (int thrown) {
                code = thrown;
            }
            shown = console.str();  // before the release adds its own entry
            deleteGridTable(m.gridTable);
            m.gridTable = nullptr;
            m.releaseAll();
        }
        EXPECT_EQ(code, c.code);
        // The console line of a stop keeps its level word.
        EXPECT_EQ(shown, "FATAL: " + c.console + "\n" + P);
        const std::string file = readFile("errors" + std::to_string(n) + "_0.xml");
        EXPECT_EQ(count(file, "<line level=\"0\""), 1u) << file;
        EXPECT_NE(file.find("\t<line level=\"0\" description= \"" + c.description + "\"/>\n"), std::string::npos)
            << file;
    }
}

TEST(FatalError, WithoutAStreamOnlyTheCode) {
    int code = 0;
    try {
        fatalError(nullptr, "FATAL: nowhere", ErrorCode::GridInputRead);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 22);
    try {
        fatalError(nullptr, std::string("FATAL: nowhere"), ErrorCode::FileWrite);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 18);
}

// A stop with a particular finding before its general report (a table value
// breaking a rule, then the table's "could not be read"): two FATAL entries
// in that order, both with the level word on the console, then the code; no
// finding, the report alone.
TEST(FatalError, AFindingBeforeTheReport) {
    struct Case {
        const char* what;
        std::string detail;
        std::string console;
        std::size_t elements;
    };
    const std::vector<Case> cases = {
        {"finding and report", "FATAL: sand must be > 0",
         "FATAL: sand must be > 0\n" + P + "FATAL: code 3: some values could not be read\n" + P, 2u},
        {"no finding", "", "FATAL: code 3: some values could not be read\n" + P, 1u},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "finding" + std::to_string(++n) + ".xml";
        std::ostringstream console;
        int code = 0;
        {
            DiagStream diag(name, 4, console);
            try {
                fatalError(&diag, c.detail, "FATAL: code 3: some values could not be read", ErrorCode::TableEntry);
            } catch (int thrown) {
                code = thrown;
            }
        }
        EXPECT_EQ(code, ErrorCode::TableEntry);
        EXPECT_EQ(console.str().substr(0, c.console.size()), c.console);
        const std::string file = readFile("finding" + std::to_string(n) + "_0.xml");
        EXPECT_EQ(count(file, "<line level=\"0\""), c.elements) << file;
        const std::size_t report = file.find("some values could not be read");
        EXPECT_NE(report, std::string::npos) << file;
        if (!c.detail.empty()) {
            EXPECT_LT(file.find("sand must be &gt; 0"), report) << file;
        }
    }
}

// A stop names the control file the user wrote, never the working copy the
// program reads (gone after the run), and a line of the copy becomes the
// user's line: the copy leaves out comment lines.
TEST(FatalError, NamesTheUsersControlFileAndLine) {
    std::ofstream("user.txt") << "# a comment\n[section]\n# another\nvalue 1\nvalue 2\n";
    std::ofstream("user.txt.intern") << "[section]\nvalue 1\nvalue 2\n";
    const struct {
        std::string message;
        std::string console;
    } cases[] = {
        {"bad (control file \"user.txt.intern\", line 3)", "bad (control file \"user.txt\", line 5)"},
        {"bad in user.txt.intern, line 2: x", "bad in user.txt, line 4: x"},
        {"no code 3 (from user.txt.intern) for a subbasin", "no code 3 (from user.txt) for a subbasin"},
        {"copy \"user.txt.intern.4711.tmp\", line 1", "copy \"user.txt\", line 2"},
        // A grid the program derives has a name of its own; a copy without
        // its user's file stays as it is.
        {"grid zones.intern.rca missing", "grid zones.intern.rca missing"},
        {"error opening absent.intern", "error opening absent.intern"},
    };
    for (const auto& c : cases) {
        std::ostringstream console;
        DiagStream diag("usersfile.xml", 4, console);
        try {
            fatalError(&diag, "FATAL: " + c.message, 17);
        } catch (int) {
        }
        EXPECT_NE(console.str().find("FATAL: " + c.console + "\n"), std::string::npos) << console.str();
    }
}
