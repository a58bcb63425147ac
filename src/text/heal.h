#pragma once
// Space healing for books whose text layer breaks words with spaces: two
// neighbouring pieces ("сло во") are joined when the recording shows that the
// joined word was said there.
#include <vector>

#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::text {

// One rebuilt paragraph per paragraph, of the same kind, its white space
// normalised to single spaces. H is the heard tokens before number folding.
Paras heal_spaces(const Paras& paragraphs, const std::vector<ustr>& H);

}  // namespace slv::text
