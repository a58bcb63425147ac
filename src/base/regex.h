#pragma once
// Regular expressions in Python's `re` dialect on ustr, namespace slv::re.
//
// Patterns are written exactly as Python's re would take them; the wrapper
// translates them for PCRE2 (32-bit code units, one per code point):
//   \s \S \w \W \d \D \b \B  Python's Unicode classes (str.isspace, isalnum
//                            or "_", category Nd), also inside [...]
//   \Z                       end of text
//   $                        end, or before a final "\n"; with MULTILINE before
//                            any "\n" (only "\n" ends a line, never U+2028)
//   (?P<name>...) (?P=name)  named groups; \1 \g<1> \g<name> in templates
//   (?i) (?s) (?m) (?x) (?a) inline flags at the start, (?i:...) scoped
// Search, match and split follow Python 3.11 exactly, including empty matches
// next to a previous match. Indices are code points; lone surrogates match
// like any other character.
//
// Known differences: case-insensitive matching uses Unicode simple case
// folding, which agrees with Python for Cyrillic, Latin and Greek but not for
// a few characters such as U+0130; ASCII mode does not limit case folding to
// ASCII; look-behind alternatives of different fixed widths are accepted; a
// repeated group that can match empty may stop or capture differently (PCRE2
// ends a repetition at an empty iteration).
//
// A Pattern is compiled once (with JIT where available) and is cheap to copy;
// keep module patterns as `static const re::Pattern`. One Pattern may be used
// from several threads at once.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/utf.h"

namespace slv::re {

// Python's re.error: a pattern or a template that does not compile.
class Error : public slv::Error {
public:
    using slv::Error::Error;
    const char* type_name() const noexcept override { return "re.error"; }
};

// Flags, with Python's values so they combine the same way. Unicode matching
// is the default ("(?u)" is accepted); there is no constant for it, as
// UNICODE is a macro on Windows.
using Flags = unsigned;
inline constexpr Flags NOFLAG = 0;
inline constexpr Flags IGNORECASE = 2;
inline constexpr Flags MULTILINE = 8;
inline constexpr Flags DOTALL = 16;
inline constexpr Flags VERBOSE = 64;
inline constexpr Flags ASCII = 256;   // \w \d \s \b ASCII-only

inline constexpr size_t npos = static_cast<size_t>(-1);

struct Impl;

// One match. It keeps copies of the text it needs, so it stays valid after
// the searched text is gone.
class Match {
public:
    // Number of capturing groups of the pattern (Python's len(m.groups())).
    int groups() const { return static_cast<int>(spans_.size()) - 1; }
    // Whether group i took part in the match.
    bool matched(int i = 0) const;
    // The group's text, or nothing when it did not take part.
    // Throws std::out_of_range for a group the pattern does not have.
    std::optional<ustr> group(int i = 0) const;
    std::optional<ustr> group(uview name) const;
    // The group's text, "" when it did not take part.
    ustr str(int i = 0) const;
    ustr str(uview name) const;
    ustr operator[](int i) const { return str(i); }
    // Code-point offsets in the searched text; -1 when the group did not take part.
    std::ptrdiff_t start(int i = 0) const;
    std::ptrdiff_t end(int i = 0) const;
    std::pair<std::ptrdiff_t, std::ptrdiff_t> span(int i = 0) const;
    std::ptrdiff_t start(uview name) const;
    std::ptrdiff_t end(uview name) const;
    // Group number of a named group; std::out_of_range when there is none.
    int index(uview name) const;
    // Python's m.expand(template): \1, \g<1>, \g<name>, \n and the other escapes.
    ustr expand(uview tmpl) const;

private:
    friend struct Impl;
    std::shared_ptr<const Impl> impl_;
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> spans_;
    std::ptrdiff_t base_ = 0;  // offset of text_ in the searched text
    ustr text_;                // the searched text covering every group
};

class Pattern {
public:
    // The pattern as code points or as UTF-8 (source literals). Throws re::Error.
    explicit Pattern(uview pattern, Flags flags = NOFLAG);
    explicit Pattern(std::string_view utf8_pattern, Flags flags = NOFLAG);
    explicit Pattern(const char* utf8_pattern, Flags flags = NOFLAG)
        : Pattern(std::string_view(utf8_pattern), flags) {}

    // First match at or after pos, in s[0:endpos] (look-behind sees before pos).
    std::optional<Match> search(uview s, size_t pos = 0, size_t endpos = npos) const;
    // A match that begins at pos.
    std::optional<Match> match(uview s, size_t pos = 0, size_t endpos = npos) const;
    // A match that begins at pos and ends at endpos (the end of s by default).
    std::optional<Match> fullmatch(uview s, size_t pos = 0, size_t endpos = npos) const;
    // Every non-overlapping match, left to right.
    std::vector<Match> finditer(uview s, size_t pos = 0, size_t endpos = npos) const;
    // Python's findall for patterns with no group (whole matches) or one group
    // (that group, "" when absent). Throws std::logic_error with more groups.
    std::vector<ustr> findall(uview s, size_t pos = 0, size_t endpos = npos) const;

    // Replaces the first count matches (every match when count is 0) by the
    // expanded template (Python's template syntax).
    ustr sub(uview tmpl, uview s, size_t count = 0) const;
    ustr sub(std::string_view utf8_tmpl, uview s, size_t count = 0) const;
    ustr sub(const char* utf8_tmpl, uview s, size_t count = 0) const {
        return sub(std::string_view(utf8_tmpl), s, count);
    }
    // Replaces matches by what fn returns, inserted literally.
    ustr sub(const std::function<ustr(const Match&)>& fn, uview s, size_t count = 0) const;
    // As sub, with the number of replacements made.
    std::pair<ustr, size_t> subn(uview tmpl, uview s, size_t count = 0) const;
    std::pair<ustr, size_t> subn(const std::function<ustr(const Match&)>& fn, uview s,
                                 size_t count = 0) const;

    // Python's split: the pieces between matches with every group's text
    // after each match ("" for a group that did not take part, where Python
    // gives None); at most maxsplit splits when it is not 0.
    std::vector<ustr> split(uview s, size_t maxsplit = 0) const;

    int groups() const;
    const std::map<ustr, int>& groupindex() const;
    const ustr& pattern() const;
    // The flags given, with those set inline at the start of the pattern.
    Flags flags() const;

private:
    std::shared_ptr<const Impl> impl_;
};

// Python's re.escape: a backslash before each of ()[]{}?*+-|^$\.&~# and the
// white-space characters space, \t, \n, \r, \v, \f.
ustr escape(uview text);

}  // namespace slv::re
