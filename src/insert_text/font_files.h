// Font files of text insertion and text measurement, read only when they are
// regular files: a FIFO or a device would block the read or never end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Tolvane {

// The whole file when the path names a regular file of at most
// limits::kMaxFontFileBytes bytes; false otherwise (missing, a folder, a
// FIFO, a device, too large, unreadable). The path is opened once and checked
// through that descriptor, so it cannot change between the test and the read.
bool ReadFontFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out);

// True for a font collection (a ".ttc" file: "ttcf" and a list of faces).
bool IsFontCollection(std::span<const std::uint8_t> bytes);

// A font collection's first face made a font file of its own, holding that
// face's tables, in place of the collection: the one font of the file, as
// FreeType opens it (face index 0). Other data is left as it is. False when
// the collection's first face cannot be read.
bool TakeFirstFaceOfCollection(std::vector<std::uint8_t>& bytes);

// One font file of a folder as its listing shows it.
struct FontFileStamp {
  std::string name;  // file name, extension included
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // modification time, clock ticks

  bool operator==(const FontFileStamp&) const = default;
};

// The ".ttf" and ".otf" regular files of the folder (extension compared
// without case, symbolic links followed, not recursive), by name.
std::vector<FontFileStamp> ListFontFiles(const std::filesystem::path& folder);

}  // namespace Tolvane
