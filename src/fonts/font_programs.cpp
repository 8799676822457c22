// Embedded font programs opened with FreeType: the CID-to-glyph mapping, code
// to glyph lookup, and glyph advances for codes that the font dictionary
// leaves without a width.
#include "fonts/font_programs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include <ft2build.h>
#include FT_ADVANCES_H

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/font_caches.h"
#include "fonts/fonts.h"

namespace TolExtract {

namespace {

// FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP: advances in font units.
constexpr FT_Int32 kUnscaledLoad = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

std::vector<std::uint8_t> stream_bytes(TolPdfDocument& doc, const TolPdfObject& obj) {
  return decode_stream_or_raw(obj.stream, obj.dict, &doc);
}

// Big-endian glyph indices, one per CID, at most one per CID a font can name.
std::vector<std::uint16_t> read_gids(const std::vector<std::uint8_t>& bytes) {
  const std::size_t count = std::min(bytes.size() / 2, limits::kMaxCidToGidEntries);
  std::vector<std::uint16_t> gids(count);
  for (std::size_t i = 0; i < count; ++i)
    gids[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return gids;
}

// First descendant of a font whose /Subtype is exactly Type0 (the width step
// does not take the Identity-H signs of a Type0 font).
bool first_descendant(TolPdfDocument& doc, const TolPdfObject& font, TolPdfObject& out) {
  if (name_after_key(font.dict, "/Subtype") != "Type0") return false;
  return resolve_type0_descendant_font(doc, font, out);
}

// The width step's own reading of /CIDToGIDMap: a missing key counts as
// identity, and a table keeps whole entries of any stream length.
CidToGidMap width_step_cid_map(TolPdfDocument& doc, const TolPdfObject* descendant) {
  CidToGidMap map;
  if (descendant == nullptr) return map;
  const std::string name = name_after_key(descendant->dict, "/CIDToGIDMap");
  if (name == "Identity") {
    map.present = map.identity = true;
    return map;
  }
  const int id = TolPdfDocument::parse_ref_id_after_key(descendant->dict, "/CIDToGIDMap");
  if (id >= 1) {
    const TolPdfObject obj = doc.read_obj(id);
    if (obj.stream.empty()) return map;
    map.gids = read_gids(stream_bytes(doc, obj));
    map.present = !map.gids.empty();
    return map;
  }
  if (name.empty()) map.present = map.identity = true;
  return map;
}

bool glyph_in_face(FT_Face face, FT_UInt glyph) {
  return glyph != 0 && (face->num_glyphs <= 0 || glyph < static_cast<FT_ULong>(face->num_glyphs));
}

// Glyph advances of one program's face, each loaded once per program: the
// program keeps what was measured for the next font that uses it.
class ProgramAdvances {
 public:
  // Holds the program's lock while it lives.
  ProgramAdvances(TolFontProgram& program, FT_Face face)
      : lock_(program.lock), advances_(program.advances), face_(face) {
    upem_ = face->units_per_EM != 0 ? static_cast<float>(face->units_per_EM) : 1000.0f;
    if (advances_.empty() && face->num_glyphs > 0)
      advances_.assign(static_cast<std::size_t>(face->num_glyphs), std::numeric_limits<float>::quiet_NaN());
  }

  void measure(FT_UInt glyph, int code, TolWidthMap& widths) {
    if (!glyph_in_face(face_, glyph)) return;
    if (glyph >= advances_.size()) {  // a face that gives no glyph count
      if (const auto advance = load(glyph)) widths[code] = *advance;
      return;
    }
    float& advance = advances_[glyph];
    if (std::isnan(advance)) advance = load(glyph).value_or(-std::numeric_limits<float>::infinity());
    if (std::isfinite(advance)) widths[code] = advance;
  }

 private:
  std::optional<float> load(FT_UInt glyph) {
    // The advance alone: the metrics tables, or a charstring read up to its
    // width, with no outline built.
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, glyph, kUnscaledLoad, &advance) != 0) return std::nullopt;
    return static_cast<float>(static_cast<double>(advance) / upem_);
  }

