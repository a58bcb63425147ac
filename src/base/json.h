#pragma once
// JSON as Python's json module reads and writes it. Values are
// nlohmann::ordered_json (key order kept, integers and floats apart); the
// reader and the writer are our own so that the accepted documents and the
// written bytes are Python's.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace slv::json {

using Value = nlohmann::ordered_json;

// A document that is not valid JSON: broken syntax, a byte-order mark at
// the start, invalid UTF-8, extra data after the value, nesting deeper than
// MAX_DEPTH.
class JsonError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "JSONDecodeError"; }
};

inline constexpr int MAX_DEPTH = 1000;

// json.loads: one value with optional white space (space, tab, LF, CR)
// around it. NaN, Infinity and -Infinity are accepted; control characters
// inside strings are not. Integers that fit int64 (or uint64) stay
// integers, larger ones become floats; a number with a fraction or an
// exponent is a float (1e400 is inf). A repeated key keeps its first
// position and its last value. A lone surrogate escape ("\ud800") is kept
// in its three-byte form.
Value parse(std::string_view text);

struct DumpOptions {
    // Negative: one line. Otherwise a line break before every item and
    // `indent` spaces per level (0 gives line breaks without indentation).
    int indent = -1;
    // Escape every non-ASCII character as \uXXXX (pairs beyond U+FFFF).
    bool ensure_ascii = false;
    bool sort_keys = false;
    // Defaults follow Python: ", " on one line, "," when indented.
    std::string item_sep;
    std::string key_sep = ": ";
};

// json.dumps(v, ensure_ascii=False): ", " and ": ", non-ASCII written as
// itself, floats as repr(), NaN, Infinity, -Infinity. Strings must be valid
// UTF-8 (a stored lone surrogate is written as its escape); otherwise
// slv::UnicodeError.
std::string dumps(const Value& v);
// json.dumps(v, indent=indent, ensure_ascii=False): "," at line ends,
// ": " after keys, "[]" and "{}" for empty containers, no final line break.
std::string dumps(const Value& v, int indent);
std::string dumps(const Value& v, const DumpOptions& opt);

}  // namespace slv::json
