// Unicode values recovered from a font's own program: its charmaps and glyph
// names, read through FreeType into tables that the process-wide cache keeps;
// the embedded program's bytes; and the cached Unicode map of one font, with
// the symbolic-font codes applied again.
#include <cstdio>
#include <limits>
#include <mutex>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/font_programs.h"
#include "fonts/fonts.h"
#include "document/pdf_chars.h"
#include "fonts/font_caches.h"

namespace TolExtract {

namespace {

// Builds, for one PDF font, Unicode values for codes its own map leaves empty or at U+FFFD, using
// the font program read through FreeType. reverse_freetype_charmap turns a face's charmaps and
// glyph names into glyph-to-code-point and name-to-glyph tables. program_glyph_tables builds these
// tables once per program, under the program's lock. fill_missing_unicode_from_freetype also
// shares them through the process-wide cache, then fills CID codes through the CID-to-glyph map,
// or codes 0..255 through /Differences names and glyph names. patch_font_unicode_map_lazily
// replaces a cached font map with a copy that has the symbolic-font codes applied.
constexpr int kReplacementCharacter = 0xFFFD;

// Glyph tables of the program's face, built once per program and kept with
// it; null when no face opens.
std::shared_ptr<const CachedFreetypeData> program_glyph_tables(FT_Library library, TolFontProgram& program,
                                                               bool standard_file) {
  // The lock is held through the whole build, so threads reaching the same program open and
  // reverse its face only once; later callers return the stored tables here.
  std::lock_guard lock(program.lock);
  if (program.glyph_tables) return program.glyph_tables;
  const FontProgramFace opened = open_program_face(library, program);
  if (!opened) return nullptr;
  FT_Face f = opened.face.get();

  auto glyph_to_unicode = std::make_shared<GlyphToUnicode>();
  auto glyph_names = std::make_shared<GlyphNameTable>();
  const FT_CharMap remembered = f->charmap;
  // The Unicode charmap is reversed first, and reverse_freetype_charmap never replaces a glyph's
  // code point, so its values win over those of any charmap reversed afterwards.
  if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) == 0) reverse_freetype_charmap(f, *glyph_to_unicode, *glyph_names);
  for (FT_Int k = 0; k < f->num_charmaps; ++k) {
    const FT_CharMap charmap = f->charmaps[k];
    // The test skips the charmap already active, which on the first pass is the Unicode one just
    // reversed, so it is not walked twice.
    if (charmap == nullptr || charmap == f->charmap) continue;
    if (FT_Set_Charmap(f, charmap) == 0) reverse_freetype_charmap(f, *glyph_to_unicode, *glyph_names);
  }
  // Puts back the charmap that was selected before the reversals changed it.
  if (remembered != nullptr && f->charmap != remembered) FT_Set_Charmap(f, remembered);

  auto data = std::make_shared<CachedFreetypeData>();
  data->glyph_to_unicode = std::move(glyph_to_unicode);
  data->glyph_names = std::move(glyph_names);
  data->standard_file = standard_file;
  program.glyph_tables = data;
  return data;
}

// Whether the entry for code already has a usable value: a non-empty list
// whose first code point is not U+FFFD.
bool has_value(const TolUnicodeMap& unicode, int code) {
  const auto it = unicode.find(code);
  return it != unicode.end() && !it->second.empty() && it->second.front() != kReplacementCharacter;
}

// Only code points 1..0x10FFFF are stored, replacing the whole entry with that one value; 0 from a
// failed lookup, negatives and larger values leave the entry as it was.
void set_value(TolUnicodeMap& unicode, int code, long value) {
  if (value >= 1 && value <= 0x10FFFF) unicode[code] = {static_cast<int>(value)};
}

int glyph_code_point(const CachedFreetypeData& data, unsigned glyph) {
  const auto it = data.glyph_to_unicode->find(glyph);
  return it != data.glyph_to_unicode->end() ? it->second : 0;
}

