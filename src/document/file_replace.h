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
// a path with a NUL byte, are refused. On failure, when reason is not null,
// it says why in the system's words ("No such file or directory", "No space
// left on device").
FileReplaceResult replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes,
                                        std::string* reason = nullptr);

// Why a file of this mode is no regular file: "Is a directory", "not a
// regular file (a FIFO)" and the like.
std::string not_regular_file_reason(unsigned mode);

}  // namespace TolExtract
