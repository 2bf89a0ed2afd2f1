/*
 * Runs DiagStream through complete lifetimes: construct it on a captured console, write entries,
 * let it go out of scope, then compare the console text and the XML file with literal
 * expectations. The tests share the instance prefix P and a few helpers that cut the element lines
 * out of a finished file and build the expected ones. Reading the file has to wait for the
 * destructor, which closes an open entry and adds the finish line, so the stream lives in an inner
 * block wherever its file is read. Files are created under relative names in the working
 * directory, which one test leaves for a while and must return to.
 */
#include "base/DiagStream.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The rank is padded to two characters with the console's current fill character. After
// setfill('0') the same prefix reads "(mpi-rank 00) ", so the case for width and fill spells it
// out instead of using P.
const std::string P = "(mpi-rank  0) ";  // start of every console line after an entry

// Binary mode keeps every byte as written, so line feeds and carriage returns compare exactly. A
// file that cannot be opened gives an empty string, which body() then reports as lacking its start
// and finish lines.
std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Asks only whether the name can be looked up; neither the content nor the kind of the entry
// matters.
bool exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// The element lines between the start line and the finish line.
std::string body(const std::string& file) {
    // These four characters end an element line. Searching for them from the start line's text
    // finds the end of that line, and adding their length puts the cut at the first byte of the
    // next one.
    const std::string startEnd = "\"/>\n";
    const std::size_t start = file.find("Quorv start at ");
    const std::size_t from = file.find(startEnd, start) + startEnd.size();
    // The pattern includes the leading tab, so the cut ends right behind the line feed of the last
    // element and the result can be compared with a plain sum of line() calls.
    const std::size_t to = file.find("\t<line level=\"3\" description= \"Quorv finished at ");
    // Has to come before substr, since the positions mean nothing when a search failed. The
    // returned text equals no element line, so the comparison in the test fails with a readable
    // reason.
    if (start == std::string::npos || to == std::string::npos) return "<no start or finish line>";
    return file.substr(from, to - from);
}

// Nothing is escaped here: the caller passes the description in its file form, for example line(2,
// "a &lt; b"). The blank behind "description=" belongs to the format and is compared too.
std::string line(int level, const std::string& description) {
    return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>\n";
}

// A console whose flushes are counted.
class CountingBuf : public std::stringbuf {
public:
    int syncs = 0;

protected:
    // An ostream reaches this through pubsync() when it is flushed, so std::flush and std::endl
    // count alike. The base result is passed on to leave the state of the stream unchanged.
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

}  // namespace

// The instance number goes in front of the last dot, and what followed that dot is replaced by
// "xml": "out.run.xml" becomes "out.run_0.xml". In "run.d/diag" the last dot is the one in
// "run.d", so "d/diag" is dropped and "run_0.xml" is left.
TEST(DiagStream, FileNamePerInstance) {
    struct Case {
        std::string given;
        std::string opened;
    };
    const std::vector<Case> cases = {
        {"", "Quorv_Diag_0.xml"},
        {"diag", "diag_0.xml"},
        {"out.run.xml", "out.run_0.xml"},
        {"run.d/diag", "run_0.xml"},  // a dot in a directory part counts too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.given + "'");
        std::ostringstream console;
        {
            DiagStream d(c.given, 4, console);
            EXPECT_EQ(d.getFileName(), c.opened);
            EXPECT_EQ(d.getRank(), 0);
            EXPECT_EQ(d.getSize(), 1);
        }
        EXPECT_TRUE(exists(c.opened));
        // Opening and closing a stream without any entry must leave the console untouched; the
        // start and finish lines go to the file alone.
        EXPECT_EQ(console.str(), "");
        // Removed so that a leftover cannot satisfy the existence check in a later run.
        std::remove(c.opened.c_str());
    }
}

TEST(DiagStream, DefaultConstructionUsesDefaultNameAndLevel) {
    {
        DiagStream d;
        EXPECT_EQ(d.getFileName(), "Quorv_Diag_0.xml");
        EXPECT_EQ(d.getMaxLevel(), 4);
    }
    EXPECT_TRUE(exists("Quorv_Diag_0.xml"));
}

