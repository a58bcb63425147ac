#pragma once
// Python's per-character classes (str.isspace and friends, and the classes
// behind \s, \w, \d in Python's re). Everything that asks "is this white
// space / a letter / a digit" in the Python sense goes through here.
#include <utility>
#include <vector>

namespace slv::uchar {

bool isspace(char32_t c);    // str.isspace: bidi WS/B/S or category Zs
bool isalpha(char32_t c);    // categories Lu Ll Lt Lm Lo
bool isdecimal(char32_t c);  // category Nd
bool isdigit(char32_t c);    // Numeric_Type Decimal or Digit
bool isnumeric(char32_t c);  // Numeric_Type Decimal, Digit or Numeric
bool isalnum(char32_t c);    // isalpha or isdecimal or isdigit or isnumeric
bool isupper(char32_t c);    // Uppercase property
bool islower(char32_t c);    // Lowercase property
bool istitle(char32_t c);    // category Lt
bool iscased(char32_t c);    // upper, lower or title
bool isword(char32_t c);     // Python re's \w: isalnum or '_'
bool is_linebreak(char32_t c);  // str.splitlines boundaries
// Value of a decimal digit (category Nd), or -1.
int decimal_value(char32_t c);

// Inclusive code-point ranges for which pred holds, over all of Unicode
// (computed on first use per predicate and kept).
using Ranges = std::vector<std::pair<char32_t, char32_t>>;
const Ranges& ranges(bool (*pred)(char32_t));

}  // namespace slv::uchar
