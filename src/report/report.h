#pragma once
// Disputed places: the judging of misreadings and missed words against the
// book and both recognisers, the texts and times that explain each place,
// and the narrator's word list.
#include "report/context.h"    // IWYU pragma: export
#include "report/judge.h"      // IWYU pragma: export
#include "report/labels.h"     // IWYU pragma: export
#include "report/sentences.h"  // IWYU pragma: export
#include "report/slovnik.h"    // IWYU pragma: export
#include "report/view.h"       // IWYU pragma: export
