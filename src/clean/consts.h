#pragma once
// The fixed thresholds of fine cut planning. They are not settings: the
// planner, the island recognition and the crowded-splice search were tuned
// on these values together.
#include <string_view>

#include "audio/islands.h"

namespace slv::clean {

using audio::ISLAND_DB;   // dB: above it a frame is loud
using audio::ISLAND_GAP;  // s: shorter quiet gaps join two loud runs

inline constexpr double FLOOR_DB = -72;     // dB: the lowest noise floor; silence for tails
inline constexpr double BREATH_PEAK = -26;  // dB: a breath peaking above it is cut with the rest
inline constexpr double NOISE_DB = -60;     // dB: above it a frame is sounding
inline constexpr double TAIL_MAX = 0.3;     // s: how far a tail's decay is followed
inline constexpr double VOICE_DB = -35;     // dB: voice level
inline constexpr double DIP_DB = -50;       // dB: at or below it a frame is quiet
inline constexpr double MIN_SILENCE = 0.2;  // s: least pause in place of a dirty cut
inline constexpr double ONSET = 0.03;       // s: margin kept before a voice start or onset
inline constexpr double GLUE_GAP = 0.3;     // s: an island this close may join the previous word
inline constexpr double GLUE_LEN = 0.6;     // s: only islands shorter than this are glued
inline constexpr double LETTER = 0.07;      // s: expected speaking time per character
inline constexpr double BIT_GAP = 0.3;      // s: a bit this close joins the word's end
inline constexpr double BIT_SHORT = 0.15;   // s: an island this short is always a bit
inline constexpr double BIT_SYLL = 0.35;    // s: this short is a bit when voiced
inline constexpr double WORD_DB = NOISE_DB; // dB: sounding, when looking for a word's sound
inline constexpr int HUSH_GAP = 25;         // frames: a hush starts this soon after silence
inline constexpr int HUSH_LEN = 28;         // frames: the longest hush a tail swallows
inline constexpr double TB_LO = -66;        // dB: lowest level of a tail breath
inline constexpr double TB_HI = -50;        // dB: highest level of a tail breath
inline constexpr double TB_FLAT = 8;        // dB: largest spread of a tail breath
inline constexpr int TB_LEN = 8;            // frames: window of the tail-breath search
inline constexpr std::u32string_view VOWELS = U"аеиоуыэюя";
inline constexpr double LONG_ISLAND = 22;   // s: longer islands are never re-recognised
inline constexpr double STOP_GAP = 0.03;    // s: a tail stops this long before what follows
inline constexpr int DENSE_N = 3;           // cuts: a run this long is a crowded place
inline constexpr double DENSE_GAP = 1.5;    // s: cuts closer than this form one run
inline constexpr double DENSE_CRUMB = 0.5;  // s: a crumb shorter than this makes a run crowded

}  // namespace slv::clean
