// A small evaluator of arithmetic expressions over doubles with named,
// case-insensitive variables, used by the user expressions of the silting-up
// model. It never lets an error escape: every evaluation returns a text,
// either "Ans = <value>" or "Error: <message> (col <column>)".
//
// Grammar, lowest precedence first; the two-operand levels are left
// associative and take their operands from the next level:
//   1  a & b, a | b, a << b, a >> b        (bitwise on 32-bit integers)
//   2  a = b, a <> b, a < b, a > b, a <= b, a >= b   (1 or 0)
//   3  a + b, a - b
//   4  a * b, a / b, a % b, a || b        (% and || on 32-bit integers)
//   5  a ^ b                              (left associative: 2^3^2 = 64)
//   6  [-] level7 {!}                     (one prefix minus, postfix factorials)
//   7  function(argument)
//   8  (expr), number, variable, EULER, PI
// Integer operands are truncated toward zero to 32 bits; values outside that
// range (and NaN) become INT_MIN. Shift counts are taken modulo 32.
//
// Texts can be tokenised once (tokenize) and evaluated many times
// (run): the values, error texts and columns are those of
// evaluating the text itself, and an evaluation then allocates nothing
// once the variable list and result text have reached their size. The
// tokens remember where their variables were found, so a token list is
// used by one thread at a time (each thread its own copy).
#pragma once

#include <string>
#include <vector>

// Error codes of the evaluator, shown in its result texts.
namespace ExpressionErrorCode {
constexpr int SyntaxError = 1;
constexpr int ParenthesisMissing = 3;
constexpr int EmptyExpression = 4;
constexpr int UnexpectedPart = 5;
constexpr int UnexpectedEnd = 6;
constexpr int ValueExpected = 7;
constexpr int UnknownOperator = 101;
constexpr int UnknownFunction = 102;
constexpr int UnknownVariable = 103;
constexpr int TooLong = 200;
constexpr int DefiningVariableFailed = 300;
constexpr int IntegerExpected = 400;
constexpr int RemainderByZero = 401;  // "%" whose right operand truncates to 0
}  // namespace ExpressionErrorCode

constexpr int EXPRESSION_MAX_LENGTH = 255;

// The variables in the order of their first definition. Names compare
// without regard to case.
class VariableList {
public:
    // Replaces name text and value of an existing variable in place, else
    // appends it. Always succeeds.
    bool setVariable(const std::string& name, double value);
    int findVariable(const std::string& name) const;  // 0-based, -1 when absent
    bool hasVariable(const std::string& name) const { return findVariable(name) >= 0; }
    // The last variable moves into the freed position; false when absent.
    bool removeVariable(const std::string& name);
    bool getValue(const std::string& name, double& value) const;
    bool getValueAt(int position, double& value) const;
    int size() const { return count; }
    // Empties the list; the storage is kept for the next use.
    void clear() { count = 0; }

    // The same with a name that is upper-cased already (no copy made). A
    // hint is the position where the name was found before: it is tried
    // first and updated.
    int findUpper(const std::string& upperName) const;
    int findUpper(const std::string& upperName, int& hint) const;
    void setUpper(const std::string& name, const std::string& upperName, double value);
    void setUpper(const std::string& name, const std::string& upperName, double value, int& hint);
    // Appends a variable whose name the caller knows to be absent.
    void appendNew(const std::string& name, const std::string& upperName, double value);

private:
    struct Variable {
        std::string name;
        std::string key;  // name upper-cased
        double value = 0.0;
    };
    std::vector<Variable> entries;  // 0..count-1 in use
    int count = 0;
};

struct ExpressionToken {
    enum Type { Delimiter = 0, Number = 1, Variable = 2, Function = 3, Invalid = 4 };
    // What a delimiter is; None for the end of the text and for runs of
    // operator characters that are no operator ("!+", "==").
    enum Operator {
        None, And, Or, ShiftLeft, ShiftRight, Equal, NotEqual, Less, Greater, LessEqual,
        GreaterEqual, Plus, Minus, Times, Divide, Remainder, Xor, Power, Factorial, Open, Close
    };
    // Names that are no variable: the two constants and the functions.
    enum Name {
        Plain, Euler, Pi, Abs, Exp, Sign, Sqrt, Log, Log10, Sin, Cos, Tan, Asin, Acos, Atan,
        FactorialFunction
    };
    Type type = Delimiter;
    Operator op = None;
    Name name = Plain;
    std::string text;   // as written; empty for the end of the text
    std::string upper;  // names upper-cased
    double number = 0.0;
    int column = 1;     // 1-based position of the first character
    // Where the variable was found the last time; a list of tokens with
    // these hints belongs to one thread.
    mutable int slot = -1;

    bool isEnd() const { return type == Delimiter && text.empty(); }
};

// The tokens of one text, ended by the end token or by an invalid token
// (the rest of the text). tooLong marks a text over the length limit,
// which is refused before it is read.
struct TokenList {
    std::string text;
    std::vector<ExpressionToken> tokens;
    bool tooLong = false;
};

class ExpressionParser {
public:
    // Uses the given list without owning it; without one, an own list.
    explicit ExpressionParser(VariableList* variables = nullptr);
    ExpressionParser(const ExpressionParser&) = delete;
    ExpressionParser& operator=(const ExpressionParser&) = delete;

    const std::string& evaluate(const std::string& text);
    // As evaluate of the tokens' text, but the text of a success is not
    // formatted: true on success (value in answer()), false with the error
    // text in result().
    bool run(const TokenList& tokens);

    static TokenList tokenize(const std::string& text);

    double answer() const { return ans; }
    const std::string& result() const { return resultText; }
    VariableList& variables() { return *list; }

private:
    struct Error {
        int column;
        int code;
        std::string message;
    };

    void next();
    const ExpressionToken& token() const { return (*tokens)[position]; }
    // Raises an error at the current token's column (or at the given one).
    [[noreturn]] void fail(int code, const std::string& message) const;
    [[noreturn]] static void failAt(int column, int code, const std::string& message);
    double level1();
    double level2();
    double level3();
    double level4();
    double level5();
    double level6();
    double level7();
    double level8();
    double applyFunction(const ExpressionToken& name, double x);

    VariableList ownList;
    VariableList* list;
    const std::vector<ExpressionToken>* tokens = nullptr;
    std::size_t position = 0;
    double ans = 0.0;
    int ansSlot = -1;
    std::string resultText;
};

// Factorial as the evaluator computes it: n·(n-1)·…·2 for n >= 2, 1 for 0
// and 1, a negative whole number itself; false when x is no whole number of
// the 32-bit range. The product stops growing once it is infinite.
bool expressionFactorial(double x, double& result);
