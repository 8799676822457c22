// Font programs loaded once: embedded programs per document by their stream
// object, standard-font files per process by their path. Widths, vertical
// metrics and Unicode recovery all take their programs from here, and keep
// what they measure with the program.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/font_programs.h"
#include "fonts/font_caches.h"

namespace TolExtract {

namespace {

std::atomic<std::size_t> program_loads{0};

bool face_opens(const TolSharedBytes& bytes) {
  return static_cast<bool>(open_memory_face(thread_freetype_library(), bytes));
}

// The decoded size a program's stream dictionary gives: /DL, else the sum
// of the lengths of its parts (/Length1 of a TrueType program; /Length1,
// /Length2 and /Length3 of a Type 1 one). 0 when it gives none. Only a hint:
// the inflater believes it as far as the data can inflate.
std::uint64_t program_length_hint(std::string_view dict) {
  const auto length = [&](std::string_view key) -> std::uint64_t {
    const int v = parse_int_after_key(dict, key, 0);
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
  };
  if (const std::uint64_t dl = length("/DL"); dl > 0) return dl;
  return length("/Length1") + length("/Length2") + length("/Length3");
}

// The program of stream id; opened gets the face that showed it opens.
TolFontProgramPtr load_embedded(TolPdfDocument& doc, int id, FontProgramFace& opened) {
  auto program = std::make_shared<TolFontProgram>();
  const TolPdfObject obj = doc.read_obj(id);
  if (obj.stream.empty()) return program;
  program_loads.fetch_add(1, std::memory_order_relaxed);
  program->bytes = decode_stream_shared(obj.stream, obj.dict, &doc, program_length_hint(obj.dict));
  if (program->bytes.empty()) program->bytes = obj.stream;
  opened = open_memory_face(thread_freetype_library(), program->bytes);
  program->opens = static_cast<bool>(opened);
  return program;
}

// The whole file when it is a regular file of a bounded size; empty otherwise.
TolSharedBytes read_font_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > limits::kMaxDecodedStreamBytes) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  program_loads.fetch_add(1, std::memory_order_relaxed);
  return TolSharedBytes(std::move(bytes));
}

struct StandardFiles {
  std::mutex lock;
  // Absolute path -> the file's program; a file that is missing or does not
  // open is kept too, with no bytes or opens false, so it is tried once.
  std::unordered_map<std::string, TolFontProgramPtr> by_path;
};

StandardFiles& standard_files() {
  static StandardFiles files;
  return files;
}

TolFontProgramPtr standard_file(const std::string& candidate) {
  std::error_code error;
  const std::string path = std::filesystem::absolute(candidate, error).lexically_normal().string();
  if (error) return nullptr;
  StandardFiles& files = standard_files();
  {
    std::lock_guard lock(files.lock);
    if (const auto it = files.by_path.find(path); it != files.by_path.end()) return it->second;
  }
  // Read and tried outside the lock; two threads meeting a new file at once
  // both read it and the first stored stays.
  auto program = std::make_shared<TolFontProgram>();
  program->bytes = read_font_file(path);
  program->opens = !program->bytes.empty() && face_opens(program->bytes);
  std::lock_guard lock(files.lock);
  return files.by_path.emplace(path, std::move(program)).first->second;
}

}  // namespace

int font_program_stream_id(std::string_view descriptor) {
  if (descriptor.empty()) return -1;
  for (const char* key : {"/FontFile2", "/FontFile", "/FontFile3"})
    if (const int id = TolPdfDocument::parse_ref_id_after_key(descriptor, key); id >= 1) return id;
  return -1;
}

TolFontProgramPtr embedded_font_program(TolPdfDocument& doc, std::string_view descriptor) {
  FontProgramFace unused;
  return embedded_font_program(doc, descriptor, unused);
}

TolFontProgramPtr embedded_font_program(TolPdfDocument& doc, std::string_view descriptor, FontProgramFace& opened) {
  return font_program_of_stream(doc, font_program_stream_id(descriptor), opened);
}

