#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "base/cnum.h"
#include "base/py.h"
#include "base/utf.h"

namespace slv::json {

// ---- Reader ----

namespace {

class Parser {
public:
    // Keeps a view, not a copy, so the text must outlive the parser.
    explicit Parser(std::string_view t) : t_(t) {}

    Value document() {
        // Tested before anything else so that a byte order mark gets its own message; value()
        // would otherwise report just "Expecting value".
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") fail("Unexpected UTF-8 BOM (decode using utf-8-sig)");
        ws();
        Value v = value(0);
        ws();
        // One document per text: anything but white space after the value is an error, so "1 2"
        // fails at the 2.
        if (p_ != t_.size()) fail("Extra data");
        return v;
    }

private:
    std::string_view t_;
    std::size_t p_ = 0;

    [[noreturn]] void fail(const std::string& what) const { fail_at(what, p_); }
    [[noreturn]] void fail_at(const std::string& what, std::size_t at) const {
        // Python reports positions in characters.
        std::size_t line = 1, col = 1, chr = 0;
        for (std::size_t i = 0; i < at && i < t_.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(t_[i]);
            if ((b & 0xC0) == 0x80) continue;
            ++chr;
            if (b == '\n') { ++line; col = 1; } else ++col;
        }
        throw JsonError(what + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                        " (char " + std::to_string(chr) + ")");
    }

    // The '\0' given at the end matches no character the callers look for, so they need no bounds
    // test of their own. A real NUL byte looks the same; at_end() tells them apart.
    char peek() const { return p_ < t_.size() ? t_[p_] : '\0'; }
    bool at_end() const { return p_ >= t_.size(); }

