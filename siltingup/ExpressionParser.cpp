// Recursive-descent evaluator of the user expressions of the silting-up
// model (grammar in ExpressionParser.h). Tokenising depends only on the text,
// so a text may be tokenised once and evaluated per cell; errors are raised
// when the evaluation reaches the token that causes them, exactly as a
// parser that reads the text while it computes would raise them.
#include "siltingup/ExpressionParser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double EULER_VALUE = 2.718281828459045;
constexpr double PI_VALUE = 3.141592653589793;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Parentheses and the minus are left out because tokenize makes each of them a token of its own;
// the other operator characters are gathered into runs. The null check is needed because strchr
// also finds the terminator of its search string.
bool isOperatorCharacter(char c) { return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr; }

// Changes ASCII letters only, the same set isLetter accepts, so keys do not depend on the locale.
std::string upperCased(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// Expects upper-cased text. It is applied to variable and function tokens alike, so the token type
// still decides the meaning: SIN without a parenthesis is looked up as an ordinary variable, and
// PI followed by one ends as an unknown function.
ExpressionToken::Name nameOf(const std::string& upper) {
    using T = ExpressionToken;
    static const struct {
        const char* text;
        T::Name name;
    } table[] = {{"EULER", T::Euler}, {"PI", T::Pi},       {"ABS", T::Abs},     {"EXP", T::Exp},
                 {"SIGN", T::Sign},   {"SQRT", T::Sqrt},   {"LOG", T::Log},     {"LOG10", T::Log10},
                 {"SIN", T::Sin},     {"COS", T::Cos},     {"TAN", T::Tan},     {"ASIN", T::Asin},
                 {"ACOS", T::Acos},   {"ATAN", T::Atan},   {"FACTORIAL", T::FactorialFunction}};
    for (const auto& e : table)
        if (upper == e.text) return e.name;
    return T::Plain;
}

// Compares the whole run of characters, not a prefix, so "<=" cannot be taken for "<", and a run
// such as "==" yields None.
ExpressionToken::Operator operatorOf(const std::string& t) {
    using T = ExpressionToken;
    static const struct {
        const char* text;
        T::Operator op;
    } table[] = {{"&", T::And},          {"|", T::Or},          {"<<", T::ShiftLeft},
                 {">>", T::ShiftRight},  {"=", T::Equal},       {"<>", T::NotEqual},
                 {"<", T::Less},         {">", T::Greater},     {"<=", T::LessEqual},
                 {">=", T::GreaterEqual}, {"+", T::Plus},       {"-", T::Minus},
                 {"*", T::Times},        {"/", T::Divide},      {"%", T::Remainder},
                 {"||", T::Xor},         {"^", T::Power},       {"!", T::Factorial},
                 {"(", T::Open},         {")", T::Close}};
    for (const auto& e : table)
        if (t == e.text) return e.op;
    return T::None;
}

// Truncation toward zero to 32 bits; what has no 32-bit value (out of
// range, NaN) becomes INT_MIN, the value the processor's conversion gives.
int32_t toInt(double x) {
    // The bounds lie one beyond the integer range because truncation comes afterwards:
    // -2147483648.9 still converts to -2147483648. The negated form also catches NaN, for which
    // both comparisons are false. Casting such values directly would be undefined behaviour.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

const std::string ANS_NAME = "Ans";
// Must stay the upper-cased form of ANS_NAME, since setUpper takes the key as given and does not
// derive it.
const std::string ANS_KEY = "ANS";

}  // namespace

// ---------------------------------------------------------------------------
// Variable list

namespace {
// Names are short: most differ in length or in the first letter.
bool sameKey(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    return n == b.size() && (n == 0 || (a[0] == b[0] && std::memcmp(a.data(), b.data(), n) == 0));
}
}  // namespace

int VariableList::findUpper(const std::string& upperName) const {
    // Stops at count rather than entries.size(): entries past count are leftovers of clear or
    // removeVariable, and their old keys must not be found.
    for (int i = 0; i < count; ++i)
        if (sameKey(entries[i].key, upperName)) return i;
    return -1;
}

// Does no search. If the name were present after all, findUpper would keep returning the earlier
// entry and the new one would stay hidden.
void VariableList::appendNew(const std::string& name, const std::string& upperName, double value) {
    // After clear or a removal the vector is longer than count, so an old entry is overwritten and
    // its string storage reused; the vector grows only when no spare entry is left.
    if (count == static_cast<int>(entries.size())) entries.emplace_back();
    Variable& v = entries[count++];
    if (!sameKey(v.key, upperName)) v.key = upperName;
    if (!sameKey(v.name, name)) v.name = name;
    v.value = value;
}

int VariableList::findUpper(const std::string& upperName, int& hint) const {
    // The key is compared again before the hint is believed, so a hint left stale by a removal, a
    // clear or a different list costs a full search but cannot return the wrong variable.
    if (hint >= 0 && hint < count && sameKey(entries[hint].key, upperName)) return hint;
    hint = findUpper(upperName);
    return hint;
}

int VariableList::findVariable(const std::string& name) const { return findUpper(upperCased(name)); }

void VariableList::setUpper(const std::string& name, const std::string& upperName, double value) {
    int hint = -1;
    setUpper(name, upperName, value, hint);
}

void VariableList::setUpper(const std::string& name, const std::string& upperName, double value,
                            int& hint) {
    int i = findUpper(upperName, hint);
    if (i < 0) {
        if (count == static_cast<int>(entries.size())) entries.emplace_back();
        i = count++;
        entries[i].key = upperName;
    }
    // The spelling follows the latest assignment: after "abc = 1" and "ABC = 2" there is one
    // variable, shown as ABC, in its old position.
    if (!sameKey(entries[i].name, name)) entries[i].name = name;
    entries[i].value = value;
    hint = i;
}

bool VariableList::setVariable(const std::string& name, double value) {
    setUpper(name, upperCased(name), value);
    return true;
}

bool VariableList::removeVariable(const std::string& name) {
    const int i = findVariable(name);
    if (i < 0) return false;
    // Swapping keeps the removed entry's strings past the end for reuse by the next new variable.
    // Positions held by callers may now refer to another variable or to none.
    if (i != count - 1) std::swap(entries[i], entries[count - 1]);
    --count;
    return true;
}

bool VariableList::getValue(const std::string& name, double& value) const {
    return getValueAt(findVariable(name), value);
}

bool VariableList::getValueAt(int position, double& value) const {
    // Also takes the -1 of a failed search, which lets getValue pass its lookup on unchecked;
    // value is left untouched on failure.
    if (position < 0 || position >= count) return false;
    value = entries[position].value;
    return true;
}

// ---------------------------------------------------------------------------
// Factorial

bool expressionFactorial(double x, double& result) {
    // NaN fails the comparison with its floor; infinity passes that one and is stopped by the
    // range test. Both tests must come before the cast, which is undefined for values that do not
    // fit.
    if (!(x == std::floor(x)) || x < -2147483648.0 || x > 2147483647.0) return false;
    const int64_t n = static_cast<int64_t>(x);
    if (n < 0) {
        result = x;
        return true;
    }
    double p = 1.0;
    // The product starts at n and runs down to 2: for 5 it is 5, 20, 60, 120. For 0 and 1 the
    // initial 1 stands.
    if (n >= 2) {
        p = static_cast<double>(n);
        // Beyond 170! the product is infinite and stays so: stop there
        // instead of multiplying up to two billion times.
        for (int64_t k = n - 1; k >= 2 && !std::isinf(p); --k) p *= static_cast<double>(k);
    }
    result = p;
    return true;
}

// ---------------------------------------------------------------------------
// Tokens

TokenList ExpressionParser::tokenize(const std::string& text) {
    // Cuts the text in one pass from left to right, without raising errors: bad input is recorded
    // in the list, and the evaluation reports it on reaching it.
    TokenList list;
    list.text = text;
    if (text.size() > static_cast<std::size_t>(EXPRESSION_MAX_LENGTH)) {
        list.tooLong = true;
        return list;
    }
    const std::size_t n = text.size();
    std::size_t p = 0;
    for (;;) {
        while (p < n && isBlank(text[p])) ++p;
        ExpressionToken t;
        t.column = static_cast<int>(p) + 1;
        // The end token is a default token, a delimiter with empty text, placed one column after
        // the last character. It gives the evaluator something to stand on when the text runs out.
        if (p == n) {
            list.tokens.push_back(t);  // the end token
            break;
        }
        const char c = text[p];
        const std::size_t start = p;
        // These stay single so that they do not merge with neighbours: "2*-3" gives "*" and "-" as
        // separate tokens, and "((" gives two.
        if (c == '(' || c == ')' || c == '-') {
            ++p;
        } else if (isOperatorCharacter(c)) {
            while (p < n && isOperatorCharacter(text[p])) ++p;
        } else if (isDigit(c) || c == '.') {
            t.type = ExpressionToken::Number;
            while (p < n && (isDigit(text[p]) || text[p] == '.')) ++p;
            // The exponent letter and sign are taken even if no digits follow, so "2e+" is one
            // number token with the value 2 rather than a number followed by a name.
            if (p < n && (text[p] == 'E' || text[p] == 'e')) {
                ++p;
                if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
                while (p < n && isDigit(text[p])) ++p;
            }
        } else if (isLetter(c) || c == '_') {
            while (p < n && (isLetter(text[p]) || isDigit(text[p]) || text[p] == '_')) ++p;
            // Looks past blanks with a separate index, so p stays at the end of the name. "sin
            // (x)" is therefore a function call just like "sin(x)".
            std::size_t q = p;
            while (q < n && isBlank(text[q])) ++q;
            t.type = (q < n && text[q] == '(') ? ExpressionToken::Function : ExpressionToken::Variable;
        } else {
            t.type = ExpressionToken::Invalid;
            // The rest of the text becomes this token, so the syntax error message can quote it
            // whole.
            p = n;
        }
        t.text.assign(text, start, p - start);
        if (t.type == ExpressionToken::Delimiter) t.op = operatorOf(t.text);
        if (t.type == ExpressionToken::Variable || t.type == ExpressionToken::Function) {
            t.upper = upperCased(t.text);
            t.name = nameOf(t.upper);
        }
        if (t.type == ExpressionToken::Number) {
            // The longest valid decimal number at the start of the token
            // ('1.2.3' is 1.2, '1e' is 1); none at all reads as 0. A number
            // beyond the double range is what the C conversion makes of it
            // (infinity, or the nearest tiny value), so that an expression
            // such as V=1e309 is caught by the finite check of its result
            // instead of passing as 0.
            double v = 0.0;
            const char* b = t.text.data();
            const std::errc ec = std::from_chars(b, b + t.text.size(), v).ec;
            if (ec == std::errc::result_out_of_range)
                v = std::strtod(t.text.c_str(), nullptr);
            else if (ec != std::errc())
                v = 0.0;
            t.number = v;
        }
        list.tokens.push_back(std::move(t));
        // No end token follows an invalid one. That is enough because next throws on reaching it,
        // so the position does not move beyond the list.
        if (list.tokens.back().type == ExpressionToken::Invalid) break;
    }
    return list;
}

// ---------------------------------------------------------------------------
// Evaluation

ExpressionParser::ExpressionParser(VariableList* variables)
    : list(variables ? variables : &ownList) {}

// The exception is internal to an evaluation: run catches it and builds the result text from it.
void ExpressionParser::failAt(int column, int code, const std::string& message) {
    throw Error{column, code, message};
}

void ExpressionParser::fail(int code, const std::string& message) const {
    failAt(token().column, code, message);
}

void ExpressionParser::next() {
    // Staying on the end token keeps token() within the list however often a level advances.
    if (token().isEnd()) return;
    ++position;
    // Raised on arrival, so errors further left come first: in "y + 2 $" an undefined y is
    // reported before the "$".
    if (token().type == ExpressionToken::Invalid)
        fail(ExpressionErrorCode::SyntaxError, "Syntax error in part: " + token().text);
}

// The text shows the value to six significant digits, while answer() keeps full precision. The
// returned reference is to a member that the next evaluation overwrites.
const std::string& ExpressionParser::evaluate(const std::string& text) {
    if (run(tokenize(text))) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "Ans = %g", ans);
        resultText = buffer;
    }
    return resultText;
}

