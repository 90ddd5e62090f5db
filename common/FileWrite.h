#pragma once
// Whole-file writes that a crash cannot tear: the bytes go to a temporary
// file in the target's folder, are flushed to the disk, and the temporary
// file is renamed over the target. A reader (or the next start after a
// crash or power loss) finds the old file or the new one, never an empty
// or a half-written one.

#include <string>
#include <string_view>

namespace filewrite {

// Writes `bytes` as the whole content of `path` (the folder must exist).
// True on success; false with `error` (when given) naming the failed step,
// the target untouched and no temporary file left behind.
bool writeWholeFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Called, when set, after the temporary file is flushed and before it is
// renamed: crash tests stop the process there.
extern void (*beforeRenameForTests)();

}  // namespace filewrite
