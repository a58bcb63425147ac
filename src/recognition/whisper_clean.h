#pragma once
// Cleaning of the second recogniser's word list: invented credits and
// repetition loops go before anything else sees the list.
#include <optional>
#include <vector>

#include "recognition/gigaam.h"

namespace slv::recognition {

// The kept items in their order (a new list); nothing and an empty list
// come back unchanged.
std::optional<std::vector<Word>> clean_whisper(const std::optional<std::vector<Word>>& W);

}  // namespace slv::recognition
