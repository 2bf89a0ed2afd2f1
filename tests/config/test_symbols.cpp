// Preprocessing of the control file into its ".intern" copy: symbols,
// comments, "//" joints, the duplicate-value notice and the failures.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/keyvalue.h"
#include "config_fixture.h"

namespace {

// Feeds small control files to compileSymbols and compares the copy it writes, the code it throws
// and the console text with the expected ones. Tests that need nothing but a source text go
// through compile, which writes ctl.txt, removes the earlier copy and runs the preprocessing;
// target then holds the name of the copy. Tests about a missing source, a link or a copy of
// another run prepare the directory themselves and call compileSymbols directly. They share the
// same relative file names, so a test has to set up the files it depends on.
struct Preprocessing : ::testing::Test {
    ConfigHarness h{"ctl.txt"};
    char target[TEXT_BUFFER] = "";

    int compile(const std::string& text) {
        writeTextFile("ctl.txt", text);
        // Without this, a run that wrote nothing could be judged by the copy of the run before it.
        // It is also why a test about an existing copy cannot use compile.
        std::remove("ctl.txt.intern");
        return thrownCode([&] { h.ini->compileSymbols("ctl.txt", target); });
    }
    // The names in the directory of a fresh copy not installed.
    static std::vector<std::string> temporaryCopies() {
        std::vector<std::string> found;
        DIR* dir = opendir(".");
        // An unreadable directory gives one entry, so a comparison with the empty list fails
        // instead of passing unnoticed.
        if (!dir) return {"(directory not readable)"};
        // The dot after "intern" in the pattern passes over the installed ctl.txt.intern and finds
        // names such as ctl.txt.intern.4711.tmp.
        while (dirent* e = readdir(dir))
            if (std::strstr(e->d_name, ".intern.")) found.push_back(e->d_name);
        closedir(dir);
        return found;
    }
};

// expected is the whole text of the copy, so a surplus line or line end fails the case too.
struct CopyCase {
    const char* what;
    const char* input;
    const char* expected;
};

TEST_F(Preprocessing, WritesTheCopyAsTheSectionsSeeIt) {
    // A definition that begins in the first column sets its symbol and leaves no line in the copy.
    // In the first case "//" ends the name $dir and is dropped itself, so /data/ and zones.asc
    // meet as /data/zones.asc. The comment cut takes the "#" and the one character before it:
    // "output # hours" loses a blank, "value#x" loses the "e".
    const CopyCase cases[] = {
        {"directory symbol joined to a file name", "$set $dir = /data/\nfile $dir//zones.asc\n",
         "file /data/zones.asc\n"},
        {"symbol before ';' in a block", "$set $v = 5\nx { key = $v; }\n", "x { key = 5; }\n"},
        {"earlier symbols inside a later value", "$set $a = x/\n$set $b = $a//y\nv $b\n", "v x/y\n"},
        {"a symbol may be used on any later line and several times",
         "$set $n = 7\n$n $n\n", "7 7\n"},
        {"indented definition is written and still defines", " $set $x = 5\nvalue $x\n",
         " $set $x = 5\nvalue 5\n"},
        {"the comment cut: the blank before '#' becomes the line end",
         "24   output # hours\n", "24   output\n"},
        {"a character right before '#' is lost", "value#x\n", "valu\n"},
        {"a comment line vanishes", "# note\nkept\n", "kept\n"},
        {"'//' without a symbol is removed", "a//b\n", "ab\n"},
        {"the last line with its newline is written once", "a\nb\n", "a\nb\n"},
        {"the last line without newline", "a\nlast", "a\nlast"},
        {"line ends of files written on Windows", "a\r\nb\r\n", "a\nb\n"},
        {"redefinition: references take the first definition", "$set $a = 1\n$set $a = 2\nv $a\n",
         "v 1\n"},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(compile(c.input), 0) << h.text();
        EXPECT_STREQ(target, "ctl.txt.intern");
        EXPECT_EQ(readTextFile("ctl.txt.intern"), c.expected);
    }
}

// message is a piece looked for in the console text, so a case may leave out the file name or the
// quoted line.
struct FailureCase {
    const char* what;
    std::string input;
    int code;
    const char* message;
};

TEST_F(Preprocessing, StopsOnBadSymbols) {
    // The value has 290 characters, inside the limit of 299, and "$w " becomes 291. Nine uses give
    // 9 * 291 = 2619 characters, above 2400, where eight would give 2328. The line as written has
    // 27, so it is the substitution that breaks the limit.
    std::string nineUses = "$set $w = " + std::string(290, 'w') + "\n";
    for (int i = 0; i < 9; ++i) nineUses += "$w ";
    const FailureCase cases[] = {
        {"undefined symbol", "a\nb $nope\n", 17, "undefined symbol at line 2 (control file \"ctl.txt\"):\n b $nope"},
        {"no symbol defined at all", "cost 5$\n", 17, "undefined symbol at line 1"},
        {"used in a definition before its own definition", "$set $a = $b\n$set $b = 1\n", 17,
         "undefined symbol at line 1"},
        {"a longer word than the name", "$set $a = 1\nx $ab\n", 17, "undefined symbol at line 2"},
        {"value naming its own symbol", "$set $a = $a//x\n", 17,
         "symbol $a refers to itself at line 1"},
        {"value that is its own symbol", "x\n$set $loop = $loop\n", 17,
         "symbol $loop refers to itself at line 2 (control file \"ctl.txt\")"},
        {"two symbols naming each other", "$set $a = $b\n$set $b = $a\n", 17,
         "undefined symbol at line 1"},
        {"definition without a value", "$set $a =\n", 17, "incomplete symbol definition at line 1"},
        {"name longer than 299 characters", "$set $" + std::string(299, 'n') + " = 1\n", 17,
         "symbol name or value longer than 299 characters at line 1"},
        {"line longer than 2400 characters after substitution", nineUses, 17,
         "line longer than 2400 characters after substituting symbols at line 2"},
        // Read in pieces of 2399 characters, a long line is still one line.
        {"after a line longer than a piece", "# " + std::string(5000, 'c') + "\nx\ny $nope\n", 17,
         "undefined symbol at line 3 (control file \"ctl.txt\")"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The console text accumulates, and a message left from the case before could satisfy this
        // one.
        h.console.str("");
        EXPECT_EQ(compile(c.input), c.code);
        EXPECT_NE(h.text().find(c.message), std::string::npos) << h.text();
        EXPECT_NE(h.text().find("possible error in control file!"), std::string::npos);
    }
}

TEST_F(Preprocessing, MissingSourceIsAnOpenError) {
    // compile would write the source again, so the file is removed and compileSymbols called
    // directly. The code 28 tells this failure from the 17 of a symbol error.
    std::remove("ctl.txt");
    EXPECT_EQ(thrownCode([&] { h.ini->compileSymbols("ctl.txt", target); }), 28);
    EXPECT_NE(h.text().find("error opening ctl.txt"), std::string::npos);
}

TEST_F(Preprocessing, FailedRunLeavesThePartOfTheCopyWrittenAndNoTemporaryFile) {
    // The third line is lost as a whole, including the text before $undefined. With no
    // beforeCopyInstalled set, the two lines already written remain under the target name.
    EXPECT_EQ(compile("first\nsecond\nthird $undefined\nfourth\n"), 17);
    EXPECT_EQ(readTextFile("ctl.txt.intern"), "first\nsecond\n");
    EXPECT_EQ(temporaryCopies(), std::vector<std::string>());
}

TEST_F(Preprocessing, ReplacesALinkUnderTheTargetNameInsteadOfWritingThroughIt) {
    writeTextFile("precious.txt", "keep me\n");
    // symlink fails when the name is already taken, for example by the copy of an earlier test.
    std::remove("ctl.txt.intern");
    writeTextFile("ctl.txt", "a\n");
    ASSERT_EQ(symlink("precious.txt", "ctl.txt.intern"), 0);
    ASSERT_EQ(thrownCode([&] { h.ini->compileSymbols("ctl.txt", target); }), 0);
    EXPECT_EQ(readTextFile("precious.txt"), "keep me\n");
    // lstat looks at the name itself. stat would follow a link that was still there and report the
    // regular file precious.txt.
    struct stat st;
    ASSERT_EQ(lstat("ctl.txt.intern", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readTextFile("ctl.txt.intern"), "a\n");
}

// A run that must first claim its output directory leaves the copy another
// run reads untouched until the claim succeeds.
TEST_F(Preprocessing, KeepsTheFreshCopyApartWhileTheOutputDirectoryIsClaimed) {
    writeTextFile("ctl.txt.intern", "the other run's copy\n");
    writeTextFile("ctl.txt", "$set $v = 5\nvalue $v\n");
    // An empty function is enough: while the hook is set, the finished copy stays under its
    // temporary name and target receives that name.
    h.ini->beforeCopyInstalled = [](const char*) {};
    ASSERT_EQ(thrownCode([&] { h.ini->compileSymbols("ctl.txt", target); }), 0);
    h.ini->beforeCopyInstalled = nullptr;
    const std::string fresh = target;
    EXPECT_NE(fresh, "ctl.txt.intern");
    // rfind with start position 0 can match at the beginning alone, so this tests for a prefix.
    EXPECT_EQ(fresh.rfind("ctl.txt.intern.", 0), 0u) << fresh;
    EXPECT_EQ(readTextFile(fresh), "value 5\n");
    EXPECT_EQ(readTextFile("ctl.txt.intern"), "the other run's copy\n");
    // A copy left here would turn up in temporaryCopies when a later test runs in the same
    // directory.
    std::remove(fresh.c_str());
}

// A symbol error before the claim leaves that copy as it is, and no part
// of the fresh one behind.
TEST_F(Preprocessing, FailedRunBeforeTheClaimLeavesTheCopyAsItIs) {
    writeTextFile("ctl.txt.intern", "the other run's copy\n");
    writeTextFile("ctl.txt", "first\nsecond $undefined\n");
    h.ini->beforeCopyInstalled = [](const char*) {};
    // The first line is good and would be kept by a run without the hook; here even that part has
    // to be gone.
    EXPECT_EQ(thrownCode([&] { h.ini->compileSymbols("ctl.txt", target); }), 17);
    h.ini->beforeCopyInstalled = nullptr;
    EXPECT_EQ(readTextFile("ctl.txt.intern"), "the other run's copy\n");
    EXPECT_EQ(temporaryCopies(), std::vector<std::string>());
}

// A message about a line of the copy names the line the user wrote: the
// comment lines and symbol definitions the copy leaves out are counted back.
TEST_F(Preprocessing, LinesOfTheCopyLeadBackToTheUsersLines) {
    ASSERT_EQ(compile("# comment\n$set $a = 5\nfirst $a # note\n  # indented comment\n $set $b = 6\n\n"
                      "second $b\n#x\nthird\n"),
              0);
    ASSERT_EQ(readTextFile("ctl.txt.intern"), "first 5\n \n $set $b = 6\n\nsecond 6\nthird\n");
    const long userLines[] = {3, 4, 5, 6, 7, 9};
    // The installed name and the form of a temporary name must lead to the same source. Nothing in
    // this test creates a file under the second name.
    for (const char* copy : {"ctl.txt.intern", "ctl.txt.intern.4711.tmp"}) {
        for (long k = 1; k <= 6; ++k) {
            SCOPED_TRACE(std::string(copy) + " line " + std::to_string(k));
            std::string file;
            long line = 0;
            ASSERT_TRUE(controlFileLineOfCopy(copy, k, file, line));
            EXPECT_EQ(file, "ctl.txt");
            EXPECT_EQ(line, userLines[k - 1]);
        }
    }
    std::string file;
    long line = 0;
    // Refused are a line after the sixth and last one, a name that is no copy, and a temporary
    // name with "x1" where digits are expected.
    EXPECT_FALSE(controlFileLineOfCopy("ctl.txt.intern", 7, file, line));
    EXPECT_FALSE(controlFileLineOfCopy("ctl.txt", 1, file, line));
    EXPECT_FALSE(controlFileLineOfCopy("ctl.txt.intern.x1.tmp", 1, file, line));
}

TEST_F(Preprocessing, NoticesSymbolsWithTheSameText) {
    // The notice is given for a pair of symbols, so three equal texts give three: a with b, a with
    // c and b with c. Equal numbers give none.
    struct NoticeCase {
        const char* what;
        const char* input;
        int notices;
    } cases[] = {
        {"same number", "$set $a = 5\n$set $b = 5\n", 0},
        {"same directory text", "$set $in = /data/\n$set $out = /data/\n", 1},
        {"same text with inf in it", "$set $a = /info/\n$set $b = /info/\n", 0},
        {"three equal texts", "$set $a = x\n$set $b = x\n$set $c = x\n", 3},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.what);
        h.console.str("");
        ASSERT_EQ(compile(c.input), 0);
        std::string t = h.text();
        int found = 0;
        // Stepping one character past the start of a hit keeps find from returning the same hit
        // again.
        for (std::size_t p = 0; (p = t.find("may lead to collusions", p)) != std::string::npos; ++p)
            ++found;
        EXPECT_EQ(found, c.notices) << t;
    }
    h.console.str("");
    compile("$set $in = /data/\n$set $out = /data/\n");
    EXPECT_NE(h.text().find("content of symbol $in is the same as symbol $out, \n (which is: /data/)."),
              std::string::npos)
        << h.text();
}

}  // namespace
