// Writing a whole output file without ever leaving a partial one behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace TolExtract {

enum class FileReplaceResult {
  kOk,
  kCannotOpen,   // the target cannot be created or replaced
  kWriteFailed,  // the bytes could not all be written; the target is untouched
};

// Writes bytes to a new file in the target's folder, flushes it to disk and
// renames it over path. Until the rename the target keeps its old contents, so
// a failure never destroys an existing file, and a file that an open document
// still maps is replaced rather than cut short under it. A replaced file keeps
// its permission bits, and its owner and group where this process may set
// them; a symbolic link is followed to the file it names, which is created
// when missing. A target that exists but is not a writable regular file, and
// a path with a NUL byte, are refused.
FileReplaceResult replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace TolExtract