  std::lock_guard<std::mutex> lock_;
  std::vector<float>& advances_;
  FT_Face face_;
  float upem_ = 1000.0f;
};

FT_UInt char_index(FT_Face face, int code_point) {
  return FT_Get_Char_Index(face, static_cast<FT_ULong>(static_cast<std::uint32_t>(code_point)));
}

}  // namespace

// At most kThreadProgramFaces programs per thread; a face whose program is
// gone is closed at the next call.
FT_Face thread_program_face(const TolFontProgramPtr& program, FontProgramFace* opened) {
  // The library first: thread-local objects go in the reverse order of their
  // making, so the faces are closed before their library.
  const FT_Library library = thread_freetype_library();
  if (library == nullptr) return nullptr;
  struct Kept {
    std::weak_ptr<TolFontProgram> program;
    const TolFontProgram* key;
    FontProgramFace face;
  };
  thread_local std::vector<Kept> kept;
  std::erase_if(kept, [](const Kept& k) { return k.program.expired(); });
  for (const Kept& k : kept)
    if (k.key == program.get()) return k.face.face.get();
  FontProgramFace face =
      opened != nullptr && opened->face ? std::move(*opened) : open_program_face(library, *program);
  if (!face) return nullptr;
  FT_Select_Charmap(face.face.get(), FT_ENCODING_UNICODE);
  if (kept.size() >= limits::kThreadProgramFaces) kept.erase(kept.begin());
  kept.push_back({program, program.get(), std::move(face)});
  return kept.back().face.face.get();
}

CidToGidMap load_cid_to_gid_map(TolPdfDocument& doc, const TolPdfObject& font) {
  CidToGidMap map;
  TolPdfObject descendant;
  if (!resolve_type0_descendant_font(doc, font, descendant)) return map;
  if (name_after_key(descendant.dict, "/CIDToGIDMap") == "Identity") {
    map.present = map.identity = true;
    return map;
  }
  const int id = TolPdfDocument::parse_ref_id_after_key(descendant.dict, "/CIDToGIDMap");
  if (id < 1) return map;
  const TolPdfObject obj = doc.read_obj(id);
  if (obj.stream.empty()) return map;
  const std::vector<std::uint8_t> bytes = stream_bytes(doc, obj);
  if (bytes.empty() || bytes.size() % 2 != 0) return map;
  map.gids = read_gids(bytes);
  map.present = true;
  return map;
}

FT_UInt code_to_glyph_index(bool type0, const CidToGidMap& map, FT_Face face, int code) {
  if (code < 0 || face == nullptr) return 0;
  if (type0) {
    if (!map.present) return 0;
    if (map.identity)
      return (face->num_glyphs <= 0 || code < face->num_glyphs) ? static_cast<FT_UInt>(code) : 0;
    return static_cast<std::size_t>(code) < map.gids.size() ? map.gids[static_cast<std::size_t>(code)] : 0;
  }
  FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
  if (glyph != 0) return glyph;
  const FT_CharMap selected = face->charmap;
  for (FT_Int k = 0; k < face->num_charmaps && glyph == 0; ++k) {
    const FT_CharMap candidate = face->charmaps[k];
    if (candidate == nullptr || candidate == face->charmap) continue;
    if (FT_Set_Charmap(face, candidate) == 0) glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
  }
  if (selected != nullptr && face->charmap != selected) FT_Set_Charmap(face, selected);
  return glyph;
}

std::shared_ptr<const GlyphInkSource> GlyphInkSource::of_font(TolPdfDocument& doc, const TolPdfObject& font) {
  TolPdfObject descendant;
  const bool has_descendant = first_descendant(doc, font, descendant);
  std::string descriptor;
  if (!resolve_font_descriptor(doc, font.dict, descriptor) && has_descendant)
    resolve_font_descriptor(doc, descendant.dict, descriptor);
  if (descriptor.empty()) return nullptr;
  bool embeds = false;
  for (const char* key : {"/FontFile2", "/FontFile", "/FontFile3"})
    embeds = embeds || TolPdfDocument::parse_ref_id_after_key(descriptor, key) >= 1;
  if (!embeds) return nullptr;
  const bool type0 = name_after_key(font.dict, "/Subtype") == "Type0";
  int descendant_id = 0;
  if (type0) {
    // Codes are CIDs only under the identity encodings.
    const std::string encoding = name_after_key(font.dict, "/Encoding");
    if (encoding != "Identity-H" && encoding != "Identity-V") return nullptr;
    descendant_id = type0_descendant_number(doc, font.dict);
  }
  return std::make_shared<GlyphInkSource>(doc, std::move(descriptor), descendant_id, type0);
}