    void ws() {
        while (p_ < t_.size()) {
            char c = t_[p_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++p_;
        }
    }

    // Moves the cursor only on a full match, so after a failed try the error still points at the
    // start of the word.
    bool literal(std::string_view w) {
        if (t_.substr(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }

    // The depth is the number of containers already open. Objects and arrays get one more and
    // check it against MAX_DEPTH, which bounds the recursion and so the stack that nested input
    // can use. The cursor must already be past any white space.
    Value value(int depth) {
        if (at_end()) fail("Expecting value");
        char c = t_[p_];
        switch (c) {
            case '"': {
                std::string s;
                string(s);
                return Value(std::move(s));
            }
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case 'n': if (literal("null")) return Value(nullptr); break;
            case 't': if (literal("true")) return Value(true); break;
            case 'f': if (literal("false")) return Value(false); break;
            case 'N': if (literal("NaN")) return Value(std::numeric_limits<double>::quiet_NaN()); break;
            case 'I': if (literal("Infinity")) return Value(std::numeric_limits<double>::infinity()); break;
            case '-':
                if (literal("-Infinity")) return Value(-std::numeric_limits<double>::infinity());
                return number();
            default:
                if (c >= '0' && c <= '9') return number();
        }
        fail("Expecting value");
    }

    // Finds the extent of the number first and converts it afterwards. A leading zero ends the
    // integer part: of "012" only the 0 is taken, and the caller then fails on the 1.
    Value number() {
        std::size_t start = p_;
        if (peek() == '-') ++p_;
        if (peek() == '0')
            ++p_;
        else if (peek() >= '1' && peek() <= '9')
            while (peek() >= '0' && peek() <= '9') ++p_;
        else
            fail_at("Expecting value", start);
        bool is_float = false;
        // The point belongs to the number only if a digit follows. "1." therefore gives the
        // integer 1 and leaves the point for the caller to reject.
        if (peek() == '.' && p_ + 1 < t_.size() && t_[p_ + 1] >= '0' && t_[p_ + 1] <= '9') {
            is_float = true;
            ++p_;
            while (peek() >= '0' && peek() <= '9') ++p_;
        }
        if (peek() == 'e' || peek() == 'E') {
            // Looks ahead with q, so that an exponent without digits, as in "1e+", leaves the
            // cursor at the e.
            std::size_t q = p_ + 1;
            if (q < t_.size() && (t_[q] == '+' || t_[q] == '-')) ++q;
            if (q < t_.size() && t_[q] >= '0' && t_[q] <= '9') {
                is_float = true;
                p_ = q;
                while (peek() >= '0' && peek() <= '9') ++p_;
            }
        }
        std::string_view s = t_.substr(start, p_ - start);
        // Signed is tried first, then unsigned: 9223372036854775808 is one too large for int64 but
        // fits uint64, while 18446744073709551616 fits neither and goes on to become a double. A
        // negative number too small for int64 fails the unsigned try as well and takes the same
        // way.
        if (!is_float) {
            std::int64_t i;
            auto r = std::from_chars(s.data(), s.data() + s.size(), i);
            if (r.ec == std::errc()) return Value(i);
            std::uint64_t u;
            r = std::from_chars(s.data(), s.data() + s.size(), u);
            if (r.ec == std::errc()) return Value(u);
            // Beyond 64 bits: nlohmann keeps no big integers, a float is closest.
        }
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        if (r.ec == std::errc()) return Value(d);
        // Out of range: strtod gives Python's answer (inf, or 0 for underflow).
        std::string z(s);
        // Needs the std::string copy, because the view into the text has no terminating zero.
        return Value(py::c_strtod(z.c_str()));
    }

    // `at` is the first of the four digits, so at - 1 in the errors is the u before them. The
    // length is checked up front, which keeps the loop inside the text. The cursor is left alone;
    // the caller moves it.
    unsigned hex4(std::size_t at) const {
        if (at + 4 > t_.size()) fail_at("Invalid \\uXXXX escape", at - 1);
        unsigned v = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            char c = t_[i];
            unsigned d;
            if (c >= '0' && c <= '9') d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
            else fail_at("Invalid \\uXXXX escape", at - 1);
            // Each digit shifts the earlier ones up by four bits: 0041 gives 0, 0, 4 and then 4 *
            // 16 + 1 = 65, the letter A.
            v = v * 16 + d;
        }
        return v;
    }

    static void put(std::string& out, char32_t c) {
        // Lone surrogates keep their three-byte form, as Python keeps them in str.
        if (c < 0x80) out.push_back(char(c));
        else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC for example: the top four bits give E2, the middle six 82 and the last six
            // AC.
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    // Length of the valid UTF-8 sequence at p_, or 0.
    std::size_t utf8_len() const {
        // Reads past the end give 0, which is no continuation byte, so a sequence cut off by the
        // end of the text counts as invalid.
        auto b = [&](std::size_t i) -> unsigned {
            return p_ + i < t_.size() ? static_cast<unsigned char>(t_[p_ + i]) : 0u;
        };
        unsigned c = b(0);
        auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
        // Lead bytes C0 and C1 are left out because they could only spell ASCII in two bytes.
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            unsigned c1 = b(1);
            // Below A0 this would be a character that fits in two bytes; the F0 test further down
            // does the same for three.
            if (c == 0xE0 && c1 < 0xA0) return 0;
            if (c == 0xED && c1 >= 0xA0) return 0;  // encoded surrogates
            return cont(1) && cont(2) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            unsigned c1 = b(1);
            if (c == 0xF0 && c1 < 0x90) return 0;
            // F4 90 and above would lie past U+10FFFF, the last code point.
            if (c == 0xF4 && c1 >= 0x90) return 0;
            return cont(1) && cont(2) && cont(3) ? 4 : 0;
        }
        return 0;
    }

    // Starts on the opening quote and ends just past the closing one, appending the decoded text
    // to out. Plain stretches are copied whole; only escapes are handled one at a time.
    void string(std::string& out) {
        std::size_t begin = p_++;
        for (;;) {
            std::size_t run = p_;
            while (p_ < t_.size()) {
                unsigned char c = static_cast<unsigned char>(t_[p_]);
                if (c >= 0x80) {
                    std::size_t n = utf8_len();
                    if (!n) break;
                    p_ += n;
                    continue;
                }
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p_;
            }
            out.append(t_.substr(run, p_ - run));
            // Points at the opening quote, since the end of the text says little about which
            // string was left open.
            if (at_end()) fail_at("Unterminated string starting at", begin);
            unsigned char c = static_cast<unsigned char>(t_[p_]);
            if (c == '"') { ++p_; return; }
            if (c < 0x20) fail("Invalid control character at");
            if (c >= 0x80) {
                std::size_t n = utf8_len();
                if (!n) fail("Invalid UTF-8 byte");
                out.append(t_.substr(p_, n));
                p_ += n;
                continue;
            }
            // Backslash.
            if (p_ + 1 >= t_.size()) fail_at("Unterminated string starting at", begin);
            char e = t_[p_ + 1];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    // The cursor is still on the backslash, so the digits begin two bytes on and
                    // the whole escape is six bytes long.
                    char32_t u = hex4(p_ + 2);
                    p_ += 6;
                    if (u >= 0xD800 && u <= 0xDBFF && p_ + 1 < t_.size() && t_[p_] == '\\' &&
                        t_[p_ + 1] == 'u') {
                        char32_t lo = hex4(p_ + 2);
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                            p_ += 6;
                        }
                    }
                    put(out, u);
                    // Skips the two-byte step below, since the cursor has already moved past the
                    // escape.
                    continue;
                }
                default: fail("Invalid \\escape");
            }
            p_ += 2;
        }
    }

