// Whether an editor shows the whole of its file. A file that exists but cannot be read, is
// not JSON of its kind, or holds entries the editor leaves out is not shown whole; the
// editor's save then sets it aside beside the new file as "<name>.unreadable-<time>" instead
// of overwriting it (see save_vocab, save_corrections).
#pragma once

#include <string>
#include <string_view>

namespace talvo {

// False when vocabulary.json exists but is unreadable, not an array, or holds an entry that is
// not text.
bool vocab_file_whole();
// False when corrections.json exists but is unreadable, not an object, or holds a rule with an
// empty wrong text or a right value that is not text.
bool corrections_file_whole();

// The name of the newest copy of the data directory's `file` that a save set aside
// ("<file>.unreadable-<time>"); empty when there is none.
std::string newest_set_aside(std::string_view file);

}  // namespace talvo
