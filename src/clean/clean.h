#pragma once
// Fine cut planning of the default mode: the level analysis around word
// edges and the planner built on it.
#include "clean/consts.h"  // IWYU pragma: export
#include "clean/gaps.h"    // IWYU pragma: export
#include "clean/plan.h"    // IWYU pragma: export
