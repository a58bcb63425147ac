#pragma once
// Constants and tables of the text model and the alignment, defined once here
// and read by text/, align/ and the planners. Every table is a compile-time
// constant: nothing here changes while the program runs.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace slv::text {

using std::u32string_view;

// The models folder of both recognisers, "~/selvarin-models", for a home
// folder: only the leading "~" is replaced, the rest stays as written.
inline std::string MODELS(std::string_view home) { return std::string(home) + "/selvarin-models"; }

// Placeholder tokens: a word in Latin letters (after folding also a run of
// them) and a folded number, range or run of number words.
inline constexpr u32string_view FOREIGN = U"иностранное";
inline constexpr u32string_view NUM = U"число";

// Costs and sizes of the alignment.
inline constexpr double FOREIGN_COST = 0.1;  // a foreign word, a one-letter stem
inline constexpr double OPT_COST = 0.02;     // leaving an optional book token unread
inline constexpr double SKIP_GAP = 4.0;      // seconds of pause that open a silence jump
inline constexpr int ANCHOR = 8;             // anchor length at the first cutting level
inline constexpr int CHUNK = 800;            // heard tokens between first-level cuts
inline constexpr int REPEAT_SPAN = 400;      // heard tokens within which a bigram repeats
inline constexpr long long CHUNK_CELLS = 30000000;  // largest piece before it is cut again

// Signs written in the book for what the narrator says, in the order they are
// replaced; each replacement carries a space on both sides.
inline constexpr std::array<std::pair<u32string_view, u32string_view>, 3> SIGNS = {{
    {U"№", U" номер "},
    {U"%", U" процентов "},
    {U"§", U" параграф "},
}};

// Abbreviations written with a dot.
inline constexpr std::array<u32string_view, 36> ABBR_DOT = {
    U"гг",  U"вв",   U"др",   U"пр",   U"см",  U"стр",  U"рис", U"гл",  U"ул",
    U"им",  U"пл",   U"просп", U"пер", U"наб", U"обл",  U"св",  U"проф", U"акад",
    U"доц", U"ок",   U"руб",  U"коп",  U"долл", U"тыс", U"млн", U"млрд", U"мин",
    U"сек", U"ч",    U"км",   U"кг",   U"мм",  U"ср",   U"напр", U"г-н", U"г-жа",
};

// Number abbreviations, dotted or not, and the word a narrator reads.
inline constexpr std::array<std::pair<u32string_view, u32string_view>, 3> ABBR_NUM = {{
    {U"тыс", U"тысяч"},
    {U"млн", U"миллион"},
    {U"млрд", U"миллиард"},
}};

// Undotted abbreviation pairs of book tokens and the two words they stand for.
struct AbbrPair {
    std::pair<u32string_view, u32string_view> from, to;
};
inline constexpr std::array<AbbrPair, 5> ABBR = {{
    {{U"т", U"д"}, {U"так", U"далее"}},
    {{U"т", U"п"}, {U"тому", U"подобное"}},
    {{U"т", U"е"}, {U"то", U"есть"}},
    {{U"и", U"др"}, {U"и", U"другие"}},
    {{U"и", U"пр"}, {U"и", U"прочее"}},
}};

// The 58 Latin letters of the token pattern: a-z, U+00E0-U+00F6,
// U+00F8-U+00FF and U+0153.
inline constexpr u32string_view LATIN =
    U"abcdefghijklmnopqrstuvwxyzàáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿœ";

// Words that open and join a number range ("с 5 по 10").
inline constexpr std::array<u32string_view, 3> _RANGE_FROM = {U"от", U"с", U"со"};
inline constexpr std::array<u32string_view, 2> _RANGE_TO = {U"по", U"до"};

// Short function words that a lone-word check may drop.
inline constexpr std::array<u32string_view, 25> SMALL = {
    U"а",  U"бы", U"в",  U"во", U"да", U"же", U"за", U"и",  U"из",
    U"к",  U"как", U"ко", U"ли", U"на", U"не", U"ни", U"но", U"о",
    U"об", U"от", U"по", U"с",  U"со", U"у",  U"что",
};

// Whether a table of words holds w.
template <size_t N>
constexpr bool contains(const std::array<u32string_view, N>& table, u32string_view w) {
    for (u32string_view x : table)
        if (x == w) return true;
    return false;
}

// Phrases the second recogniser invents on silence and noise (subtitle
// credits, announcements, appeals); an item holding one is dropped. The last
// entry is a shorter form of the nickname before it.
inline constexpr std::array<u32string_view, 8> WHISPER_JUNK = {
    U"корректор", U"субтитр", U"продолжение следует", U"редактор",
    U"dimatorzok", U"спасибо за просмотр", U"подписывайтесь", U"torzok",
};

// Files whose fingerprints the recognition keeps in memory, least recently
// used dropped first.
inline constexpr size_t FINGERPRINT_MEMO = 8;

// libsndfile major formats whose files are read by ranges straight from disk.
inline constexpr std::array<std::string_view, 7> ON_DISK = {"WAV", "WAVEX", "RF64", "W64", "AIFF", "AIFC", "CAF"};

}  // namespace slv::text
