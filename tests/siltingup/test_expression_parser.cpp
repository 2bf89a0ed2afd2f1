// The evaluator of the user expressions: every precedence level and its
// associativity, the integer operators with their guards, prefix minus and
// postfix factorial, functions and constants, assignment and "Ans", and
// each error with its code, text and column. A tokenised text evaluated
// again must see the variables as they are then, not as they were.
#include <gtest/gtest.h>

#include <string>

#include "siltingup/ExpressionParser.h"

namespace {

struct Case {
    const char* text;
    const char* expected;
};

// Evaluated with X = 3 and a variable "PI" = 5 defined.
const Case CASES[] = {
    // Precedence, lowest first, and left associativity.
    {"6 & 3 = 3", "Ans = 0"},     // & below =: 6 & 1
    {"4 >> 1 = 2", "Ans = 4"},    // >> below =: 4 >> 0
    {"1 + 2 = 3", "Ans = 1"},     // = below +
    {"1 + 2 * 3", "Ans = 7"},     // + below *
    {"2 * 3 ^ 2", "Ans = 18"},    // * below ^
    {"10 - 4 - 3", "Ans = 3"},
    {"64 / 4 / 2", "Ans = 8"},
    {"2^3^2", "Ans = 64"},
    {"-2^2", "Ans = 4"},          // the minus belongs to the operand of ^
    {"2^-2", "Ans = 0.25"},
    {"--3", "Error: Value expected (col 2)"},
    {"(1 + 2) * 3", "Ans = 9"},
    // Comparisons give 1 or 0.
    {"1 <> 2", "Ans = 1"},
    {"2 <= 2", "Ans = 1"},
    {"3 >= 4", "Ans = 0"},
    {"1 < 2", "Ans = 1"},
    {"1 > 2", "Ans = 0"},
    // Integer operators: truncation toward zero, sign of the left operand,
    // shift counts modulo 32, arithmetic right shift.
    {"7 % -3", "Ans = 1"},
    {"-7 % 3", "Ans = -1"},
    {"7.9 % 2", "Ans = 1"},
    {"5 || 3", "Ans = 6"},
    {"6 & 3", "Ans = 2"},
    {"6 | 3", "Ans = 7"},
    {"1 << 33", "Ans = 2"},
    {"1 << 31", "Ans = -2.14748e+09"},
    {"-8 >> 1", "Ans = -4"},
    // Operands without a 32-bit value become INT_MIN; its remainder by -1
    // is 0; a remainder by 0 is an error at the operator.
    {"3e9 | 0", "Ans = -2.14748e+09"},
    {"(0 - 2147483648) % -1", "Ans = 0"},
    {"5 % 0.5", "Error: Integer division by zero in operator % (col 3)"},
    // Postfix factorial: "!+" is one token and no operator.
    {"3! + 2", "Ans = 8"},
    {"3!+2", "Error: Unknown operator !+ (col 2)"},
    {"3!!", "Error: Unknown operator !! (col 2)"},  // one token
    {"3! !", "Ans = 720"},
    {"(1)!", "Ans = 1"},
    {"0!", "Ans = 1"},
    {"-3!", "Ans = -3"},
    {"170!", "Ans = 7.25742e+306"},
    {"171!", "Ans = inf"},
    {"2000000000!", "Ans = inf"},  // stops once infinite
    {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
    {"1e10!", "Error: Integer value expected in function factorial (col -1)"},
    {"FACTORIAL(2.5)", "Error: Integer value expected in function factorial (col 15)"},
    {"FACTORIAL(4)", "Ans = 24"},
    // Functions and constants; names in any case; blanks before "(".
    {"LOG10(1000)", "Ans = 3"},
    {"EXP(1)", "Ans = 2.71828"},
    {"LOG(EULER)", "Ans = 1"},
    {"LOG(0)", "Ans = -inf"},
    {"ABS(-2)", "Ans = 2"},
    {"SIGN(-0.5)", "Ans = -1"},
    {"SIGN(0)", "Ans = 0"},
    {"SQRT(16)", "Ans = 4"},
    {"sin (0)", "Ans = 0"},
    {"COS(0)", "Ans = 1"},
    {"TAN(0)", "Ans = 0"},
    {"ASIN(1) * 2", "Ans = 3.14159"},
    {"ACOS(1)", "Ans = 0"},
    {"4 * ATAN(1)", "Ans = 3.14159"},
    {"FOO(1)", "Error: Unknown function FOO (col 7)"},
    {"SIN 1", "Error: Unknown variable SIN (col 1)"},
    {"pi", "Ans = 3.14159"},  // the constant before the variable PI
    {"Pi", "Ans = 3.14159"},
    {"x * 2", "Ans = 6"},
    {"X==3", "Error: Unknown operator == (col 2)"},
    // Numbers: the longest valid start of the token.
    {"1.2.3", "Ans = 1.2"},
    {"1e", "Ans = 1"},
    {"1e3", "Ans = 1000"},
    {".5", "Ans = 0.5"},
    // Beyond the double range: infinity, or the tiny value the C
    // conversion gives (never 0 in place of a huge number).
    {"1e309", "Ans = inf"},
    {"-1e309", "Ans = -inf"},
    {"0.5 * 1e400", "Ans = inf"},
    {"1e-400 + 1", "Ans = 1"},
    {"1e-310 * 1e300", "Ans = 1e-10"},
    // Errors and their columns (the end counts one past the last
    // character).
    {"2 3", "Error: Unexpected part: 3 (col 3)"},
    {"(2", "Error: Parentesis ) missing (col 3)"},
    {"2+", "Error: Unexpected end of expression (col 3)"},
    {"2*)", "Error: Value expected (col 3)"},
    {"2)", "Error: Unknown operator ) (col 2)"},
    {"", "Error: Empty expression (col 1)"},
    {"   ", "Error: Empty expression (col 4)"},
    {"#", "Error: Syntax error in part: # (col 1)"},
    {"1 + #x", "Error: Syntax error in part: #x (col 5)"},
    {"Q", "Error: Unknown variable Q (col 1)"},
};

TEST(ExpressionParser, CaseTable) {
    for (const Case& c : CASES) {
        VariableList list;
        list.setVariable("X", 3);
        list.setVariable("PI", 5);
        ExpressionParser parser(&list);
        EXPECT_EQ(parser.evaluate(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(ExpressionParser, LengthLimitAndLongNames) {
    ExpressionParser parser;
    std::string sum = "1";
    while (sum.size() < 255) sum += "+1";
    ASSERT_EQ(sum.size(), 255u);
    EXPECT_EQ(parser.evaluate(sum), "Ans = 128");
    EXPECT_EQ(parser.evaluate(sum + " "),
              "Error: Too long expression, maximum number of characters exceeded (col 256)");
    // Names and tokens of any length (no fixed buffers).
    const std::string name(40, 'N');
    EXPECT_EQ(parser.evaluate(name + " = 2"), "Ans = 2");
    EXPECT_EQ(parser.evaluate("n" + name.substr(1) + " * 3"), "Ans = 6");
}

TEST(ExpressionParser, AssignmentAndAns) {
    VariableList list;
    ExpressionParser parser(&list);
    // In a fresh list "X==3" is no assignment and X is unknown.
    EXPECT_EQ(parser.evaluate("X==3"), "Error: Unknown variable X (col 1)");
    EXPECT_EQ(parser.evaluate("X = 3"), "Ans = 3");
    double v = 0;
    ASSERT_TRUE(list.getValue("x", v));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(parser.evaluate("Ans * 2"), "Ans = 6");
    // An error leaves Ans as it was, but an assignment before the error is
    // kept.
    EXPECT_EQ(parser.evaluate("Y = 2 3"), "Error: Unexpected part: 3 (col 7)");
    ASSERT_TRUE(list.getValue("Y", v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(list.getValue("ANS", v));
    EXPECT_EQ(v, 6);
    EXPECT_EQ(parser.answer(), 2);
}

TEST(ExpressionParser, VariableList) {
    VariableList list;
    list.setVariable("a", 1);
    list.setVariable("B", 2);
    list.setVariable("c", 3);
    // Replacing keeps the position and takes the new spelling.
    list.setVariable("A", 10);
    EXPECT_EQ(list.findVariable("a"), 0);
    double v = 0;
    ASSERT_TRUE(list.getValueAt(0, v));
    EXPECT_EQ(v, 10);
    // Removing moves the last variable into the gap.
    EXPECT_TRUE(list.removeVariable("A"));
    EXPECT_EQ(list.findVariable("C"), 0);
    EXPECT_EQ(list.findVariable("b"), 1);
    EXPECT_FALSE(list.removeVariable("A"));
    EXPECT_FALSE(list.hasVariable("A"));
    EXPECT_FALSE(list.getValueAt(2, v));
    list.clear();
    EXPECT_EQ(list.size(), 0);
    EXPECT_FALSE(list.getValue("B", v));
}

TEST(ExpressionParser, TokenisedTextSeesTheVariablesOfEachEvaluation) {
    VariableList list;
    ExpressionParser parser(&list);
    const TokenList z = ExpressionParser::tokenize("Z = K * 2 + k");
    list.setVariable("K", 1);
    EXPECT_TRUE(parser.run(z));
    EXPECT_EQ(parser.answer(), 3);
    list.clear();
    EXPECT_FALSE(parser.run(z));
    EXPECT_EQ(parser.result(), "Error: Unknown variable K (col 5)");
    list.setVariable("K", 10);
    EXPECT_TRUE(parser.run(z));
    EXPECT_EQ(parser.answer(), 30);
    double v = 0;
    ASSERT_TRUE(list.getValue("z", v));
    EXPECT_EQ(v, 30);
    // K now stands elsewhere in the list, where another name stood before.
    list.clear();
    list.setVariable("Z", 0);
    list.setVariable("J", 7);
    list.setVariable("K", 0.5);
    EXPECT_TRUE(parser.run(z));
    EXPECT_EQ(parser.answer(), 1.5);
    EXPECT_FALSE(parser.run(TokenList()));
    EXPECT_EQ(parser.result(), "Error: Empty expression (col 1)");
}

}  // namespace
