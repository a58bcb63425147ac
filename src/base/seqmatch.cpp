#include "base/seqmatch.h"

#include <stdexcept>

namespace slv::seqmatch {

template <class T>
void SequenceMatcher::init(std::span<const T>, std::span<const T>, bool) {
    throw std::logic_error("slv::seqmatch is not built yet");
}

SequenceMatcher::SequenceMatcher(std::span<const int> a, std::span<const int> b, bool autojunk) {
    init(a, b, autojunk);
}
SequenceMatcher::SequenceMatcher(std::span<const int64_t> a, std::span<const int64_t> b, bool autojunk) {
    init(a, b, autojunk);
}
SequenceMatcher::SequenceMatcher(uview a, uview b, bool autojunk) {
    init(std::span<const char32_t>(a.data(), a.size()), std::span<const char32_t>(b.data(), b.size()), autojunk);
}
Match SequenceMatcher::find_longest_match(size_t, size_t, size_t, size_t) const { return {}; }
const std::vector<Match>& SequenceMatcher::get_matching_blocks() const { return blocks_; }
double SequenceMatcher::ratio() const { return 0; }
std::vector<Match> matching_blocks(std::span<const int> a, std::span<const int> b, bool autojunk) {
    return SequenceMatcher(a, b, autojunk).get_matching_blocks();
}
double ratio(uview a, uview b, bool autojunk) { return SequenceMatcher(a, b, autojunk).ratio(); }

}  // namespace slv::seqmatch