TEST(DiagStream, HeadStartAndFinishLines) {
    { DiagStream d("head.xml", 0, std::cout); }  // start and finish lines whatever the level
    const std::string file = readFile("head_0.xml");
    // regex_match must consume the whole file, so a stray byte before the XML declaration or
    // behind the closing tag fails as well. Only the two times are left open, as digits.
    const std::regex whole(
        "<\\?xml version='1\\.0' encoding='UTF-8'\\?>\n"
        "<Diag version=\"1\\.2\" xmlns=\"http://www\\.wldelft\\.nl/fews/PI\" \n"
        "xmlns:xsi=\"http://www\\.w3\\.org/2001/XMLSchema-instance\" \n"
        "xsi:schemaLocation=\"http://www\\.wldelft\\.nl/fews/PI "
        "http://fews\\.wldelft\\.nl/schemas/version1\\.0/pi-schemas/pi_diag\\.xsd\">\n"
        "\t<line level=\"3\" description= \"Quorv start at "
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"/>\n"
        "\t<line level=\"3\" description= \"Quorv finished at "
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"/>\n"
        "</Diag>\n");
    EXPECT_TRUE(std::regex_match(file, whole)) << file;
}

// Each case writes its items to a fresh stream, deletes it, and compares the
// whole console output and the file's element lines.
TEST(DiagStream, EntriesOnConsoleAndFile) {
    // A smaller level number is more important, and an element reaches the file only if its level
    // is not above maxLevel. The console ignores maxLevel and shows every entry.
    struct Case {
        const char* what;
        int maxLevel;
        std::function<void(DiagStream&)> write;
        std::string console;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"prefix item, escaped text, marker alone", 4,
         [](DiagStream& d) { d << "WARNING: " << "level < 0 & more" << "[end-entry]"; },
         "level < 0 & more\n" + P, line(2, "level &lt; 0 &amp; more")},
        {"marker alone as a whole entry", 4, [](DiagStream& d) { d << "[end-entry]"; }, "\n" + P,
         line(4, "")},
        {"prefix and marker only", 4, [](DiagStream& d) { d << "FATAL: [end-entry]"; }, "\n" + P,
         line(0, "")},
        {"every line after an entry begins with the instance", 4,
         [](DiagStream& d) { d << "INFO: a[end-entry]" << "INFO: b[end-entry]"; },
         "a\n" + P + "b\n" + P, line(3, "a") + line(3, "b")},
        {"no prefix is level 4, filtered at 3, next entry unaffected", 3,
         [](DiagStream& d) { d << "plain[end-entry]" << "INFO: kept[end-entry]"; },
         "plain\n" + P + "kept\n" + P, line(3, "kept")},
        {"later level prefix opens a second element", 4,
         [](DiagStream& d) { d << "INFO: " << "a" << "WARNING: " << "b" << "[end-entry]"; },
         "ab\n" + P, line(3, "a") + line(2, "b")},
        {"second element written although the first is filtered", 2,
         [](DiagStream& d) {
             // With a maximum of 2, "a" at level 3 stays out of the file while "b" at level 2 is
             // written. The console still sees one entry: "ab", one line feed, one instance
             // prefix.
             d << "INFO: " << "a" << "WARNING: " << "b" << "[end-entry]";
             // A separate entry afterwards shows that the filtering of "a" does not carry over.
             d << "ERROR: c[end-entry]";
         },
         "ab\n" + P + "c\n" + P, line(2, "b") + line(1, "c")},
        {"first element written, second filtered", 2,
         [](DiagStream& d) { d << "ERROR: a" << "INFO: b" << "[end-entry]" << "WARNING: c[end-entry]"; },
         "ab\n" + P + "c\n" + P, line(1, "a") + line(2, "c")},
        {"a warning written keeping its level shows the word on the console too", 4,
         [](DiagStream& d) { d.writeKeepingLevel("WARNING: water owed") << "[end-entry]" << "WARNING: next[end-entry]"; },
         "WARNING: water owed\n" + P + "next\n" + P, line(2, "water owed") + line(2, "next")},
        {"console loses one prefix of a text item only", 4,
         [](DiagStream& d) { d << "INFO: WARNING: x[end-entry]"; }, "WARNING: x\n" + P,
         line(3, "WARNING: x")},
        {"string items lose their prefix on the console as text items do", 4,
         [](DiagStream& d) { d << std::string("WARNING: x") << "[end-entry]" << std::string("FATAL: y") << "[end-entry]"; },
         "x\n" + P + "y\n" + P, line(2, "x") + line(0, "y")},
        {"SKIP entries are console only", 4,
         [](DiagStream& d) { d << "SKIP: " << "continue? [y/n][end-entry]" << "INFO: after[end-entry]"; },
         "continue? [y/n]\n" + P + "after\n" + P, line(3, "after")},
        {"line feed kept on console, ';' in the file", 4,
         [](DiagStream& d) { d << "INFO: x\ny[end-entry]"; }, "x\ny\n" + P, line(3, "x;y")},
        {"dash runs shrink to two", 4, [](DiagStream& d) { d << "INFO: a-----b c---d e--f g-h[end-entry]"; },
         "a-----b c---d e--f g-h\n" + P, line(3, "a--b c--d e--f g-h")},
        {"each special character escaped once", 4,
         [](DiagStream& d) { d << "INFO: &amp; '&'\"<>\"[end-entry]"; }, "&amp; '&'\"<>\"\n" + P,
         line(3, "&amp;amp; &apos;&amp;&apos;&quot;&lt;&gt;&quot;")},
        {"control characters become blanks in the file", 4,
         [](DiagStream& d) { d << "INFO: a\tb\rc" << std::string("d\x01" "e") << "[end-entry]"; },
         "a\tb\rcd\x01" "e\n" + P, line(3, "a b cd e")},
        {"a number opens a level-4 element", 3,
         [](DiagStream& d) { d << 42 << " items[end-entry]" << "INFO: " << 1.0 / 3.0 << "[end-entry]"; },
         "42 items\n" + P + "0.333333\n" + P, line(3, "0.333333")},
        {"numbers of every width", 4,
         [](DiagStream& d) {
             // The suffixes select int, long, long long, unsigned, unsigned long, unsigned long
             // long and, last, float. The blanks between them are character items; inside an open
             // entry neither they nor the numbers may start an element of their own.
             d << "INFO: " << -1 << ' ' << -2L << ' ' << -3LL << ' ' << 4U << ' ' << 5UL << ' ' << 6ULL
               << ' ' << 2.5f << "[end-entry]";
         },
         "-1 -2 -3 4 5 6 2.5\n" + P, line(3, "-1 -2 -3 4 5 6 2.5")},
        {"width and fill on both streams", 4,
         [](DiagStream& d) { d << "INFO: n="; d.setw(5).setfill('0') << 42 << "[end-entry]"; },
         // the instance number takes the console's fill character too
         "n=00042\n(mpi-rank 00) ", line(3, "n=00042")},
        {"stream manipulators on both streams", 4,
         [](DiagStream& d) { d << "INFO: " << std::hex << 255 << std::dec << " " << 255 << "[end-entry]"; },
         "ff 255\n" + P, line(3, "ff 255")},
        {"a character item is escaped in the file", 4,
         [](DiagStream& d) { d << "INFO: a" << '<' << '&' << "b[end-entry]"; }, "a<&b\n" + P,
         line(3, "a&lt;&amp;b")},
        {"entry left open is closed at destruction", 4, [](DiagStream& d) { d << "INFO: open"; }, "open",
         line(3, "open")},
        {"filtered entry left open leaves nothing", 2,
         [](DiagStream& d) { d << "WARNING: w[end-entry]" << "INFO: open"; }, "w\n" + P + "open",
         line(2, "w")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is raised first, so the first case asks for "entries1.xml" and its output is
        // found in "entries1_0.xml". Each case thus reads its own file.
        const std::string name = "entries" + std::to_string(++n) + ".xml";
        std::ostringstream console;
        {
            DiagStream d(name, c.maxLevel, console);
            c.write(d);
        }
        EXPECT_EQ(console.str(), c.console);
        EXPECT_EQ(body(readFile("entries" + std::to_string(n) + "_0.xml")), c.file);
    }
}