TolFontProgramPtr font_program_of_stream(TolPdfDocument& doc, int id, FontProgramFace& opened) {
  if (id < 1) return nullptr;
  FontCaches& caches = font_caches(doc);
  TolFontProgramCache& cache = caches.font_program_cache;
  std::shared_ptr<TolFontProgramCache::Loading> loading;
  {
    std::lock_guard lock(caches.lock);
    if (const auto it = cache.programs.find(id); it != cache.programs.end())
      return it->second->bytes.empty() ? nullptr : it->second;
    std::shared_ptr<TolFontProgramCache::Loading>& entry = cache.loading[id];
    if (!entry) entry = std::make_shared<TolFontProgramCache::Loading>();
    loading = entry;
  }
  // Decoded without the lock; callers that want the same program meanwhile
  // wait for this one. A program that is not kept is decoded again by the
  // next caller.
  std::call_once(loading->done, [&] {
    TolFontProgramPtr program = load_embedded(doc, id, opened);
    const std::size_t size = program->bytes.size();
    std::lock_guard lock(caches.lock);
    if (size <= limits::kMaxCachedFontProgramBytes - std::min(cache.kept_bytes, limits::kMaxCachedFontProgramBytes)) {
      cache.kept_bytes += size;
      cache.programs.emplace(id, program);
    }
    cache.loading.erase(id);
    loading->program = std::move(program);
  });
  return loading->program->bytes.empty() ? nullptr : loading->program;
}

TolFontProgramPtr standard_font_program(std::string_view font_name) {
  if (thread_freetype_library() == nullptr) return nullptr;
  for (const std::string& candidate : resolve_standard_font_files(font_name))
    if (TolFontProgramPtr program = standard_file(candidate); program && program->opens) return program;
  return nullptr;
}

FontProgramFace open_program_face(FT_Library library, const TolFontProgram& program) {
  return open_memory_face(library, program.bytes);
}

std::size_t font_program_load_count() { return program_loads.load(std::memory_order_relaxed); }

namespace {

// The names of codes 0..255 through the face's Adobe charmap (the encoding
// vector of a Type 1 program, the encoding of a CFF one); null when the face
// has no such charmap.
std::shared_ptr<const SimpleGlyphNames> read_builtin_encoding(FT_Face face) {
  FT_CharMap adobe = nullptr;
  for (FT_Int k = 0; k < face->num_charmaps && adobe == nullptr; ++k)
    if (face->charmaps[k] != nullptr && face->charmaps[k]->platform_id == 7) adobe = face->charmaps[k];
  if (adobe == nullptr || !FT_HAS_GLYPH_NAMES(face) || FT_Set_Charmap(face, adobe) != 0) return nullptr;
  auto names = std::make_shared<SimpleGlyphNames>();
  char buffer[64];
  for (FT_ULong code = 0; code < 256; ++code) {
    const FT_UInt glyph = FT_Get_Char_Index(face, code);
    if (glyph == 0 || FT_Get_Glyph_Name(face, glyph, buffer, sizeof buffer) != 0) continue;
    buffer[sizeof buffer - 1] = '\0';
    if (std::string_view(buffer) != ".notdef") (*names)[code] = buffer;
  }
  return names;
}

}  // namespace

std::shared_ptr<const SimpleGlyphNames> embedded_builtin_encoding(TolPdfDocument& doc, std::string_view descriptor) {
  const FT_Library library = thread_freetype_library();
  if (library == nullptr) return nullptr;
  FontProgramFace loaded;
  const TolFontProgramPtr program = embedded_font_program(doc, descriptor, loaded);
  if (!program || !program->opens) return nullptr;
  std::lock_guard lock(program->lock);
  if (!program->builtin_encoding_read) {
    // The thread's face, its charmap put back for the face's next use.
    if (const FT_Face face = thread_program_face(program, &loaded)) {
      const FT_CharMap selected = face->charmap;
      program->builtin_encoding = read_builtin_encoding(face);
      if (selected != nullptr && face->charmap != selected) FT_Set_Charmap(face, selected);
    }
    program->builtin_encoding_read = true;
  }
  return program->builtin_encoding;
}

}  // namespace TolExtract
