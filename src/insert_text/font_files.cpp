/*
 * Reads font files from disk and lists the font files of a folder. ReadFontFile opens a path once
 * without blocking and checks, through that same descriptor, that it is a non-empty regular file
 * within the size limit. It then reads the whole file with pread. TakeFirstFaceOfCollection turns
 * the bytes of a collection into a standalone font, rebuilt from the tables of face 0 through
 * HarfBuzz's face builder. ListFontFiles gives the .ttf and .otf entries with their size and
 * modification time, sorted by name, so two listings can be compared with the defaulted operator==
 * of FontFileStamp.
 */
#include "insert_text/font_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <hb.h>

#include "document/safety_limits.h"

namespace Tolvane {

namespace fs = std::filesystem;

bool ReadFontFile(const fs::path& path, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::string& name = path.native();
  // The system would open the name cut at its first NUL: another file.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // Zero bytes, an unknown size or any size over the limit makes the file unusable, so an empty
  // file returns false without a read.
  const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                      static_cast<std::uintmax_t>(st.st_size) <= TolExtract::limits::kMaxFontFileBytes;
  if (usable) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // Short reads carry on at offset done, and EINTR retries. A read of zero bytes or an error
    // stops the loop, and out is cut to what arrived, so a file that shrinks after fstat gives its
    // shorter content.
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
  }
  ::close(fd);
  return usable && !out.empty();
}

bool IsFontCollection(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "ttcf", 4) == 0;
}

bool TakeFirstFaceOfCollection(std::vector<std::uint8_t>& bytes) {
  if (!IsFontCollection(bytes)) return true;
  using Blob = std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)>;
  using Face = std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)>;
  // The blob points into bytes without copying, so bytes must stay untouched while the source face
  // reads tables.
  const Blob blob(hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr),
                  hb_blob_destroy);
  // A zero face count means the data is not a readable collection, and the caller drops the file.
  if (hb_face_count(blob.get()) == 0) return false;
  const Face face(hb_face_create(blob.get(), 0), hb_face_destroy);
  const Face builder(hb_face_builder_create(), hb_face_destroy);
  // The face's tables, a batch at a time; a face lists a few dozen at most.
  hb_tag_t tags[64];
  unsigned added = 0;
  // Tags come in batches of 64 starting at start, and the loop ends on the first call that returns
  // none; a face with 70 tables takes the batches 0–63, then 64–69, then an empty one.
  for (unsigned start = 0;;) {
    unsigned count = sizeof tags / sizeof tags[0];
    hb_face_get_table_tags(face.get(), start, &count, tags);
    if (count == 0) break;
    for (unsigned i = 0; i < count; ++i) {
      const Blob table(hb_face_reference_table(face.get(), tags[i]), hb_blob_destroy);
      // Empty tables are left out, and the file fails if no table at all is copied.
      if (hb_blob_get_length(table.get()) == 0) continue;
      if (!hb_face_builder_add_table(builder.get(), tags[i], table.get())) return false;
      ++added;
    }
    start += count;
  }
  if (added == 0) return false;
  // Referencing the builder's blob serialises the collected tables into a single font file, which
  // then replaces the collection's bytes.
  const Blob font(hb_face_reference_blob(builder.get()), hb_blob_destroy);
  unsigned length = 0;
  const char* data = hb_blob_get_data(font.get(), &length);
  if (data == nullptr || length == 0) return false;
  bytes.assign(data, data + length);
  return true;
}

std::vector<FontFileStamp> ListFontFiles(const fs::path& folder) {
  std::vector<FontFileStamp> out;
  std::error_code ec;
  // An error opening or advancing the folder ends the listing, and what was gathered so far is
  // still sorted and returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    std::string extension = it->path().extension().string();
    // ASCII-only lowering, so "Font.TTF" and "Font.Otf" are both accepted.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (extension != ".ttf" && extension != ".otf") continue;
    FontFileStamp stamp;
    stamp.name = it->path().filename().string();
    stamp.size = it->file_size(entry_ec);
    if (entry_ec) continue;
    // The raw tick count of the file clock; it is only compared with earlier stamps, never turned
    // into a date.
    stamp.modified = static_cast<std::int64_t>(it->last_write_time(entry_ec).time_since_epoch().count());
    if (entry_ec) continue;
    out.push_back(std::move(stamp));
  }
  // The order in which the system lists a folder is arbitrary; sorting keeps
  // the pool, and so every choice of font, the same on every machine.
  std::sort(out.begin(), out.end(), [](const FontFileStamp& a, const FontFileStamp& b) { return a.name < b.name; });
  return out;
}

}  // namespace Tolvane
