// The code-to-Unicode map of every font of a page: ToUnicode stream or name,
// the CID collection's CMap, the simple encoding with /Differences, the Type3
// fallback and the maps of the symbolic fonts.
#include <algorithm>
#include <array>
#include <mutex>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/fonts.h"
#include "fonts/page_font_getter.h"
#include "document/pdf_chars.h"
#include "fonts/font_caches.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Windows-1252 characters of bytes 0x80..0x9F; the five bytes it leaves
// undefined map to themselves.
const std::unordered_map<int, int>& windows_1252_high_controls() {
  static const std::unordered_map<int, int> map = [] {
    std::unordered_map<int, int> out;
    const TolCodeMap win_ansi = glyph_table_to_unicode(tv_glyph_name_from_win_ansi);
    for (int byte = 0x80; byte <= 0x9F; ++byte) {
      const bool undefined = byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
      const auto it = win_ansi.find(byte);
      out[byte] = undefined || it == win_ansi.end() ? byte : it->second;
    }
    return out;
  }();
  return map;
}

// Code points 0x80..0x9F become their Windows-1252 characters; an entry that
// then holds a control character other than HT, LF and CR is removed.
void clean_tounicode_entries(TolUnicodeMap& map) {
  const auto& cp1252 = windows_1252_high_controls();
  for (auto it = map.begin(); it != map.end();) {
    bool control = false;
    for (int& cp : it->second) {
      if (cp >= 0x80 && cp <= 0x9F) cp = cp1252.at(cp);
      if (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) control = true;
    }
    it = control ? map.erase(it) : std::next(it);
  }
}

// The map of one font while it is built: a shared map (the empty map, a
// built-in map, or one derived from these once per process) until a step
// changes it for this font alone. A simple font shows one-byte codes only, so
// its own copy of a shared map keeps codes 0..255.
class FontUnicodeMap {
 public:
  explicit FontUnicodeMap(bool one_byte_codes) : one_byte_codes_(one_byte_codes), shared_(empty_unicode_map_ptr()) {}

  bool empty() const { return shared_ ? shared_->empty() : own_.empty(); }
  // map must live until exit.
  void share(TolUnicodeMapPtr map) {
    shared_ = std::move(map);
    own_.clear();
    until_exit_ = true;
  }
  // A map that lives with the document (one of its embedded CMaps): shared
  // while no step changes it; a change works on this font's own copy.
  void keep(TolUnicodeMapPtr map) {
    shared_ = std::move(map);
    own_.clear();
    until_exit_ = false;
  }
  void own(TolUnicodeMap map) {
    own_ = std::move(map);
    shared_.reset();
  }
  // A shared map and this font's entries, which replace the shared ones. A
  // copy of the shared map is charged to copied; once that reaches
  // limits::kMaxCopiedBuiltinCMapEntries the font keeps its entries alone.
  void layer(TolUnicodeMapPtr base, TolUnicodeMap entries, std::size_t& copied) {
    if (entries.empty()) return share(std::move(base));
    const std::size_t cost = one_byte_codes_ ? std::min<std::size_t>(base->size(), 256) : base->size();
    if (cost > limits::kMaxCopiedBuiltinCMapEntries - std::min(copied, limits::kMaxCopiedBuiltinCMapEntries))
      return own(std::move(entries));
    copied += cost;
    own(copy_of(*base));
    for (auto& [code, values] : entries) own_[code] = std::move(values);
  }
  // Applies apply. A shared map is replaced by the map derived from it under
  // the change's name, which must say all that apply depends on; a change
  // without a name (one that depends on the font's own data) works on this
  // font's own copy.
  template <class Apply>
  void change(std::string_view name, Apply&& apply) {
    if (!shared_) return apply(own_);
    if (name.empty() || !until_exit_) {
      own(copy_of(*shared_));
      return apply(own_);
    }
    shared_ = derived_unicode_map(shared_, name, apply);
  }
  TolUnicodeMapPtr finish() {
    if (shared_) return shared_;
    if (own_.empty()) return empty_unicode_map_ptr();
    return std::make_shared<const TolUnicodeMap>(std::move(own_));
  }

