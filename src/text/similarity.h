#pragma once
// Word similarity: the only comparisons of word tokens that the alignment and
// the retake steps make.
#include <cstddef>

#include "base/utf.h"

namespace slv::text {

// The same word, allowing for stems ("~т" is "так") and the spoken forms of
// canonical ordinals ("первая" is "первый" and "один").
bool same(uview a, uview b);

// The cost of taking token b for token a (book token a read as heard token
// b): 0, FOREIGN_COST, 0.35 or 1. Remembered per pair until sim_clear();
// the memo is process-wide and unguarded, so sim runs on one thread.
double sim(uview a, uview b);

// Forgets every remembered sim result; the alignment calls it after each piece.
void sim_clear();
// Number of remembered sim results.
size_t sim_memo_size();

// The same word or nearly so: similarity ratio at least 0.85.
bool strong(uview a, uview b);

}  // namespace slv::text
