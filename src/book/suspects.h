#pragma once
// Places where a loaded book's text may be damaged, for the narrator to repair.
#include <cstddef>
#include <vector>

#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::book {

struct Suspect {
    ustr kind;                  // "обрыв", "номер", "скобки", "знаки", "повтор"
    std::size_t count = 0;      // entries of the kind ("повтор": distinct samples)
    std::vector<ustr> samples;  // the first per_kind, in book order
    friend bool operator==(const Suspect&, const Suspect&) = default;
};

// Kinds in the order of their first entry; kinds without entries are absent.
std::vector<Suspect> suspects(const text::Paras& paras, std::size_t per_kind = 4);

}  // namespace slv::book
