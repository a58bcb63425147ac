#pragma once
// Alignment and retakes: the stretch of the book a recording covers, the
// alignment of heard tokens with book tokens, and the types they share.
#include "align/anchors.h"   // IWYU pragma: export
#include "align/matching.h"  // IWYU pragma: export
#include "align/range.h"     // IWYU pragma: export
#include "align/segs.h"      // IWYU pragma: export
#include "align/types.h"     // IWYU pragma: export
