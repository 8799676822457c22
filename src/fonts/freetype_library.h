// FreeType handles for the font readers: one library per thread, released when
// the thread ends, and faces that keep the font bytes they were opened from.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/shared_bytes.h"

namespace TolExtract {

// The calling thread's library, created on its first use. Null when creation
// failed; the thread then never tries again.
FT_Library thread_freetype_library();
// Libraries created by thread_freetype_library and not yet released.
int live_thread_freetype_libraries();

struct FreeTypeFaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FreeTypeFacePtr = std::unique_ptr<FT_FaceRec_, FreeTypeFaceCloser>;

// A face (index 0) with the bytes it reads from; the face is closed before the
// bytes are let go. Empty when the face did not open.
struct FontProgramFace {
  TolSharedBytes bytes;
  FreeTypeFacePtr face;

  explicit operator bool() const { return face != nullptr; }
};

// Face over font bytes held in memory; empty for no bytes or on error.
FontProgramFace open_memory_face(FT_Library library, TolSharedBytes bytes);

}  // namespace TolExtract
