#include "base/regex.h"

#include <stdexcept>

namespace slv::re {

struct Impl {};

namespace {
[[noreturn]] void unbuilt() { throw std::logic_error("slv::re is not built yet"); }
}  // namespace

bool Match::matched(int) const { unbuilt(); }
std::optional<ustr> Match::group(int) const { unbuilt(); }
std::optional<ustr> Match::group(uview) const { unbuilt(); }
ustr Match::str(int) const { unbuilt(); }
ustr Match::str(uview) const { unbuilt(); }
std::ptrdiff_t Match::start(int) const { unbuilt(); }
std::ptrdiff_t Match::end(int) const { unbuilt(); }
std::pair<std::ptrdiff_t, std::ptrdiff_t> Match::span(int) const { unbuilt(); }
std::ptrdiff_t Match::start(uview) const { unbuilt(); }
std::ptrdiff_t Match::end(uview) const { unbuilt(); }
int Match::index(uview) const { unbuilt(); }
ustr Match::expand(uview) const { unbuilt(); }

Pattern::Pattern(uview, Flags) { unbuilt(); }
Pattern::Pattern(std::string_view, Flags) { unbuilt(); }
std::optional<Match> Pattern::search(uview, size_t, size_t) const { unbuilt(); }
std::optional<Match> Pattern::match(uview, size_t, size_t) const { unbuilt(); }
std::optional<Match> Pattern::fullmatch(uview, size_t, size_t) const { unbuilt(); }
std::vector<Match> Pattern::finditer(uview, size_t, size_t) const { unbuilt(); }
std::vector<ustr> Pattern::findall(uview, size_t, size_t) const { unbuilt(); }
ustr Pattern::sub(uview, uview, size_t) const { unbuilt(); }
ustr Pattern::sub(std::string_view, uview, size_t) const { unbuilt(); }
ustr Pattern::sub(const std::function<ustr(const Match&)>&, uview, size_t) const { unbuilt(); }
std::pair<ustr, size_t> Pattern::subn(uview, uview, size_t) const { unbuilt(); }
std::pair<ustr, size_t> Pattern::subn(const std::function<ustr(const Match&)>&, uview, size_t) const { unbuilt(); }
std::vector<ustr> Pattern::split(uview, size_t) const { unbuilt(); }
int Pattern::groups() const { unbuilt(); }
const std::map<ustr, int>& Pattern::groupindex() const { unbuilt(); }
const ustr& Pattern::pattern() const { unbuilt(); }
Flags Pattern::flags() const { unbuilt(); }
ustr escape(uview) { unbuilt(); }

}  // namespace slv::re