// CIDs of the font's CID-to-glyph mapping through the glyph's code point.
void fill_cid_codes(const CidToGidMap& map, const CachedFreetypeData& data, TolUnicodeMap& unicode) {
  // Tables built from a standard font file on disk (standard_file) are never used for CIDs, so the
  // map stays as it was.
  if (!map.present || data.standard_file) return;
  // An identity map visits CIDs 0..65534 with glyph = CID; otherwise one CID per stored glyph, cut
  // to limits::kMaxCidToGidEntries, e.g. 300 stored glyphs give CIDs 0..299.
  const std::size_t count =
      map.identity ? 65535 : std::min(map.gids.size(), limits::kMaxCidToGidEntries);
  for (std::size_t cid = 0; cid < count; ++cid) {
    const int code = static_cast<int>(cid);
    // Usable values are kept; only missing entries and those starting with U+FFFD are filled.
    if (has_value(unicode, code)) continue;
    const unsigned glyph = map.identity ? static_cast<unsigned>(cid) : map.gids[cid];
    if (glyph != 0) set_value(unicode, code, glyph_code_point(data, glyph));
  }
}

// Codes 0..255 through their /Differences name, else through the program's
// glyph of that name or of the name "charXX".
void fill_simple_codes(const std::map<int, std::string>& names, const CachedFreetypeData& data,
                       TolUnicodeMap& unicode) {
  const GlyphNameTable& glyphs = *data.glyph_names;
  for (int code = 0; code < 256; ++code) {
    if (has_value(unicode, code)) continue;
    const auto name = names.find(code);
    // A /Differences name that glyph_name_to_unicode converts wins over anything in the program.
    int value = name != names.end() ? glyph_name_to_unicode(name->second) : 0;
    if (value <= 0) {
      auto glyph = glyphs.end();
      if (name != names.end()) {
        glyph = glyphs.find(name->second);
        // Glyph index 0 counts as no glyph, so the charXX name is tried instead.
        if (glyph != glyphs.end() && glyph->second == 0) glyph = glyphs.end();
      }
      if (glyph == glyphs.end()) {
        char pattern[16];
        // Two upper-case hex digits, e.g. code 65 gives "char41".
        std::snprintf(pattern, sizeof pattern, "char%02X", static_cast<unsigned>(code));
        glyph = glyphs.find(pattern);
      }
      if (glyph != glyphs.end()) value = glyph_code_point(data, glyph->second);
    }
    set_value(unicode, code, value);
  }
}

}  // namespace

void reverse_freetype_charmap(FT_Face face, GlyphToUnicode& glyph_to_unicode, GlyphNameTable& glyph_names) {
  if (face == nullptr || face->charmap == nullptr) return;
  FT_UInt glyph = 0;
  // Walks the active charmap until FreeType returns glyph 0; try_emplace keeps the first code
  // point reached for a glyph and any value set by an earlier call.
  for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph))
    if (code >= 1 && code <= 0x10FFFF) glyph_to_unicode.try_emplace(glyph, static_cast<int>(code));
  if (!FT_HAS_GLYPH_NAMES(face)) return;
  char buffer[64];
  for (FT_Long index = 0; index < face->num_glyphs; ++index) {
    const auto glyph_index = static_cast<unsigned>(index);
    if (FT_Get_Glyph_Name(face, glyph_index, buffer, sizeof buffer) != 0) continue;
    // Ends the string at the buffer's last byte whatever FreeType wrote, so a name is at most 63
    // bytes.
    buffer[sizeof buffer - 1] = '\0';
    const std::string name(buffer);
    glyph_names[name] = glyph_index;
    // A name gives a code point only to glyphs that no charmap reached.
    if (glyph_to_unicode.contains(glyph_index)) continue;
    if (const int value = glyph_name_to_unicode(name); value >= 1) glyph_to_unicode.emplace(glyph_index, value);
  }
}

// The first of /FontFile2, /FontFile3, /FontFile holding a reference decides, in the descendant's
// descriptor for a Type0 font that resolves; empty when the font, its descriptor or every key is
// missing.
std::vector<std::uint8_t> get_embedded_font_stream(TolPdfDocument& doc, int font_id) {
  TolPdfObject font = doc.read_obj(font_id);
  if (font.dict.empty()) return {};
  if (font.dict.find("/Type0") != std::string::npos) {
    TolPdfObject descendant;
    if (resolve_type0_descendant_font(doc, font, descendant)) font = std::move(descendant);
  }
  std::string descriptor;
  if (!resolve_font_descriptor_dict(doc, font, descriptor)) return {};
  for (std::string_view key : {"/FontFile2", "/FontFile3", "/FontFile"}) {
    const int id = TolPdfDocument::parse_ref_id_after_key(descriptor, key);
    if (id >= 1) return doc.read_obj(id).stream;
  }
  return {};
}

