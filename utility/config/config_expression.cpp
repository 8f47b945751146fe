/*
 * Evaluates integer expressions in 32-bit arithmetic by recursive descent. The rules call each
 * other from expression through sum and term down to primary, and share the cursor, the current
 * token and its number. Each rule expects its first token to be read already and leaves the first
 * token it cannot use for its caller. A key reference is worked out inside the tokenizer, by
 * running the same rules over the key's text, so the rules see only a number. Errors are logged
 * where they are found and leave by exception.
 */
#include "utility/config/config_expression.h"

#include "platform/text/hex_digit.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace utility {

namespace {

// Each primary counts while it runs, and so does each key reference: "((1))" takes three levels,
// two for the brackets and one for the number.
constexpr int kMaximumNesting = 64;

// Single-character operators use their character code as the token; these small values collide
// with none of them.
enum Token : int {
    kEnd = 0,
    kNumber = 2,
    kShiftLeft = 3,
    kShiftRight = 4,
};

constexpr int kSyntaxError = 22;
constexpr int kUnresolved = 2;

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '[' || c == ']' || c == '_';
}

[[noreturn]] void fail(int code) { throw ConfigError{code}; }

// Two's-complement arithmetic: the results wrap around.
int32_t wrap(uint32_t value) { return static_cast<int32_t>(value); }
// Sums, products and negations are done unsigned because signed overflow is undefined in C++.
// INT_MAX + 1 thus becomes INT_MIN.
uint32_t bits(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// One level of nesting for as long as it lives.
class ExpressionEvaluator::Nesting {
public:
    explicit Nesting(ExpressionEvaluator& evaluator) : evaluator_(evaluator)
    {
        if (++evaluator_.depth_ > kMaximumNesting) {
            // The destructor does not run for an object whose constructor throws, so the level is
            // given back here.
            --evaluator_.depth_;
            lprintf3("KVConfig.getbracket() - stack overflow\n");
            fail(kSyntaxError);
        }
    }
    ~Nesting() { --evaluator_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    ExpressionEvaluator& evaluator_;
};

int32_t ExpressionEvaluator::evaluate(const char* text)
{
    // Position and depth are set anew, so one evaluator can serve several texts, also after an
    // evaluation that threw.
    cursor_ = text;
    depth_ = 0;
    nextToken();
    return expression();
}

void ExpressionEvaluator::nextToken()
{
    while (isBlank(*cursor_)) {
        ++cursor_;
    }
    const char c = *cursor_;
    if (c == '\0' || c == '\n' || c == '\r' || c == ';') {
        // The cursor stays on the end character, so reading on yields the end token again.
        token_ = kEnd;
    } else if (std::strchr("&()*+-/=^{|}~", c) != nullptr) {
        // strchr would also match a zero byte; the branch above has already taken that case.
        token_ = c;
        ++cursor_;
    } else if (c == '<' || c == '>') {
        ++cursor_;
        // A single '<' or '>' belongs to no rule: after an operand it ends the expression, in
        // place of an operand it is a syntax error.
        token_ = c;
        if (*cursor_ == c) {
            ++cursor_;
            token_ = c == '<' ? kShiftLeft : kShiftRight;
        }
    } else if ((c >= '0' && c <= '9') || c == 'x' || c == 'X' || c == '$') {
        // A name that starts with a digit, 'x' or 'X' is read as a number here and never looked up
        // as a key.
        readNumber();
    } else {
        readReference();
    }
}

// Hexadecimal after a leading 'x', 'X', '$' or "0x": every leading '0', 'x',
// 'X' and '$' is skipped. Otherwise decimal.
void ExpressionEvaluator::readNumber()
{
    const char c = *cursor_;
    const bool hexadecimal = c == 'x' || c == 'X' || c == '$' || (c == '0' && (cursor_[1] == 'x' || cursor_[1] == 'X'));
    uint32_t value = 0;
    if (hexadecimal) {
        while (*cursor_ != '\0' && std::strchr("0xX$", *cursor_) != nullptr) {
            ++cursor_;
        }
        for (int digit; (digit = harvox::platform::hexDigitValue(*cursor_)) >= 0; ++cursor_) {
            // For "0x1F" this gives 1 * 16 + 15 = 31. Longer numbers keep their low 32 bits, so
            // 0xFFFFFFFF becomes -1.
            value = value * 16 + static_cast<uint32_t>(digit);
        }
    } else {
        for (; *cursor_ >= '0' && *cursor_ <= '9'; ++cursor_) {
            value = value * 10 + static_cast<uint32_t>(*cursor_ - '0');
        }
    }
    while (isBlank(*cursor_)) {
        ++cursor_;
    }
    token_ = kNumber;
    value_ = wrap(value);
}

// A key name (letters, digits, '.', '[', ']', '_'; a section may lead it in
// brackets): its value, evaluated in turn, becomes a number token.
void ExpressionEvaluator::readReference()
{
    const char* name = cursor_;
    while (isNameCharacter(*cursor_)) {
        ++cursor_;
    }
    // The length is taken before the blanks are skipped, so they do not become part of the name.
    const int length = static_cast<int>(cursor_ - name);
    while (isBlank(*cursor_)) {
        ++cursor_;
    }
    const char* referenced = search_for(&data_, name, length);
    if (referenced == nullptr) {
        lprintf3("KVConfig.gettoken() - cannot resolve reference to %.*s\n", length, name);
        fail(kUnresolved);
    }
    // Ends circular references: a key whose value is its own name adds one level per lookup and
    // fails at the 65th.
    Nesting nesting(*this);
    // The cursor moves into the key's text and back. The value is complete before the outer rules
    // see it: with a = 1+2, "a*3" is 9, not 7.
    const char* resume = cursor_;
    cursor_ = referenced;
    nextToken();
    const int32_t value = expression();
    cursor_ = resume;
    token_ = kNumber;
    value_ = value;
}

// Sums joined by "<<", ">>", '&', '^', '|', all of one level, left to right.
int32_t ExpressionEvaluator::expression()
{
    // With all these operators on one level, "1 | 2 << 2" is (1 | 2) << 2 = 12, where C would give
    // 9. Sums bind tighter, so "1 << 2 + 1" is 8.
    int32_t value = sum();
    for (;;) {
        const int op = token_;
        if (op != kShiftLeft && op != kShiftRight && op != '&' && op != '^' && op != '|') {
            return value;
        }
        nextToken();
        const int32_t right = sum();
        switch (op) {
        case kShiftLeft:
            // Only the low five bits of the count are used, since C++ leaves shifts of 32 or more
            // undefined; a count of 33 shifts by one.
            value = wrap(bits(value) << (bits(right) & 31));
            break;
        case kShiftRight:
            value = value >> (bits(right) & 31);  // arithmetic: the sign is copied in
            break;
        case '&':
            value &= right;
            break;
        case '^':
            value ^= right;
            break;
        default:
            value |= right;
            break;
        }
    }
}

int32_t ExpressionEvaluator::sum()
{
    int32_t value = term();
    while (token_ == '+' || token_ == '-') {
        const int op = token_;
        nextToken();
        const int32_t right = term();
        value = op == '+' ? wrap(bits(value) + bits(right)) : wrap(bits(value) - bits(right));
    }
    return value;
}

int32_t ExpressionEvaluator::term()
{
    int32_t value = primary();
    while (token_ == '*' || token_ == '/') {
        const int op = token_;
        nextToken();
        const int32_t right = primary();
        if (op == '*') {
            value = wrap(bits(value) * bits(right));
        } else if (right == 0) {
            lprintf3("KVConfig.getbracket() - syntax error, division by 0\n");
            fail(kSyntaxError);
        } else if (right == -1) {
            // INT_MIN / -1 does not fit into 32 bits and is undefined as a signed division; the
            // negation yields INT_MIN instead.
            value = wrap(0u - bits(value));  // wraps for INT_MIN like the other operators
        } else {
            // Truncates towards zero: -7 / 2 is -3.
            value /= right;
        }
    }
    return value;
}

int32_t ExpressionEvaluator::primary()
{
    Nesting nesting(*this);
    switch (token_) {
    case kNumber: {
        const int32_t value = value_;
        nextToken();
        return value;
    }
    case '(':
    case '{': {
        const int close = token_ == '(' ? ')' : '}';
        nextToken();
        const int32_t value = expression();
        if (token_ != close) {
            lprintf3(close == ')' ? "KVConfig.getbracket() - syntax error, expecting ')'\n"
                                  : "KVConfig.getbracket() - syntax error, expecting '}'\n");
            fail(kSyntaxError);
        }
        nextToken();
        return value;
    }
    case '-':
        nextToken();
        // The sign takes just the next primary, so "-2+3" is 1. Each further sign adds a nesting
        // level.
        return wrap(0u - bits(primary()));
    case '~':
        nextToken();
        return ~primary();
    case '=':
        nextToken();
        // Takes a whole expression, not just one operand: "2*=1+3" is 2 * 4 = 8.
        return expression();
    case kEnd:
        // A missing operand counts as 1, so an empty text gives 1 and "5+" gives 6. The end token
        // is left for the callers, which stop at it.
        return 1;
    default:
        lprintf3("KVConfig.getbracket() - syntax error, unknown operation (%d)\n", token_);
        fail(kSyntaxError);
    }
}

}  // namespace utility