    // Keys keep the order of their first appearance, and a repeated key takes the last value:
    // {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
    Value object(int depth) {
        if (depth > MAX_DEPTH) fail("Nesting too deep");
        std::size_t begin = p_++;
        Value v = Value::object();
        // The map's own insert searches linearly; the vector underneath does not.
        Value::object_t::Container& items = v.get_ref<Value::object_t&>();
        ws();
        // The empty object is settled here because the loop insists on a key. For the same reason
        // a comma before the closing brace is an error.
        if (peek() == '}') { ++p_; return v; }
        // Large objects get an index, so repeated keys stay linear to find.
        std::unordered_map<std::string, std::size_t> index;
        for (;;) {
            if (peek() != '"') fail("Expecting property name enclosed in double quotes");
            std::string key;
            string(key);
            ws();
            if (peek() != ':') fail("Expecting ':' delimiter");
            ++p_;
            ws();
            Value item = value(depth);
            // items.size() stands for "not found", as no existing entry has that position.
            std::size_t found = items.size();
            // Up to 32 entries a plain scan does. At 32 the index is filled once from the entries
            // so far, and from then on each new key is added with the slot it is about to take.
            // Entries are only appended or overwritten in place, so the stored positions stay
            // right.
            if (items.size() < 32) {
                for (std::size_t i = 0; i < items.size(); ++i)
                    if (items[i].first == key) { found = i; break; }
            } else {
                if (index.empty())
                    for (std::size_t i = 0; i < items.size(); ++i) index.emplace(items[i].first, i);
                auto it = index.find(key);
                if (it != index.end()) found = it->second;
                else index.emplace(key, items.size());
            }
            // The key can be moved here because the index holds its own copy.
            if (found < items.size())
                items[found].second = std::move(item);
            else
                items.emplace_back(std::move(key), std::move(item));
            ws();
            char c = peek();
            if (c == '}') { ++p_; break; }
            if (c != ',') fail(at_end() ? "Expecting ',' delimiter" : "Expecting ',' delimiter");
            ++p_;
            ws();
        }
        (void)begin;
        return v;
    }

    Value array(int depth) {
        if (depth > MAX_DEPTH) fail("Nesting too deep");
        ++p_;
        Value v = Value::array();
        auto& items = v.get_ref<Value::array_t&>();
        ws();
        if (peek() == ']') { ++p_; return v; }
        for (;;) {
            // A closing bracket is not looked for after a comma, so [1,] fails here with
            // "Expecting value".
            items.push_back(value(depth));
            ws();
            char c = peek();
            if (c == ']') { ++p_; break; }
            if (c != ',') fail("Expecting ',' delimiter");
            ++p_;
            ws();
        }
        return v;
    }
};

// ---- Writer ----

const char HEX[] = "0123456789abcdef";

void put_u(std::string& out, unsigned u) {
    out += "\\u";
    out.push_back(HEX[(u >> 12) & 15]);
    out.push_back(HEX[(u >> 8) & 15]);
    out.push_back(HEX[(u >> 4) & 15]);
    out.push_back(HEX[u & 15]);
}

// Decodes one UTF-8 sequence at s[i] (a stored lone surrogate's three-byte
// form included); returns its length, 0 when invalid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    unsigned c = b(0);
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        cp = ((c & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    // Unlike the reader's utf8_len(), this lets ED A0 and above through, because put() stores lone
    // surrogates in that form and they must be found again to be escaped.
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2) && !(c == 0xE0 && b(1) < 0xA0)) {
        cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3) && !(c == 0xF0 && b(1) < 0x90) &&
        !(c == 0xF4 && b(1) >= 0x90)) {
        cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        return 4;
    }
    return 0;
}