TEST(DiagStream, FlushManipulatorFlushesConsoleInsideEntry) {
    // Declared ahead of the console and the stream that write to it, because both must be gone
    // before the buffer is.
    CountingBuf buf;
    std::ostream console(&buf);
    {
        DiagStream d("progress.xml", 4, console);
        d << "INFO: working";
        // Taken after the first item, so flushes made during construction or by that item do not
        // matter: diagFlush must add exactly one.
        const int before = buf.syncs;
        d << "." << diagFlush;
        EXPECT_EQ(buf.syncs, before + 1);
        // Flushing must not end the entry either. All three items are expected in a single
        // element, "working..".
        d << "." << diagFlush << "[end-entry]";
    }
    EXPECT_EQ(buf.str(), "working..\n" + P);
    EXPECT_EQ(body(readFile("progress_0.xml")), line(3, "working.."));
}

TEST(DiagStream, FileIsWellFormedXml) {
    {
        DiagStream d("wellformed.xml", 4, std::cout);
        // XML 1.0 forbids most control characters even as character references, so escaping would
        // not help with \x01, \x02 and \x1f; they have to be replaced.
        d << "WARNING: " << "a < b & c > d 'q' \"dq\" ---- \x01\x02\x1f tab\t cr\r" << "[end-entry]";
        d << "INFO: " << "a" << "ERROR: " << "b\nc" << '<' << '&' << '"' << "[end-entry]";
        d << 3.5 << std::string(" <string> & more") << "[end-entry]";
        d << "SKIP: hidden[end-entry]";
        // No end marker follows, so the destructor has to close this element before the finish
        // line, or the document would break off inside a description.
        d << "FATAL: left open & unterminated <";
    }
    // The check stands behind the block, so the stream is exercised even where the tool is absent.
    // GTEST_SKIP leaves the test at once.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    EXPECT_EQ(std::system("xmllint --noout wellformed_0.xml"), 0) << readFile("wellformed_0.xml");
}

