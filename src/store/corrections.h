// The auto-correction rules (corrections.json): an ordered map from a wrong text to its right
// text, applied to each dictated text before it is pasted.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace talvo {

// (wrong, right) pairs in file order, UTF-8; each wrong text occurs once.
using Corrections = std::vector<std::pair<std::string, std::string>>;

// The stored rules; empty when the file is missing, unreadable or not an object. Members with
// an empty wrong text or a right value that is not text are left out. When the file names a
// wrong text twice, the later value wins and the first position stays.
Corrections load_corrections();

// Writes the rules as the whole file (creating the data directory when it is missing); a
// wrong text named twice keeps its first place and its last right text. False with `*error`
// set on failure.
bool save_corrections(const Corrections& rules, std::string* error);

// Applies the rules in order, each to the output of the one before. A rule replaces every
// whole-word occurrence of its wrong text, taken literally and compared by simple case
// folding, with its right text inserted exactly as it is; the scan goes on behind each
// replacement, so inserted text is never scanned again by the same rule.
std::string apply_corrections(const std::string& text, const Corrections& rules);

}  // namespace talvo
