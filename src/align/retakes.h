#pragma once
// Retake steps: where a passage was read more than once, the book words go
// to the last reading and the earlier ones are left unmatched, so that the
// cut planner removes them. Every step edits the match list M in place and
// never changes its length.
#include <span>
#include <string>
#include <vector>

#include "align/segs.h"
#include "align/types.h"
#include "base/utf.h"

namespace slv::align {

// Take shift: matched tokens read again at the very end of the unmatched
// stretch that follows them give their book indices to that later reading.
void shift_v2(std::span<const ustr> H, std::span<Matches::value_type> M);

// Take repair: a book word moves to a clearly better first token of an
// unmatched stretch, or to an equal one when the token it leaves starts a
// take broken off after it, and short stretches read again inside the
// stretch that follows them give their book words to the later reading.
// T, parallel to H, tells a take broken off from a restart by its pauses;
// without it no move is made on pauses.
void fix_takes(std::span<const ustr> R, std::span<const ustr> H, std::span<Matches::value_type> M,
               std::span<const Times::value_type> T = {});

// A book word the narrator skipped, or a lone short heard token that was
// cleared: the heard token's start and the word.
struct Skipped {
    double time = 0;
    ustr word;
    friend bool operator==(const Skipped&, const Skipped&) = default;
};

// Last take wins, for the planning modes other than the default and the
// simple one: unmatched runs before a matched token are read backward as the
// start of the last take.
std::vector<Skipped> last_take_wins(std::span<const ustr> R, std::span<const ustr> H,
                                    std::span<const Times::value_type> T, std::span<Matches::value_type> M);

// One newly recorded piece: heard tokens j0 .. j1-1 read book tokens ra .. rb-1.
struct Span {
    int j0 = 0, j1 = 0, ra = 0, rb = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// Retake windows: the new pieces of an assembled recording keep the book
// words, the earlier readings before them are left unmatched, and every
// stretch between is aligned anew with take shift and take repair. Empty
// (and M untouched) when the map has no new piece that could be placed.
std::vector<Span> dubs_win(std::span<const ustr> R, std::span<const int> En, std::span<const ustr> H,
                           std::span<const Times::value_type> T, std::span<Matches::value_type> M, const Segs& segs);

// A heard token that lone_words cleared: its start, its text and why.
struct Lone {
    double time = 0;
    ustr word;
    std::string reason;  // "хвост дубля", "из нового дубля" or "в вырез"
    friend bool operator==(const Lone&, const Lone&) = default;
};

// Lone words: tails of earlier takes lose their book words, and a short
// function word left before an unmatched stretch hands its book word to the
// same word in the new take or is left to be cut.
std::vector<Lone> lone_words(std::span<const ustr> R, std::span<const ustr> H,
                             std::span<const Times::value_type> T, std::span<Matches::value_type> M);

}  // namespace slv::align