bool ExpressionParser::run(const TokenList& tl) {
    using T = ExpressionToken;
    try {
        if (tl.tooLong)
            failAt(EXPRESSION_MAX_LENGTH + 1, ExpressionErrorCode::TooLong,
                   "Too long expression, maximum number of characters exceeded");
        // A list that was never tokenised holds no token at all.
        if (tl.tokens.empty()) failAt(1, ExpressionErrorCode::EmptyExpression, "Empty expression");
        // Borrowed for the duration of the call; the list belongs to the caller. The two checks
        // above use failAt because fail reads the current token through this pointer.
        tokens = &tl.tokens;
        position = 0;
        ans = 0.0;
        if (token().type == T::Invalid)
            fail(ExpressionErrorCode::SyntaxError, "Syntax error in part: " + token().text);
        if (token().isEnd()) fail(ExpressionErrorCode::EmptyExpression, "Empty expression");

        double value;
        // A name followed by "=" at the very start is an assignment, so "a = b" stores b in a,
        // whereas "(a = b)" compares them. Telling the two apart takes one token of lookahead.
        if (token().type == T::Variable) {
            const std::size_t nameAt = position;
            next();
            if (token().type == T::Delimiter && token().op == T::Equal) {
                next();
                value = level1();
                const T& name = (*tokens)[nameAt];
                // The right side is computed first, so "x = x + 1" reads the old x, and an error
                // inside it leaves the variable as it was.
                list->setUpper(name.text, name.upper, value, name.slot);
            } else {
                // Not an assignment: go back to the name so that level1 reads it as the first
                // operand.
                position = nameAt;
                value = level1();
            }
        } else {
            value = level1();
        }
        ans = value;
        // Each level returns at a token it cannot use, so leftovers surface here: "1 == 2" stops
        // at "==" as an unknown operator, "2 3" at the second number as an unexpected part.
        if (!token().isEnd()) {
            if (token().type == T::Delimiter)
                fail(ExpressionErrorCode::UnknownOperator, "Unknown operator " + token().text);
            fail(ExpressionErrorCode::UnexpectedPart, "Unexpected part: " + token().text);
        }
        // Stored only after the whole text was accepted, so the next expression can use Ans and a
        // failed one leaves it unchanged.
        list->setUpper(ANS_NAME, ANS_KEY, value, ansSlot);
        return true;
    } catch (const Error& e) {
        char head[64];
        std::snprintf(head, sizeof head, " (col %i)", e.column);
        resultText = "Error: " + e.message + head;
        return false;
    }
}