 private:
  TolUnicodeMap copy_of(const TolUnicodeMap& map) const {
    if (!one_byte_codes_) return map;
    TolUnicodeMap out;
    for (int code = 0; code <= 255; ++code)
      if (const auto it = map.find(code); it != map.end()) out.emplace(code, it->second);
    return out;
  }

  bool one_byte_codes_;
  TolUnicodeMapPtr shared_;
  bool until_exit_ = true;  // shared_ lives until exit
  TolUnicodeMap own_;
};

void read_tounicode(TolPdfDocument& doc, std::string_view dict, FontUnicodeMap& map) {
  const int id = TolPdfDocument::parse_ref_id_after_key(dict, "/ToUnicode");
  if (id >= 1) {
    const TolPdfObject obj = doc.read_obj(id);
    if (obj.has_stream && !obj.stream.empty()) {
      ToUnicodeLayers layers = parse_tounicode_layers(decode_stream_or_raw(obj.stream, obj.dict, &doc));
      if (layers.base) {
        FontCaches& caches = font_caches(doc);
        std::lock_guard lock(caches.lock);  // the document's budget of copies
        map.layer(std::move(layers.base), std::move(layers.own), caches.builtin_cmap_entries_copied);
      } else
        map.own(std::move(layers.own));
    }
  }
  if (map.empty()) {
    const std::string name = name_after_key(dict, "/ToUnicode");
    if (!name.empty()) map.share(builtin_unicode_cmap(name));
  }
}

// Lower-case base font name without subset prefix; a Type0 font without
// /BaseFont takes its first descendant's.
std::string lower_base_name(TolPdfDocument& doc, std::string_view dict, bool type0) {
  std::string name = name_after_key(dict, "/BaseFont");
  if (name.empty() && type0) {
    name = name_after_key(type0_descendant(doc, dict).dict, "/BaseFont");
  }
  return to_lower_ascii(strip_subset_prefix(name));
}

// Codes of a Type0 font without ToUnicode: through the CIDs of its encoding
// CMap and the CID collection. A predefined or embedded CMap maps codes to
// CIDs of its own collection (an embedded one that names none, of the
// descendant's); with Identity-H or Identity-V the codes are taken as CIDs of
// the descendant's collection; under any other CMap name the codes are
// unknown and give nothing.
void read_collection_cmap(TolPdfDocument& doc, std::string_view dict, FontUnicodeMap& map) {
  const std::shared_ptr<const CidCMap> cmap = font_cid_cmap(doc, dict);
  if (cmap && !cmap->embedded) return map.share(predefined_cmap_unicode(*cmap));
  const std::string encoding = name_after_key(dict, "/Encoding");
  if (!cmap && !encoding.empty() && encoding != "Identity-H" && encoding != "Identity-V") return;
  if (cmap && cmap->unicode) return map.keep(cmap->unicode);
  const std::string descendant = type0_descendant(doc, dict).dict;
  if (descendant.empty()) return;
  std::string system_info;
  const int info_id = TolPdfDocument::parse_ref_id_after_key(descendant, "/CIDSystemInfo");
  if (info_id >= 1) system_info = doc.read_obj(info_id).dict;
  if (system_info.empty()) inline_dict_after_key(descendant, "/CIDSystemInfo", system_info);
  const std::string collection = cid_collection_name(system_info);
  if (collection.empty()) return;
  if (cmap) return map.keep(cid_cmap_unicode(*cmap, collection));
  map.share(collection_unicode_cmap(collection));
}

constexpr int kReplacementCharacter = 0xFFFD;