void GlyphInkSource::load() const {
  loaded_ = true;
  program_ = embedded_font_program(doc_, descriptor_);
  if (program_ && !program_->opens) program_.reset();
  if (program_ && type0_ && descendant_id_ != 0) {
    const TolPdfObject descendant = font_object(doc_, descendant_id_);
    map_ = width_step_cid_map(doc_, &descendant);
  }
}

bool GlyphInkSource::extent(int code, int code_point, float& from, float& to) const {
  auto give = [&](const std::pair<float, float>& ink) {
    from = ink.first;
    to = ink.second;
    return from <= to;
  };
  {
    std::lock_guard lock(lock_);
    if (const auto it = by_code_.find(code); it != by_code_.end()) return give(it->second);
    if (loaded_ && !program_) return false;
  }
  {
    std::lock_guard lock(lock_);
    if (!loaded_) load();
  }
  std::lock_guard lock(lock_);
  if (const auto it = by_code_.find(code); it != by_code_.end()) return give(it->second);
  if (!program_) return false;
  {
    std::lock_guard program_lock(program_->lock);
    if (program_->ink_loads >= limits::kMaxGlyphInkLoads) return false;
    ++program_->ink_loads;
  }
  const FT_Face face = thread_program_face(program_);
  if (face == nullptr) return false;
  FT_UInt glyph = code_to_glyph_index(type0_, map_, face, code);
  if (!glyph_in_face(face, glyph)) glyph = code_point > 0 ? char_index(face, code_point) : 0;
  std::pair<float, float> ink{1.0f, 0.0f};
  if (glyph_in_face(face, glyph) && FT_Load_Glyph(face, glyph, kUnscaledLoad) == 0 &&
      face->glyph->metrics.width > 0) {
    const double upem = face->units_per_EM != 0 ? face->units_per_EM : 1000.0;
    const double left = static_cast<double>(face->glyph->metrics.horiBearingX) / upem;
    const double right = left + static_cast<double>(face->glyph->metrics.width) / upem;
    if (std::isfinite(left) && std::isfinite(right) && std::fabs(left) < 64 && std::fabs(right) < 64)
      ink = {static_cast<float>(left), static_cast<float>(right)};
  }
  by_code_.emplace(code, ink);
  return give(ink);
}

void widths_from_font_program(TolPdfDocument& doc, const TolPdfObject& font, const TolUnicodeMap* unicode,
                              TolWidthMap& widths) {
  const FT_Library library = thread_freetype_library();
  if (library == nullptr) return;
  std::string descriptor;
  resolve_font_descriptor(doc, font.dict, descriptor);
  FontProgramFace loaded;
  const TolFontProgramPtr program = embedded_font_program(doc, descriptor, loaded);
  if (!program || !program->opens) return;
  const FT_Face face = thread_program_face(program, &loaded);
  if (face == nullptr) return;
  ProgramAdvances advances(*program, face);

  // A code with text takes the glyph of its text first, then the others the
  // glyph the face's charmaps give the code.
  if (unicode != nullptr) {
    for (const auto& [code, points] : *unicode) {
      if (code < 0 || code > 255 || points.empty() || widths.contains(code)) continue;
      advances.measure(char_index(face, points.front()), code, widths);
    }
  }
  for (int code = 0; code <= 255; ++code) {
    if (widths.contains(code)) continue;
    FT_UInt glyph = code_to_glyph_index(false, {}, face, code);
    if (glyph == 0 && unicode != nullptr) {
      const auto it = unicode->find(code);
      if (it != unicode->end() && !it->second.empty()) glyph = char_index(face, it->second.front());
    }
    advances.measure(glyph, code, widths);
  }
}

}  // namespace TolExtract