// Copies stretches that need no escape in one go and then deals with the single character that
// stopped the scan. Control characters, quotes and backslashes are escaped in both modes; with
// ensure_ascii so are DEL and everything beyond ASCII.
void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80 && !ensure_ascii) {
                // Valid non-ASCII text is copied as it stands.
                char32_t cp = 0;
                std::size_t n = decode_at(s, i, cp);
                // Stops at a bad sequence or a surrogate; the code below throws for the first and
                // escapes the second.
                if (!n || is_surrogate(cp)) break;
                i += n;
                continue;
            }
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80 || (c == 0x7F && ensure_ascii)) break;
            ++i;
        }
        out.append(s.substr(run, i - run));
        if (i == s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: put_u(out, c);
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = decode_at(s, i, cp);
        // The half-written text is dropped with the Writer as the exception leaves dumps().
        if (!n) throw UnicodeError("JSON string is not valid UTF-8");
        // Escaped even without ensure_ascii, since raw surrogate bytes are not valid UTF-8 and
        // parse() would refuse them.
        if (is_surrogate(cp)) {
            put_u(out, unsigned(cp));
        } else if (ensure_ascii) {
            if (cp >= 0x10000) {
                char32_t v = cp - 0x10000;
                put_u(out, unsigned(0xD800 + (v >> 10)));
                put_u(out, unsigned(0xDC00 + (v & 0x3FF)));
            } else {
                put_u(out, unsigned(cp));
            }
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out.push_back('"');
}

struct Writer {
    // A reference, so the options must live as long as the Writer, as they do within dumps().
    const DumpOptions& o;
    std::string item_sep;
    std::string out;

    // Must not be called with a negative indent, which would turn into a huge count; write()
    // checks that each time. Indent 2 at level 2 gives four spaces, and indent 0 gives bare line
    // breaks.
    void newline(int level) {
        out.push_back('\n');
        out.append(std::size_t(level) * std::size_t(o.indent), ' ');
    }

    void write(const Value& v, int level) {
        switch (v.type()) {
            case Value::value_t::null: out += "null"; break;
            case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
            case Value::value_t::number_integer: {
                // The longest 64-bit integer, signed or not, takes 20 characters, so to_chars
                // cannot run out of room and its result needs no check.
                char b[24];
                auto r = std::to_chars(b, b + sizeof b, v.get<std::int64_t>());
                out.append(b, r.ptr);
                break;
            }
            case Value::value_t::number_unsigned: {
                char b[24];
                auto r = std::to_chars(b, b + sizeof b, v.get<std::uint64_t>());
                out.append(b, r.ptr);
                break;
            }
            case Value::value_t::number_float: {
                double d = v.get<double>();
                // These words are outside standard JSON, but the parser above reads all three
                // back.
                if (std::isnan(d)) out += "NaN";
                else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
                else py::repr_to(out, d);
                break;
            }
            case Value::value_t::string:
                write_string(out, v.get_ref<const std::string&>(), o.ensure_ascii);
                break;
            case Value::value_t::array: {
                const auto& a = v.get_ref<const Value::array_t&>();
                // Stays on one line even when indenting, as does an empty object.
                if (a.empty()) { out += "[]"; break; }
                out.push_back('[');
                for (std::size_t i = 0; i < a.size(); ++i) {
                    if (i) out += item_sep;
                    if (o.indent >= 0) newline(level + 1);
                    write(a[i], level + 1);
                }
                // The closing bracket goes back to the array's own level, one less than its items.
                if (o.indent >= 0) newline(level);
                out.push_back(']');
                break;
            }
            case Value::value_t::object: {
                const auto& m = v.get_ref<const Value::object_t&>();
                if (m.empty()) { out += "{}"; break; }
                // Pointers let the members be sorted without copying them or changing the value.
                // They stay valid because nothing alters the object while it is written.
                std::vector<const std::pair<const std::string, Value>*> items;
                items.reserve(m.size());
                for (const auto& kv : m) items.push_back(&kv);
                if (o.sort_keys)
                    std::stable_sort(items.begin(), items.end(),
                                     [](auto* a, auto* b) { return a->first < b->first; });
                out.push_back('{');
                for (std::size_t i = 0; i < items.size(); ++i) {
                    if (i) out += item_sep;
                    if (o.indent >= 0) newline(level + 1);
                    write_string(out, items[i]->first, o.ensure_ascii);
                    out += o.key_sep;
                    write(items[i]->second, level + 1);
                }
                if (o.indent >= 0) newline(level);
                out.push_back('}');
                break;
            }
            default:
                // Reached by the value kinds that have no JSON form, binary among them.
                throw Error("Object of type binary is not JSON serializable");
        }
    }
};

}  // namespace

// The tree owns its strings, so the text may go once this returns.
Value parse(std::string_view text) { return Parser(text).document(); }

std::string dumps(const Value& v, const DumpOptions& opt) {
    // With no separator given, indented output takes a bare comma, since a line break follows and
    // a space would trail at the line's end; one-line output takes a comma and a space.
    Writer w{opt, opt.item_sep.empty() ? (opt.indent >= 0 ? "," : ", ") : opt.item_sep, {}};
    w.write(v, 0);
    // The explicit move is needed because a member of a local is not moved on return by itself.
    return std::move(w.out);
}

std::string dumps(const Value& v) { return dumps(v, DumpOptions{}); }

// Zero or more puts each item on a line of its own; a negative indent keeps everything on one
// line.
std::string dumps(const Value& v, int indent) {
    DumpOptions o;
    o.indent = indent;
    return dumps(v, o);
}

}  // namespace slv::json