double ExpressionParser::level1() {
    using T = ExpressionToken;
    double v = level2();
    for (;;) {
        const T::Operator op = token().type == T::Delimiter ? token().op : T::None;
        // All four operators share one level and group from the left, unlike in C: "1 | 2 & 4" is
        // (1 | 2) & 4 = 0.
        if (op != T::And && op != T::Or && op != T::ShiftLeft && op != T::ShiftRight) return v;
        next();
        const double w = level2();
        const int32_t a = toInt(v);
        const int32_t b = toInt(w);
        // Keeps the count within 0 to 31, as larger or negative shifts are undefined in C++: 33
        // shifts by 1, and -1 by 31.
        const unsigned shift = static_cast<uint32_t>(b) & 31u;
        switch (op) {
            case T::And: v = a & b; break;
            case T::Or: v = a | b; break;
            // Shifted as unsigned to avoid signed overflow; 1 << 31 gives -2147483648.
            case T::ShiftLeft: v = static_cast<int32_t>(static_cast<uint32_t>(a) << shift); break;
            default: v = a >> shift; break;  // arithmetic: the sign bit is repeated
        }
    }
}

double ExpressionParser::level2() {
    using T = ExpressionToken;
    double v = level3();
    for (;;) {
        const T::Operator op = token().type == T::Delimiter ? token().op : T::None;
        // Relies on the enum order: the six comparisons must stay contiguous from Equal to
        // GreaterEqual, with None below them.
        if (op < T::Equal || op > T::GreaterEqual) return v;
        next();
        const double w = level3();
        bool holds;
        switch (op) {
            case T::Equal: holds = v == w; break;
            case T::NotEqual: holds = v != w; break;
            case T::Less: holds = v < w; break;
            case T::Greater: holds = v > w; break;
            case T::LessEqual: holds = v <= w; break;
            default: holds = v >= w; break;
        }
        // The result is an ordinary operand of the next comparison: "3 > 2 > 1" becomes 1 > 1,
        // which is 0.
        v = holds ? 1.0 : 0.0;
    }
}

