// The custom vocabulary (vocabulary.json): words and phrases sent with each dictation.
#pragma once

#include <string>
#include <vector>

namespace talvo {

// The entries in file order; empty when the file is missing, unreadable, not an array, or
// holds an entry that is not text.
std::vector<std::string> load_vocab_entries();

// The request form: the entries joined with "," (no spaces), empty when there are none.
std::string load_vocab();

// Writes the entries as the whole file (creating the data directory when it is missing).
// False with `*error` set on failure.
bool save_vocab(const std::vector<std::string>& entries, std::string* error);

}  // namespace talvo
