/*
 * Checks that numeric text is accepted only as a whole token of the wanted kind, and that a
 * refusal explains itself. One shared table drives the parse functions and the functions that word
 * the problem, so both must agree on each token. The other tests cover the variants that stop by
 * throwing a code, and the shortening of long values in messages.
 */
#include "base/StrictNumber.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/DiagStream.h"

namespace {

// A token can pass as a double and fail as an integer: 2147483648 is one above the largest 32-bit
// int. The expected number of a kind is not looked at when its flag is false.
struct Case {
    const char* token;
    bool isDouble;
    double asDouble;
    bool isInt;
    int asInt;
    const char* reason;  // of the double reading when it fails, else of the int reading
};

// Whole tokens only: what a loose reader took as its leading part, as 0 or
// as a limit is refused here.
const Case cases[] = {
    {"12", true, 12.0, true, 12, ""},
    {"-3", true, -3.0, true, -3, ""},
    {"+7", true, 7.0, true, 7, ""},
    {"0.5", true, 0.5, false, 0, "is not an integer"},
    {"-.25", true, -0.25, false, 0, "is not an integer"},
    {"5.", true, 5.0, false, 0, "is not an integer"},
    {"1.5e2", true, 150.0, false, 0, "is not an integer"},
    {"1E-3", true, 0.001, false, 0, "is not an integer"},
    {"1e308", true, 1e308, false, 0, "is not an integer"},
    {"2147483647", true, 2147483647.0, true, 2147483647, ""},
    {"2147483648", true, 2147483648.0, false, 0, "does not fit an integer"},
    {"99999999999", true, 99999999999.0, false, 0, "does not fit an integer"},
    {"1e309", false, 0, false, 0, "is not a finite number"},
    {"-1e400", false, 0, false, 0, "is not a finite number"},
    {"nan", false, 0, false, 0, "is not a number"},
    {"inf", false, 0, false, 0, "is not a number"},
    {"-Infinity", false, 0, false, 0, "is not a number"},
    {"word", false, 0, false, 0, "is not a number"},
    {"2AT3", false, 0, false, 0, "is not a number"},
    {"12abc", false, 0, false, 0, "is not a number"},
    {"0x10", false, 0, false, 0, "is not a number"},
    {"1e", false, 0, false, 0, "is not a number"},
    {".", false, 0, false, 0, "is not a number"},
    {"-", false, 0, false, 0, "is not a number"},
    {"1,5", false, 0, false, 0, "is not a number"},
    {" 1", false, 0, false, 0, "is not a number"},
    {"1;", false, 0, false, 0, "is not a number"},
    {"", false, 0, false, 0, "value missing"},
};

}  // namespace

TEST(StrictNumber, WholeFiniteTokensOfTheKind) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("token \"") + c.token + "\"");
        // No token in the table has the value -99, so finding it afterwards proves that a refused
        // token leaves the output alone.
        double d = -99.0;
        int i = -99;
        EXPECT_EQ(parseStrictDouble(c.token, d), c.isDouble);
        EXPECT_EQ(parseStrictInt(c.token, i), c.isInt);
        if (c.isDouble) EXPECT_DOUBLE_EQ(d, c.asDouble);
        else EXPECT_EQ(d, -99.0);  // untouched
        if (c.isInt) EXPECT_EQ(i, c.asInt);
        else EXPECT_EQ(i, -99);
        // An empty problem text means the token is accepted, so it must go with a successful
        // parse.
        EXPECT_EQ(strictDoubleProblem(c.token).empty(), c.isDouble);
        EXPECT_EQ(strictIntProblem(c.token).empty(), c.isInt);
        // For "0.5" the double reading succeeds and the integer text is checked; for "1e309" the
        // double text is. When both succeed the expected reason is empty, and find returns 0 for
        // it, so the check passes.
        const std::string reason = c.isDouble ? strictIntProblem(c.token) : strictDoubleProblem(c.token);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST(StrictNumber, StopNamesWhereAndTheToken) {
    // Declared before the diagnostics object that is given it, so it is destroyed after it.
    std::ostringstream console;
    DiagStream diag("strictnumber.xml", 4, console);
    // Starts at 0 so that a call which does not throw fails the comparison with 17.
    int code = 0;
    try {
        requireStrictInt(&diag, "2AT3", "file run.txt, line 12, writecode", 17);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 17);
    // The console line of a stop keeps the word FATAL.
    EXPECT_NE(console.str().find("FATAL: file run.txt, line 12, writecode: value \"2AT3\" is not a number!"),
              std::string::npos)
        << console.str();
    // Accepted tokens come back as the value, and the stop code passed along plays no part.
    EXPECT_EQ(requireStrictDouble(&diag, "-0.5", "x", 17), -0.5);
    EXPECT_EQ(requireStrictInt(&diag, "42", "x", 17), 42);
}

// A damaged line can hold a value of a whole file: a message quotes it cut.
TEST(StrictNumber, QuotedValuesAreCutToAReadableLength) {
    const std::string nines(100000, '9');
    // The limit is 80 bytes, with the dots added on top. In the last case the two-byte character
    // fills bytes 80 and 81, so the cut moves back to 79 instead of splitting it.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"12", "12"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), std::string(80, 'x') + "..."},
        // never inside a character of several bytes
        {std::string(79, 'x') + "\xc3\xa9" + "yy", std::string(79, 'x') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(readableValue(c.text), c.shown) << c.text.size();
    // The digits are still an integer in form, so the reason is the range, and the quoted value is
    // cut inside the full message too.
    const std::string reason = strictIntProblem(nines);
    EXPECT_EQ(reason, "value \"" + std::string(80, '9') + "...\" does not fit an integer");
}
