// Deleting all local data: everything in the data directory goes, and nothing outside it.
#pragma once

namespace talvo {

// Removes every file and folder inside the data directory (the record files, the vocabulary,
// the corrections, the log and anything else there); a link or junction inside is removed as a
// link and never followed. A data directory that is itself a link to a folder elsewhere (moved
// to another drive) is resolved once, and what that folder holds goes. Goes on past every
// entry that cannot be removed and then makes sure the directory exists again. Holds every file
// lock of the store meanwhile, so that no save of the store is cut in half. Each entry that stayed
// is logged afterwards as "Delete Account: cannot remove {path}: {error}" (that line starts a new
// log file).
void delete_local_data();

}  // namespace talvo