double ExpressionParser::level3() {
    using T = ExpressionToken;
    double v = level4();
    for (;;) {
        const T::Operator op = token().type == T::Delimiter ? token().op : T::None;
        if (op != T::Plus && op != T::Minus) return v;
        next();
        const double w = level4();
        // Combining inside the loop makes the level left associative: 10 - 4 - 3 is 3.
        v = op == T::Plus ? v + w : v - w;
    }
}

double ExpressionParser::level4() {
    using T = ExpressionToken;
    double v = level5();
    for (;;) {
        const T::Operator op = token().type == T::Delimiter ? token().op : T::None;
        if (op != T::Times && op != T::Divide && op != T::Remainder && op != T::Xor) return v;
        // Remembered now because reading the right operand moves on; "5 % 0" is reported at column
        // 3, the operator.
        const int operatorColumn = token().column;
        next();
        const double w = level5();
        if (op == T::Times) {
            v = v * w;
        } else if (op == T::Divide) {
            // Floating-point division: a zero divisor gives infinity or NaN, not an error.
            v = v / w;
        } else if (op == T::Xor) {
            v = toInt(v) ^ toInt(w);
        } else {
            const int32_t a = toInt(v);
            const int32_t b = toInt(w);
            // An integer remainder by 0 has no value (and traps on this
            // processor); INT_MIN % -1 overflows although its value is 0.
            if (b == 0)
                failAt(operatorColumn, ExpressionErrorCode::RemainderByZero,
                       "Integer division by zero in operator %");
            // The sign follows the left operand: -7 % 3 is -1.
            v = b == -1 ? 0.0 : a % b;
        }
    }
}

