#pragma once
// The text model: paragraphs, word tokens, sentences and headings, the book's
// parallel token lists, numbers, word similarity and space healing.
#include "text/consts.h"      // IWYU pragma: export
#include "text/heal.h"        // IWYU pragma: export
#include "text/numbers.h"     // IWYU pragma: export
#include "text/paragraph.h"   // IWYU pragma: export
#include "text/roman.h"       // IWYU pragma: export
#include "text/sentences.h"   // IWYU pragma: export
#include "text/similarity.h"  // IWYU pragma: export
#include "text/stream.h"      // IWYU pragma: export
#include "text/tokens.h"      // IWYU pragma: export