// An entry that is never ended (a wait that shows "found it!" on the same
// line later) can be interrupted by another one, above all by the console-only
// Ctrl-C dialogue. The open element must be closed first: otherwise the next
// element lands inside its description and the file is no longer XML.
TEST(DiagStream, EntryLeftOpenIsClosedByTheNextOne) {
    // Each case: an entry left open, the Ctrl-C dialogue (console only) or
    // nothing, then the next entry.
    struct Case {
        const char* what;
        int maxLevel;
        const char* open;
        bool dialogue;
        const char* next;
        std::string console;
        std::string file;
    };
    const std::string wait = "waiting for sem.txt...";
    // The dialogue's own text begins with two line feeds, which separate it from the waiting line.
    // Its "SKIP: " is removed, and its end marker adds the last line feed and the prefix.
    const std::string asked = wait + "\n\nCtrl-C pressed while waiting\n" + P;
    const std::vector<Case> cases = {
        {"dialogue, then a fatal entry", 4, "waiting for sem.txt...", true, "FATAL: Exception caught![end-entry]",
         asked + "Exception caught!\n" + P, line(4, wait) + line(0, "Exception caught!")},
        {"dialogue, then the wait goes on without a prefix", 4, "waiting for sem.txt...", true,
         "found it! [end-entry]", asked + "found it! \n" + P, line(4, wait) + line(4, "found it! ")},
        {"dialogue after an open entry that is filtered", 3, "waiting for sem.txt...", true,
         "WARNING: next[end-entry]", asked + "next\n" + P, line(2, "next")},
        {"dialogue, then an entry left open at the end", 4, "waiting for sem.txt...", true, "INFO: last",
         asked + "last", line(4, wait) + line(3, "last")},
        {"open entry, then one of another level", 4, "INFO: open & waiting", false, "ERROR: other[end-entry]",
         "open & waitingother\n" + P, line(3, "open &amp; waiting") + line(1, "other")},
    };
    const bool haveXmllint = std::system("command -v xmllint >/dev/null 2>&1") == 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "leftopen" + std::to_string(++n) + ".xml";
        const std::string opened = "leftopen" + std::to_string(n) + "_0.xml";
        std::ostringstream console;
        {
            DiagStream d(name, c.maxLevel, console);
            d << c.open << diagFlush;
            // Although it leaves no element itself, this entry must still close the open one. What
            // follows then gets its own element: "found it! " has no level word and so appears at
            // level 4.
            if (c.dialogue) d << "SKIP: \n\nCtrl-C pressed while waiting" << "[end-entry]";
            d << c.next;
        }
        EXPECT_EQ(console.str(), c.console);
        EXPECT_EQ(body(readFile(opened)), c.file);
        if (haveXmllint) {
            EXPECT_EQ(std::system(("xmllint --noout " + opened).c_str()), 0) << readFile(opened);
        }
    }
}