double ExpressionParser::level5() {
    using T = ExpressionToken;
    double v = level6();
    while (token().type == T::Delimiter && token().op == T::Power) {
        next();
        // Both operands come from level6, which includes the prefix minus, so "-2^2" is (-2)^2 = 4
        // and "2^-1" is 0.5.
        v = std::pow(v, level6());
    }
    return v;
}

double ExpressionParser::level6() {
    using T = ExpressionToken;
    bool negate = false;
    if (token().type == T::Delimiter && token().op == T::Minus) {
        negate = true;
        next();
    }
    double v = level7();
    // Negation comes before the factorials, so "-3!" is the factorial of -3, which is -3 and not
    // -6.
    if (negate) v = -v;
    // Repeated factorials need a blank between them: "3! !" is 720, but "!!" is read as one run
    // that is no operator.
    while (token().type == T::Delimiter && token().op == T::Factorial) {
        if (!expressionFactorial(v, v))
            failAt(-1, ExpressionErrorCode::IntegerExpected, "Integer value expected in function factorial");
        next();
    }
    return v;
}

double ExpressionParser::level7() {
    if (token().type != ExpressionToken::Function) return level8();
    const std::size_t nameAt = position;
    next();
    // The tokenizer marks a name as a function only if "(" follows, so level8 takes its
    // parenthesis branch here. The argument is evaluated before the name is checked, so an error
    // inside it is reported first.
    const double x = level8();
    return applyFunction((*tokens)[nameAt], x);
}

double ExpressionParser::level8() {
    using T = ExpressionToken;
    const T& t = token();
    if (t.type == T::Delimiter && t.op == T::Open) {
        next();
        // Restarts at the lowest precedence, so a parenthesis may hold any operator; "=" in here
        // is a comparison.
        const double v = level1();
        if (!(token().type == T::Delimiter && token().op == T::Close))
            fail(ExpressionErrorCode::ParenthesisMissing, "Parentesis ) missing");
        next();
        return v;
    }
    if (t.type == T::Number) {
        const double v = t.number;
        next();
        return v;
    }
    if (t.type == T::Variable) {
        double v = 0.0;
        // The constants are tested before the variable list, so a variable stored under either
        // name does not replace them here.
        if (t.name == T::Euler) {
            v = EULER_VALUE;
        } else if (t.name == T::Pi) {
            v = PI_VALUE;
        } else {
            // The slot in the token remembers the position, so evaluating the same token list
            // again usually finds the variable without a search.
            const int i = list->findUpper(t.upper, t.slot);
            if (i < 0) fail(ExpressionErrorCode::UnknownVariable, "Unknown variable " + t.text);
            list->getValueAt(i, v);
        }
        next();
        return v;
    }
    if (t.isEnd()) fail(ExpressionErrorCode::UnexpectedEnd, "Unexpected end of expression");
    fail(ExpressionErrorCode::ValueExpected, "Value expected");
}

double ExpressionParser::applyFunction(const ExpressionToken& name, double x) {
    using T = ExpressionToken;
    switch (name.name) {
        case T::Abs: return std::fabs(x);
        case T::Exp: return std::exp(x);
        case T::Sign: return x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0);
        // Arguments outside the domain of this and the following math functions give NaN or
        // infinity, not an error: sqrt(-1) is NaN.
        case T::Sqrt: return std::sqrt(x);
        case T::Log: return std::log(x);
        case T::Log10: return std::log10(x);
        case T::Sin: return std::sin(x);
        case T::Cos: return std::cos(x);
        case T::Tan: return std::tan(x);
        case T::Asin: return std::asin(x);
        case T::Acos: return std::acos(x);
        case T::Atan: return std::atan(x);
        case T::FactorialFunction: {
            double r;
            if (!expressionFactorial(x, r))
                fail(ExpressionErrorCode::IntegerExpected, "Integer value expected in function factorial");
            return r;
        }
        default: break;
    }
    // By now the argument has been read, so the column is that of the token after the closing
    // parenthesis: 7 for "foo(1)".
    fail(ExpressionErrorCode::UnknownFunction, "Unknown function " + name.text);
}
