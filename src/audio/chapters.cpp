/*
 * Turns the boundary marks on book tokens into a chapter list, finds where chapters begin in the
 * cleaned recording, and copies that recording into one file per chapter. The starts found in book
 * tokens go through the matched heard words and the time map to become seconds, and the writer
 * turns those seconds into frames. The later steps lean on order: starts ascend, and a split is
 * added only when it lies after the last one. A chapter whose edges were not heard gets no split,
 * so its audio stays in the file before it.
 */
#include "audio/chapters.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/sndfile.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/py.h"
#include "base/regex.h"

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

// En gives a mark per token, 0 where nothing ends. Marks 3 and 4 end a heading; another non-zero
// mark only ends a piece of text. The word list is indexed by En's positions, so it must be at
// least as long.
Sections sections(const std::vector<ustr>& R, const std::vector<int>& En, const std::vector<ustr>& O) {
    const std::vector<ustr>& W = O.empty() ? R : O;
    Sections found;
    // The token after the last non-zero mark. At a heading's mark, start..i is therefore the whole
    // heading.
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
        // A start handed on counts in the next comparison. Headings at 0, 2 and 4: 2 - 0 is short,
        // then 4 - 0 is short, so only the third stays, at 0. With the third at 5, the second
        // stays, as 5 - 0 is not below 5.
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
    // The last start not after pos wins; a pos below them all leaves k at 0.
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
        // The first piece ending at or after t is taken, so tmap must ascend. With pieces {0, 2.2,
        // 0} and {2.6, 6.0, 2.2}, source time 2.4 was cut out and gives 2.2 + max(0, -0.2) = 2.2.
        for (const MapEntry& e : tmap)
            if (t <= e.v) return e.s + std::max(0.0, t - e.u);
        return double(N) / sr;
    };

    const int64_t h = int64_t(0.01 * sr);
    std::vector<float> buf;
    std::vector<SplitPoint> pts;
    for (size_t k = 1; k < sec.size(); ++k) {
        const int64_t s = sec[k].start;
        // j is the first heard word at or past the chapter's start in the book, last_before the
        // last heard word from before it. They cross when the reader goes back, and then a can
        // exceed b.
        std::optional<size_t> j, last_before;
        for (auto [m, jj] : kept) {
            if (m >= s && !j) j = jj;
            if (m < s) last_before = jj;
        }
        if (!j || !last_before) continue;
        const double a = clean(T[*last_before].second), b = clean(T[*j].first);
        const int64_t i0 = std::clamp<int64_t>(int64_t(a * sr), 0, N);
        const int64_t i1 = std::clamp<int64_t>(int64_t(b * sr), 0, N);
        // Zero when a is past b: nothing is read and the cut falls midway.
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
            // The limit on the block's RMS is 10^-2.5, or -50 dB against a full scale of 1.0.
            const bool quiet = std::sqrt(sum / double(h)) < 0.0031622776601683794;
            cur = quiet ? cur + 1 : 0;
            if (cur >= best) {
                best = cur;
                end = i + 1;
            }
        }
        // The cut goes to the middle of the run, but at most 0.4 s before its end. With a = 1.2
        // and 30 quiet blocks ending at block 40: 1.2 + 0.40 - 0.15 = 1.45. A run under 10 blocks
        // (0.1 s) does not count.
        const double cut = best >= 10 ? a + double(end) * 0.01 - std::min(0.4, double(best) * 0.005) : (a + b) / 2;
        // A chapter with no heard words has the same neighbours as the next one and so the same
        // cut; the first of them keeps it.
        if (pts.empty() || cut > pts.back().time) pts.push_back({cut, sec[k].name});
    }
    return pts;
}