// Code -> code point of a program's built-in encoding: the glyph list's value
// of each name, U+FFFD for a name that gives no character (or a control);
// codes the encoding leaves out keep their own value.
TolCodeMap program_encoding_to_unicode(const SimpleGlyphNames& names) {
  TolCodeMap out = identity_encoding_map();
  for (int code = 0; code < 256; ++code) {
    const std::string& name = names[static_cast<std::size_t>(code)];
    if (name.empty()) continue;
    const int cp = glyph_name_to_unicode(name);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    out[code] = control || cp > 0x10FFFF ? kReplacementCharacter : cp;
  }
  return out;
}

// Fills the codes that have no entry from the simple encoding and its
// /Differences. Without a named base encoding a font's codes are those of its
// built-in encoding: an embedded Type 1 or CFF program's own; else, for the
// fonts that have a static code map (TeX math, Symbol, ZapfDingbats), that
// map's, and a code it lacks has no glyph, so the identity does not stand in
// for them; a standard 14 font that comes with no program, its face's
// (StandardEncoding for the Latin faces), as its widths are read.
void fill_from_encoding(TolPdfDocument& doc, std::string_view dict, std::string_view base_name, FontUnicodeMap& map,
                        const std::unordered_map<int, int>* symbolic, bool type3) {
  const FontEncodingText encoding = font_simple_encoding(doc, dict);
  TolCodeMap base = base_encoding_to_unicode(encoding.name);
  const bool named = !base.empty();
  std::shared_ptr<const SimpleGlyphNames> program;
  bool has_program = false;
  std::string descriptor;
  if (!type3 && resolve_font_descriptor(doc, dict, descriptor)) {
    has_program = font_program_stream_id(descriptor) >= 1;
    if (!named) program = embedded_builtin_encoding(doc, descriptor);
  }
  const char* const* face_encoding = nullptr;
  int face = -1;
  if (!named && !program && !has_program && !type3 && symbolic == nullptr && names_standard14_family(base_name)) {
    face = standard14_face(base_name, 0, 400.0f);
    face_encoding = standard14_builtin_encoding(face);
  }
  const bool built_in = !named && !program && symbolic != nullptr;
  if (program)
    base = program_encoding_to_unicode(*program);
  else if (face_encoding != nullptr)
    base = program_encoding_to_unicode(simple_font_glyph_names(FontEncodingText{}, face_encoding));
  else if (!named && !built_in)
    base = identity_encoding_map();
  if (!encoding.dict.empty()) parse_encoding_differences(encoding.dict, base);
  // A font drawn without a program of its own has the glyphs its encoding
  // names: a code that names none draws nothing and gives no text (an empty
  // entry), line controls apart, which read as spaces.
  std::array<bool, 256> no_glyph{};
  const bool glyphs_known = !has_program && !type3 && (named || built_in || face_encoding != nullptr);
  if (glyphs_known) {
    const char* const* names = named ? base_encoding_glyph_names(encoding.name) : face_encoding;
    for (int code = 0; code < 256; ++code)
      no_glyph[static_cast<std::size_t>(code)] =
          built_in ? !symbolic->contains(code) : names == nullptr || names[code] == nullptr;
    for_each_encoding_difference(encoding.dict, [&](int code, std::string_view name) {
      no_glyph[static_cast<std::size_t>(code)] = name == ".notdef";
    });
    for (int code = 8; code <= 13; ++code) no_glyph[static_cast<std::size_t>(code)] = false;
  }
  // Without an encoding dictionary or a program of its own the codes depend
  // on the base encoding alone.
  std::string change;
  if (encoding.dict.empty() && !program)
    change = "encoding " + (named                     ? encoding.name
                            : built_in                ? "built-in " + std::string(symbolic_map_name(*symbolic))
                            : face_encoding != nullptr ? "built-in " + std::string(standard14_face_name(face))
                                                      : std::string("identity")) +
             (glyphs_known ? " drawn" : "");
  map.change(change, [&](TolUnicodeMap& m) {
    for (int code = 0; code < 256; ++code)
      if (no_glyph[static_cast<std::size_t>(code)]) m.try_emplace(code);
    for (const auto& [code, cp] : base) m.try_emplace(code, TolCodePoints{cp});
  });
}

}  // namespace