// Nothing changes when the thread has no FreeType library or no tables can be built; glyph_names
// holds the /Differences names used for simple fonts.
void fill_missing_unicode_from_freetype(TolPdfDocument& doc, const TolPdfObject& font, TolUnicodeMap& unicode,
                                        const std::map<int, std::string>& glyph_names) {
  const FT_Library library = thread_freetype_library();
  if (library == nullptr) return;
  const bool cid = is_type0_font_dict(font.dict);
  const CidToGidMap cid_map = load_cid_to_gid_map(doc, font);
  std::string descriptor;
  resolve_font_descriptor_dict(doc, font, descriptor);
  std::string base_name = name_after_key(font.dict, "/BaseFont");
  if (base_name.empty() && cid) {
    TolPdfObject descendant;
    if (resolve_type0_descendant_font(doc, font, descendant)) base_name = name_after_key(descendant.dict, "/BaseFont");
  }
  base_name = strip_subset_prefix(base_name);
  // The tables of the embedded program when it opens, else of the first
  // standard font file of the base name that opens.
  const TolFontProgramPtr program = embedded_font_program(doc, descriptor);
  const bool embedded = program && program->opens;
  std::shared_ptr<const CachedFreetypeData> data;
  // Tables already kept with the embedded program are used first, read under its lock.
  if (embedded) {
    std::lock_guard lock(program->lock);
    data = program->glyph_tables;
  }
  const TolSharedBytes bytes = program ? program->bytes : TolSharedBytes{};
  if (!data) data = find_cached_freetype_data(bytes, base_name);
  if (!data) {
    if (embedded) {
      data = program_glyph_tables(library, *program, false);
    } else if (const TolFontProgramPtr standard = standard_font_program(base_name)) {
      // A font without an opening embedded program uses the standard program of its base name,
      // marked standard_file.
      data = program_glyph_tables(library, *standard, true);
    }
    if (!data) return;
    store_cached_freetype_data(bytes.to_vector(), base_name, data);
  }
  if (embedded) {
    std::lock_guard lock(program->lock);
    // Another thread may have stored tables meanwhile; the first stored are kept, so every caller
    // of this program reads the same tables.
    if (!program->glyph_tables) program->glyph_tables = data;
  }
  // A Type0 font fills by CID; any other font fills codes 0..255.
  if (cid)
    fill_cid_codes(cid_map, *data, unicode);
  else
    fill_simple_codes(glyph_names, *data, unicode);
}

TolUnicodeMapPtr get_font_unicode_map_by_id(TolPdfDocument& doc, int font_id) {
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  const auto it = caches.font_unicode_cache.find(font_id);
  // Null both when no entry exists and when the entry holds null.
  return it != caches.font_unicode_cache.end() ? it->second : nullptr;
}

bool patch_font_unicode_map_lazily(TolPdfDocument& doc, int font_id) {
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  const auto cached = caches.font_unicode_cache.find(font_id);
  // Without a cache entry nothing is patched and false is returned.
  if (cached == caches.font_unicode_cache.end()) return false;
  // Works on a copy, a null entry giving an empty map, because the cached map is const and shared.
  TolUnicodeMap map = cached->second ? *cached->second : TolUnicodeMap{};
  const std::string text = doc.read_obj(font_id).dict;
  // Type0 is recognised from the parsed /Subtype or from either spacing in the raw text.
  const bool cid = name_after_key(text, "/Subtype") == "Type0" ||
                   text.find("/Subtype /Type0") != std::string::npos ||
                   text.find("/Subtype/Type0") != std::string::npos;
  std::string name = name_after_key(text, "/BaseFont");
  if (name.empty() && cid) {
    name = name_after_key(type0_descendant(doc, text).dict, "/BaseFont");
  }
  if (const auto* symbolic = symbolic_code_map(to_lower_ascii(strip_subset_prefix(name))))
    fill_from_symbolic_map(*symbolic, map);
  // The entry gets a new shared map; callers holding the old pointer keep the old map.
  caches.font_unicode_cache[font_id] = std::make_shared<const TolUnicodeMap>(std::move(map));
  return true;
}

}  // namespace TolExtract