TEST(DiagStream, EntriesFromThreadsStayWhole) {
    const int entries = 400;
    {
        std::ostringstream console;
        DiagStream d("threads.xml", 4, console);
        DiagStream* diag = &d;
#pragma omp parallel for num_threads(8)
        for (int i = 0; i < entries; ++i) {
            // One entry is five separate items here. diagCritical holds the other threads off for
            // the whole chain; without it their items could land between the number and the end
            // marker and mix two entries.
            diagCritical([&] { *diag << "INFO: entry " << i << " of " << entries << "[end-entry]"; });
        }
    }
    std::istringstream lines(body(readFile("threads_0.xml")));
    // The threads finish in no fixed order, so the pattern accepts any entry number and the order
    // is not compared.
    const std::regex whole("\t<line level=\"3\" description= \"entry \\d+ of 400\"/>");
    std::string l;
    int count = 0;
    while (std::getline(lines, l)) {
        EXPECT_TRUE(std::regex_match(l, whole)) << l;
        ++count;
    }
    // Complements the pattern: a lost entry would leave only well-formed lines behind and shows up
    // in the count alone.
    EXPECT_EQ(count, entries);
}

TEST(DiagStream, UnwritableNameFallsBackToDefaultName) {
    std::ostringstream console;
    {
        // Opening a file does not create its directory, so this name fails and the fallback is
        // taken, which carries no instance number.
        DiagStream d("missing_dir/diag.xml", 4, console);
        EXPECT_EQ(d.getFileName(), "Quorv_Diag.xml");
        d << "INFO: after fallback[end-entry]";
    }
    // The warning quotes the name actually tried, with the number inserted. No prefix stands
    // before "after fallback", as it follows the warning text directly and not an ended entry.
    EXPECT_EQ(console.str(),
              P + "\n ----- Warning -----\n error opening diagnostics output file missing_dir/diag_0.xml\n" +
                  P + "\nusing default name Quorv_Diag.xml in actual working directory\n"
                      " -------------------\n\n\n" +
                  "after fallback\n" + P);
    // Between the start and finish lines the fallback file holds just the entry; the warning about
    // the name is not among its elements.
    EXPECT_EQ(body(readFile("Quorv_Diag.xml")), line(3, "after fallback"));
}

// Creating files in a working directory that has been removed fails even for
// root, so neither the given name nor the fallback name can be opened there.
TEST(DiagStream, Throws320WhenNoFileCanBeOpened) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    // The order matters: the process must stand in the directory before it is removed. The
    // absolute path is needed because "gone" would now be looked up inside itself.
    ASSERT_EQ(rmdir((std::string(saved) + "/gone").c_str()), 0);

    struct Case {
        const char* what;
        std::function<void(std::ostream&)> construct;
        std::string console;
    };
    const std::vector<Case> cases = {
        {"with fallback",
         [](std::ostream& con) { DiagStream d("missing_dir/diag.xml", 4, con); },
         P + "\n ----- Warning -----\n error opening diagnostics output file missing_dir/diag_0.xml\n" + P +
             "\nusing default name Quorv_Diag.xml in actual working directory\n -------------------\n\n\n" +
             P + "Error opening diagnostics output file Quorv_Diag.xml\n"},
        {"default construction, no fallback",
         [](std::ostream&) { DiagStream d; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream console;
        // Reset for each case, so a constructor that returns normally leaves 0 and fails the
        // comparison with 320.
        int code = 0;
        try {
            c.construct(console);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 320);
        // The default constructor is given no console to capture, so the second case has only its
        // code to check.
        if (!c.console.empty()) {
            EXPECT_EQ(console.str(), c.console);
        }
    }
    // Later tests use relative names and could create no file if the process stayed in the removed
    // directory.
    ASSERT_EQ(chdir(saved), 0);
}

TEST(DiagStream, LevelFromName) {
    struct Case {
        const char* name;
        int level;
    };
    // Names must match exactly, in capitals and without a trailing blank. Anything else, the empty
    // name included, falls to level 4, the same as DEBUG.
    const Case cases[] = {{"FATAL", 0}, {"ERROR", 1},  {"WARNING", 2}, {"INFO", 3},
                          {"DEBUG", 4}, {"info", 4},   {"INFO ", 4},   {"", 4}};
    for (const Case& c : cases) EXPECT_EQ(DiagStream::levelFromName(c.name), c.level) << c.name;
}