TolUnicodeMapPtr font_unicode_map(TolPdfDocument& doc, const TolPdfObject& font) {
  const std::string& dict = font.dict;
  const std::string subtype = name_after_key(dict, "/Subtype");
  const bool type0 = subtype == "Type0";
  FontUnicodeMap map(!type0);
  read_tounicode(doc, dict, map);
  const std::string name = lower_base_name(doc, dict, type0);
  map.change("clean", clean_tounicode_entries);
  if (map.empty() && type0) read_collection_cmap(doc, dict, map);
  const auto* symbolic = symbolic_code_map(name);
  const bool type3 = is_type3_font_subtype(subtype);
  if (!type0) fill_from_encoding(doc, dict, name, map, symbolic, type3);
  if (type3) map.change("type3", apply_type3_ascii_fallback);
  if (symbolic != nullptr)
    map.change(symbolic_map_name(*symbolic), [&](TolUnicodeMap& m) { fill_from_symbolic_map(*symbolic, m); });
  return map.finish();
}

FontEncodingText font_simple_encoding(TolPdfDocument& doc, std::string_view dict) {
  FontEncodingText out;
  out.name = name_after_key(dict, "/Encoding");
  if (out.name.empty()) {
    const int id = TolPdfDocument::parse_ref_id_after_key(dict, "/Encoding");
    if (id >= 1) {
      const TolPdfObject obj = doc.read_obj(id);
      out.dict = obj.dict;
      out.name = name_after_key(out.dict, "/BaseEncoding");
      if (out.name.empty()) out.name = name_after_key(obj.body, "/BaseEncoding");
    }
  }
  if (out.dict.empty()) {
    inline_dict_after_key(dict, "/Encoding", out.dict);
    if (!out.dict.empty() && out.name.empty()) out.name = name_after_key(out.dict, "/BaseEncoding");
  }
  return out;
}

std::string_view symbolic_map_name(const std::unordered_map<int, int>& symbolic) {
  if (&symbolic == &get_oml_mapping()) return "oml";
  if (&symbolic == &get_oms_mapping()) return "oms";
  if (&symbolic == &get_symbol_mapping()) return "symbol";
  return "dingbats";
}

const std::unordered_map<int, int>* symbolic_code_map(std::string_view lower_name) {
  if (lower_name.find("cmmi") != npos) return &get_oml_mapping();
  if (lower_name.find("cmsy") != npos) return &get_oms_mapping();
  if (lower_name.find("symbol") != npos) return &get_symbol_mapping();
  if (lower_name.find("zapfdingbats") != npos || lower_name.find("dingbats") != npos)
    return &get_zapf_dingbats_mapping();
  return nullptr;
}

void fill_from_symbolic_map(const std::unordered_map<int, int>& symbolic, TolUnicodeMap& map) {
  for (const auto& [code, cp] : symbolic) {
    // An empty entry is a ToUnicode entry that says the code gives no text.
    const auto [it, added] = map.try_emplace(code);
    auto& entry = it->second;
    if (added || (!entry.empty() && (entry.front() < 0x20 || entry.front() == kReplacementCharacter))) entry = {cp};
  }
}

std::string cid_collection_name(std::string_view system_info) {
  if (system_info.empty()) return {};
  const std::string registry = trim_whitespace(string_after_key(system_info, "/Registry"));
  const std::string ordering = trim_whitespace(string_after_key(system_info, "/Ordering"));
  if (registry.empty() || ordering.empty()) return {};
  return registry + "-" + ordering;
}

TolUnicodeMapPtr page_font_unicode(TolPdfDocument& doc, PageFontRef& font) {
  FontCaches& caches = font_caches(doc);
  return cached_or_made(caches, caches.font_unicode_cache, font.id(),
                        [&] { return font_unicode_map(doc, font.object()); });
}

PageFontUnicodeMap get_page_font_unicode_map(TolPdfDocument& doc, int page_index) {
  return collect_page_font_values<TolUnicodeMapPtr>(doc, page_index, page_font_unicode);
}

}  // namespace TolExtract
