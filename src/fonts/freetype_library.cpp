/*
 * Gives each thread its own FreeType library, created on first use and released when the thread
 * ends, and opens faces over in-memory font bytes. A process-wide atomic counts the libraries
 * still alive.
 */
#include "fonts/freetype_library.h"

#include <atomic>
#include <limits>

namespace TolExtract {

namespace {

// Raised only after a successful init and lowered only in the destructor, so it never counts a
// failed library.
std::atomic<int> live_libraries{0};

// Owns one thread's library. Whole-document calls start new worker threads on
// every call, so the library must go with its thread.
class ThreadLibrary {
 public:
  ThreadLibrary() {
    if (FT_Init_FreeType(&library_) != 0)
      library_ = nullptr;
    else
      ++live_libraries;
  }
  ~ThreadLibrary() {
    if (library_ == nullptr) return;
    FT_Done_FreeType(library_);
    --live_libraries;
  }
  ThreadLibrary(const ThreadLibrary&) = delete;
  ThreadLibrary& operator=(const ThreadLibrary&) = delete;

  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

}  // namespace

FT_Library thread_freetype_library() {
  thread_local ThreadLibrary library;
  return library.get();
}

int live_thread_freetype_libraries() { return live_libraries.load(); }

FontProgramFace open_memory_face(FT_Library library, TolSharedBytes bytes) {
  FontProgramFace out;
  // FT_New_Memory_Face takes an FT_Long size, so larger buffers are refused rather than truncated.
  if (library == nullptr || bytes.empty() ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()))
    return out;
  // The bytes move into out before opening because FreeType reads a memory face in place.
  out.bytes = std::move(bytes);
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, out.bytes.data(), static_cast<FT_Long>(out.bytes.size()), 0, &face) != 0)
    return FontProgramFace{};
  out.face.reset(face);
  return out;
}

}  // namespace TolExtract
