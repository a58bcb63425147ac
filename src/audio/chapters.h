#pragma once
// Chapters of the book and the clean copy cut into one file per chapter: the
// chapter list from the boundary marks, the split times at the longest quiet
// between two chapters, and the chapter files named from the headings.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "align/types.h"
#include "audio/render.h"
#include "base/utf.h"

namespace slv::audio {

namespace fs = std::filesystem;

// A chapter: the index of its first book token and its title as printed.
struct Section {
    int64_t start = 0;
    ustr name;
    bool operator==(const Section&) const = default;
};
using Sections = std::vector<Section>;

// The part of the book before its first chapter.
inline const ustr BEFORE_FIRST = U"начало";

// Chapters of the parallel book lists; the words are O's, or R's when O is
// empty. Starts ascend from 0; chapters shorter than 5 tokens (but the last)
// go into the next one.
Sections sections(const std::vector<ustr>& R, const std::vector<int>& En, const std::vector<ustr>& O);

// The chapter holding token pos: its number among the real chapters and its
// name, or (0, "начало").
struct ChapterAt {
    int number = 0;
    ustr name;
    bool operator==(const ChapterAt&) const = default;
};
ChapterAt chapter_at(const Sections& full, int64_t pos);

// Where a chapter begins in the clean copy.
struct SplitPoint {
    double time = 0;  // seconds of the clean copy
    ustr name;
    bool operator==(const SplitPoint&) const = default;
};

// One split time per chapter of sec after the first, where both neighbouring
// words were heard: in the longest quiet between them, else midway. Reads
// only those stretches of the clean copy at path.
std::vector<SplitPoint> split_points(const Sections& sec, const align::Matches& M, const align::Times& T,
                                     const fs::path& path, const TimeMap& tmap);

// "<path without .wav> — NN Title.wav" (without the title when not titled).
fs::path section_file(const fs::path& path, int64_t num, uview name, bool titled = true);

struct SectionFile {
    fs::path path;
    double start = 0, end = 0;  // seconds of the clean copy
    fs::path work;              // where the file lies until its last step; "": at path
    bool operator==(const SectionFile&) const = default;
};

// Copies the clean copy into consecutive chapter files split at pts, in the
// libsndfile sample format sub, numbered from n0. Each file takes its name
// only when complete; a read that stops short fails rather than leave a
// chapter incomplete. With `named` (the clean copy's final name, when the
// one at path is a working file) the files are named from it and each is
// written to a temporary name of its own beside its name, in `work`.
std::vector<SectionFile> write_sections(const fs::path& path, const std::vector<SplitPoint>& pts, uview first,
                                        int sub, int64_t n0 = 1, bool titled = true, const fs::path& named = {});

// WAV, or RF64 by the clean copy's size estimate (needs_rf64).
int container(int64_t frames, int sr, int channels);

}  // namespace slv::audio
