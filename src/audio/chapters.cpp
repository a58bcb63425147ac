#include "audio/chapters.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/sndfile.h"
#include "base/errors.h"

namespace slv::audio {

namespace {

// Words of tokens a..b inclusive: the non-empty texts, one space apart.
ustr words(const std::vector<ustr>& W, size_t a, size_t b) {
    ustr out;
    for (size_t i = a; i <= b; ++i) {
        if (W[i].empty()) continue;
        if (!out.empty()) out += U' ';
        out += W[i];
    }
    return out;
}

}  // namespace

Sections sections(const std::vector<ustr>& R, const std::vector<int>& En, const std::vector<ustr>& O) {
    const std::vector<ustr>& W = O.empty() ? R : O;
    Sections found;
    size_t start = 0;
    int prev = 0;
    for (size_t i = 0; i < En.size(); ++i) {
        const int c = En[i];
        if (c == 0) continue;
        const bool heading = c == 3 || c == 4;
        const bool after_heading = prev == 3 || prev == 4;
        if (heading && !after_heading) {
            found.push_back({int64_t(start), words(W, start, i)});
        } else if (heading && !found.empty()) {
            // A heading right after another one belongs to the same chapter.
            ustr more = words(W, start, i);
            found.back().name += U' ';
            found.back().name += more;
        }
        prev = c;
        start = i + 1;
    }
    if (found.empty() || found.front().start > 0) found.insert(found.begin(), {0, BEFORE_FIRST});

    // Short chapters go into the next one, which takes over their start.
    Sections out;
    for (size_t k = 0; k < found.size(); ++k) {
        const int64_t s = found[k].start;
        const int64_t nx = k + 1 < found.size() ? found[k + 1].start : int64_t(R.size());
        if (nx - s < 5 && k + 1 < found.size()) {
            found[k + 1].start = s;
            continue;
        }
        out.push_back({s, found[k].name});
    }
    return out;
}

ChapterAt chapter_at(const Sections& full, int64_t pos) {
    size_t k = 0;
    for (size_t i = 0; i < full.size(); ++i)
        if (full[i].start <= pos) k = i;
    if (full.empty() || full[k].name == BEFORE_FIRST) return {0, BEFORE_FIRST};
    int number = 0;
    for (size_t i = 0; i <= k; ++i) number += full[i].name != BEFORE_FIRST;
    return {number, full[k].name};
}

std::vector<SplitPoint> split_points(const Sections& sec, const align::Matches& M, const align::Times& T,
                                     const fs::path& path, const TimeMap& tmap) {
    SF_INFO info{};
    detail::SndFile f(path, SFM_READ, info);
    const int sr = info.samplerate, ch = info.channels;
    const int64_t N = info.frames;

    // (book index, heard index) of every matched heard token, in heard order.
    std::vector<std::pair<int64_t, size_t>> kept;
    for (size_t j = 0; j < M.size(); ++j)
        if (M[j]) kept.emplace_back(*M[j], j);

    // Source time to clean-copy time; a cut time goes to the next kept piece.
    auto clean = [&](double t) {
        for (const MapEntry& e : tmap)
            if (t <= e.v) return e.s + std::max(0.0, t - e.u);
        return double(N) / sr;
    };

    const int64_t h = int64_t(0.01 * sr);
    std::vector<float> buf;
    std::vector<SplitPoint> pts;
    for (size_t k = 1; k < sec.size(); ++k) {
        const int64_t s = sec[k].start;
        std::optional<size_t> j, last_before;
        for (auto [m, jj] : kept) {
            if (m >= s && !j) j = jj;
            if (m < s) last_before = jj;
        }
        if (!j || !last_before) continue;
        const double a = clean(T[*last_before].second), b = clean(T[*j].first);
        const int64_t i0 = std::clamp<int64_t>(int64_t(a * sr), 0, N);
        const int64_t i1 = std::clamp<int64_t>(int64_t(b * sr), 0, N);
        const int64_t len = std::max(i0, i1) - i0;

        buf.assign(size_t(len * ch), 0.0f);
        if (len > 0) {
            if (sf_seek(f.get(), i0, SEEK_SET) < 0 || sf_readf_float(f.get(), buf.data(), len) != len)
                throw Error("Не удалось прочитать звуковой файл «" + path.string() + "».");
        }

        // The longest run of quiet 10 ms blocks of the channel mean; the later of equals.
        const int64_t n = h > 0 ? len / h : 0;
        int64_t best = 0, cur = 0, end = 0;
        for (int64_t i = 0; i < n; ++i) {
            double sum = 0;
            for (int64_t x = i * h; x < (i + 1) * h; ++x) {
                float v = 0;
                for (int c = 0; c < ch; ++c) v += buf[size_t(x * ch + c)];
                const double mono = ch > 1 ? double(v / float(ch)) : double(v);
                sum += mono * mono;
            }
            const bool quiet = std::sqrt(sum / double(h)) < 0.0031622776601683794;
            cur = quiet ? cur + 1 : 0;
            if (cur >= best) {
                best = cur;
                end = i + 1;
            }
        }
        const double cut = best >= 10 ? a + double(end) * 0.01 - std::min(0.4, double(best) * 0.005) : (a + b) / 2;
        if (pts.empty() || cut > pts.back().time) pts.push_back({cut, sec[k].name});
    }
    return pts;
}

}  // namespace slv::audio