namespace {

ustr path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return from_utf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

fs::path text_path(uview s) {
    const std::string u = to_utf8(s);
    // The char8_t string makes fs::path read the bytes as UTF-8 and not in the platform's narrow
    // encoding.
    return fs::path(std::u8string(u.begin(), u.end()));
}

// The title as a file name can carry it: no chapter word, sentence ends
// folded to one period, only letters, digits and a little punctuation.
ustr clean_title(uview name) {
    static const re::Pattern chapter_word(R"(^\s*глава\s+\S+\s*[.:—–-]?\s*)", re::IGNORECASE);
    static const re::Pattern word(R"(\w)");
    static const re::Pattern sentence_end(R"(\s*(?:[!?…]|\.{2,})[.!?…]*)");
    static const re::Pattern other(R"([^\w .,-])");
    static const re::Pattern spaces(R"(\s+)");
    static const re::Pattern space_before(R"(\s+(?=[.,]))");
    static const re::Pattern glued(R"(\.(?=\S))");

    ustr t(name);
    const ustr rest = chapter_word.sub(U"", t, 1);
    // A title that is nothing but the chapter word and number, such as "Глава 5", keeps them, or
    // the name would be empty.
    if (word.search(rest)) t = rest;
    // Must run before the next step, which would turn "!", "?" and "…" into spaces and lose the
    // sentence end.
    t = sentence_end.sub(U".", t);
    t = spaces.sub(U" ", other.sub(U" ", t));
    t = glued.sub(U". ", space_before.sub(U"", t));
    // Stripping comes after the cut at 60, which may leave a space or comma at the end.
    t = py::strip(t.substr(0, 60), U" .,");
    if (!t.empty()) t = py::upper(t.substr(0, 1)) + t.substr(1);
    return t;
}

}  // namespace

fs::path section_file(const fs::path& path, int64_t num, uview name, bool titled) {
    ustr base = path_text(path);
    // The last four characters go unchecked, so path must end in a dot and three letters.
    base.resize(base.size() >= 4 ? base.size() - 4 : 0);
    const ustr number = U(py::zfill(std::to_string(num), 2));
    if (!titled) return text_path(base + U" — " + number + U".wav");
    return text_path(base + U" — " + number + U" " + clean_title(name) + U".wav");
}

int container(int64_t frames, int sr, int channels) {
    return needs_rf64(double(frames) / sr, sr, channels) ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
}

std::vector<SectionFile> write_sections(const fs::path& path, const std::vector<SplitPoint>& pts, uview first,
                                        int sub, int64_t n0, bool titled, const fs::path& named) {
    SF_INFO info{};
    detail::SndFile in(path, SFM_READ, info);
    const int sr = info.samplerate, ch = info.channels;
    const int64_t N = info.frames;

    std::vector<double> bounds = {0.0};
    std::vector<ustr> names = {ustr(first)};
    for (const SplitPoint& p : pts) {
        bounds.push_back(p.time);
        names.push_back(p.name);
    }
    bounds.push_back(double(N) / sr);
    // Neighbouring files share one value of frame(k), so they join with no gap or overlap. The
    // last bound is N itself, since N / sr * sr could truncate to a frame less.
    auto frame = [&](size_t k) {
        if (k == 0) return int64_t(0);
        if (k + 1 == bounds.size()) return N;
        return std::min(int64_t(bounds[k] * sr), N);
    };

    // Frames per read, which bounds the memory however long the chapter is.
    constexpr int64_t BLOCK = 1048576;
    std::vector<float> buf;
    std::vector<SectionFile> files;
    for (size_t k = 0; k < names.size(); ++k) {
        const fs::path final_name = section_file(named.empty() ? path : named, n0 + int64_t(k), names[k], titled);
        const fs::path out = named.empty() ? final_name : temp_beside(final_name, ".wav");
        const int64_t i0 = frame(k), i1 = frame(k + 1);
        if (sf_seek(in.get(), i0, SEEK_SET) < 0)
            throw Error("Не удалось прочитать звуковой файл «" + path.string() + "».");
        SF_INFO oi{};
        oi.samplerate = sr;
        oi.channels = ch;
        oi.format = container(i1 - i0, sr, ch) | sub;
        detail::Output o(out, oi, "файл главы");
        for (int64_t left = std::max<int64_t>(0, i1 - i0); left > 0;) {
            const int64_t n = std::min(left, BLOCK);
            buf.resize(size_t(n * ch));
            const sf_count_t got = sf_readf_float(in.get(), buf.data(), n);
            // A copy that stopped short would pass for a whole chapter.
            if (got <= 0)
                throw Error("Не удалось дочитать звуковой файл «" + path.string() + "»: файл главы «" +
                            final_name.string() + "» остался неполным.");
            o.write(buf.data(), got);
            left -= got;
        }
        o.commit();
        // The times are the split times as given, not held to the copy's length as the frames are.
        files.push_back({final_name, bounds[k], bounds[k + 1], named.empty() ? fs::path() : out});
    }
    return files;
}

}  // namespace slv::audio
