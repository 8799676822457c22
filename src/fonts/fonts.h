// What the font layer offers the layers above (it builds on the document and
// Unicode layers): the per-page font maps that text showing needs (Unicode,
// widths, bytes per code, codespace ranges, font matrices, vertical metrics,
// vertical CID metrics), computed once per font and kept with the document;
// glyph names and simple encodings, the built-in CMaps, the CMap
// parsers, the width and metrics readers and the font programs through
// FreeType.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/font_metrics.h"
#include "fonts/font_programs.h"
#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "fonts/font_types.h"

namespace TolExtract {

// --- Glyph names and simple encodings ----------------------------------------

// Character code -> code point of a simple font, walked in code order.
using TolCodeMap = std::map<int, int>;

// Code point of a PostScript glyph name, or 0 when no rule matches.
int glyph_name_to_unicode(std::string name);
// The glyph list: glyph name -> first code point. Built on first use.
const std::unordered_map<std::string, int>& get_adobe_glyph_map();

// Glyph names of the base encodings by code; nullptr where there is no glyph.
extern const char* const tv_glyph_name_from_adobe_standard[256];
extern const char* const tv_glyph_name_from_mac_roman[256];
extern const char* const tv_glyph_name_from_mac_expert[256];
extern const char* const tv_glyph_name_from_win_ansi[256];

// table: 256 glyph names by code, null where there is none.
TolCodeMap glyph_table_to_unicode(const char* const* table);
// "StandardEncoding", "MacRomanEncoding", "MacExpertEncoding" or
// "WinAnsiEncoding" (exact, no slash); any other name gives an empty map.
TolCodeMap base_encoding_to_unicode(std::string_view name);
// The 256 glyph names of one of those base encodings, or null.
const char* const* base_encoding_glyph_names(std::string_view name);
// Every code 0..255 mapped to itself.
TolCodeMap identity_encoding_map();
// Applies the /Differences array found in dict_text to code_map.
void parse_encoding_differences(std::string_view dict_text, TolCodeMap& code_map);
// Calls visit for every name of the /Differences array found in dict_text
// whose code is 0..255, in array order.
void for_each_encoding_difference(std::string_view dict_text,
                                  const std::function<void(int code, std::string_view name)>& visit);

// " /Type3 " and "type3" are Type3 subtypes.
bool is_type3_font_subtype(const std::string& subtype);
// When every code 0..255 has an entry, printable ASCII codes mapped to exactly
// U+FFFD get their own value.
void apply_type3_ascii_fallback(TolUnicodeMap& map);

// --- Built-in CMaps -----------------------------------------------------------

// Code-to-value map of a built-in CMap by exact name; expanded once per process
// and kept until exit. Unknown names give a shared empty map.
const TolUnicodeMap& load_system_unicode_cmap_by_name(const std::string& name);
// CID-to-Unicode map of a character collection such as "Adobe-Japan1".
const TolUnicodeMap& load_collection_unicode_cmap(const std::string& collection);
// The same maps as shared pointers, for fonts to point at instead of copying.
TolUnicodeMapPtr builtin_unicode_cmap(const std::string& name);
TolUnicodeMapPtr collection_unicode_cmap(const std::string& collection);
// One process-wide empty map.
const TolUnicodeMapPtr& empty_unicode_map_ptr();
// The map apply makes of a copy of base, made once per process for each base
// and change name and kept until exit. base must itself live until exit (a
// built-in map or a map derived from one).
TolUnicodeMapPtr derived_unicode_map(const TolUnicodeMapPtr& base, std::string_view change,
                                     const std::function<void(TolUnicodeMap&)>& apply);

// A code-to-CID CMap: a predefined one (ISO 32000-1, 9.7.5.2) other than
// Identity-H and Identity-V, with its usecmap base merged in and kept until
// exit, or one embedded in a document as a stream, kept by the document.
struct CidCMap {
  std::string collection;          // "Adobe-Japan1" and the like; may be empty
  TolUnicodeMapPtr cids;           // predefined CMaps: code -> {CID}
  std::shared_ptr<const CidRuns> runs;  // embedded CMaps: code -> CID by runs
  TolCodeSpaceListPtr codespace;   // sorted; empty when the CMap gives none
  int wmode = 0;
  // Embedded CMaps: code -> code points through the collection's CID-to-
  // Unicode map (null when the CMap names no collection); predefined CMaps
  // leave it null and go through predefined_cmap_unicode.
  bool embedded = false;
  TolUnicodeMapPtr unicode;
};
// Null for a name that is not a predefined CMap.
const CidCMap* predefined_cmap(const std::string& name);
// Code -> code points through the CMap's CIDs and its collection's CID-to-
// Unicode map; codes whose CID the collection lacks have no entry.
TolUnicodeMapPtr predefined_cmap_unicode(const CidCMap& cmap);
// Code -> code points of a CMap's codes through collection's CID-to-Unicode
// map (the CMap's own collection when empty).
TolUnicodeMapPtr cid_cmap_unicode(const CidCMap& cmap, const std::string& collection);

// Code -> value of every code of the CMap whose CID by_cid holds: a map by
// CID (widths, a collection's code points) turned to go by the CMap's codes.
// Negative keys of by_cid are markers, not CIDs, and are left out. For an
// embedded CMap the codes come from its runs, so the cost goes by the runs
// and the entries made, at most limits::kMaxCMapCodes of them.
template <class Map>
Map codes_through_cids(const CidCMap& cmap, const Map& by_cid) {
  Map out;
  if (!cmap.runs) {
    if (cmap.cids)
      for (const auto& [code, cids] : *cmap.cids)
        if (const auto it = by_cid.find(cids.front()); it != by_cid.end()) out.emplace(code, it->second);
    return out;
  }
  std::vector<std::pair<int, const typename Map::mapped_type*>> by_key;
  for (const auto& [cid, value] : by_cid)
    if (cid >= 0) by_key.emplace_back(cid, &value);
  if (by_key.empty()) return out;
  std::sort(by_key.begin(), by_key.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto first_at_least = [&](std::int64_t cid) {
    return std::lower_bound(by_key.begin(), by_key.end(), cid, [](const auto& e, std::int64_t c) { return e.first < c; });
  };
  for (const auto& [low, run] : cmap.runs->runs()) {
    if (run.rising) {
      for (auto it = first_at_least(run.cid); it != by_key.end() && it->first <= run.last_cid(); ++it) {
        if (out.size() >= limits::kMaxCMapCodes) return out;
        out.emplace(static_cast<int>(run.low + (it->first - run.cid)), *it->second);
      }
    } else if (const auto it = first_at_least(run.cid); it != by_key.end() && it->first == run.cid) {
      for (std::uint64_t code = run.low; code <= run.high; ++code) {
        if (out.size() >= limits::kMaxCMapCodes) return out;
        out.emplace(static_cast<int>(code), *it->second);
      }
    }
  }
  return out;
}

// --- ToUnicode CMaps ----------------------------------------------------------

// Code -> code points (bfchar, bfrange) or CID (cidchar, cidrange). Never
// fails: bad input gives an empty or partial map.
TolUnicodeMap parse_tounicode_cmap(std::span<const std::uint8_t> data);
// The same map in two layers: the built-in map that "usecmap" names (null when
// none) and the entries of the CMap's own blocks, which replace the base's.
struct ToUnicodeLayers {
  TolUnicodeMapPtr base;
  TolUnicodeMap own;
};
ToUnicodeLayers parse_tounicode_layers(std::span<const std::uint8_t> data);

// Token helpers of the ToUnicode parser.
// A hex token read as one big-endian code of at most 0x7FFFFFFF.
bool parse_cmap_hex_code(std::string_view token, int& code);
// "<...>" (not "<<" or ">>") or "(...)", at least two bytes.
bool is_cmap_string_token(std::string_view token);
// Bytes of a hex or literal token of at most 4096 bytes; fails when none result.
bool decode_cmap_string_bytes(std::string_view token, std::vector<std::uint8_t>& out);
// Code points of a destination string read as UTF-16BE (one byte: that byte).
bool decode_cmap_unicode_string(std::string_view token, std::vector<int>& out);
bool decode_cmap_unicode_string(std::string_view token, TolCodePoints& out);

// What an encoding CMap stream says: code -> {CID} of its cidchar and
// cidrange blocks, its notdefchar and notdefrange entries apart, the CMap its
// usecmap names (empty when none), its codespace ranges and the /WMode it
// sets (-1 when it sets none). Never fails: bad input gives what could be read.
struct EncodingCMapText {
  CidRuns cids;
  CidRuns notdef;
  std::string usecmap;
  TolCodeSpaceList codespace;
  int wmode = -1;
};
EncodingCMapText parse_encoding_cmap(std::span<const std::uint8_t> data);

class TolPdfDocument;

// The code-to-CID CMap of a Type0 font's /Encoding: the predefined CMap it
// names, or the CMap stream it refers to, read once per document (a usecmap
// of a predefined CMap merged in, the stream dictionary's /WMode and
// /CIDSystemInfo taken before the text's). Null for Identity-H, Identity-V,
// any other name, and a stream that maps no code to a CID.
std::shared_ptr<const CidCMap> font_cid_cmap(TolPdfDocument& doc, std::string_view font_dict);
// Writing mode of a font: its CID CMap's, else 1 for an encoding name that
// ends in "-V" (Identity-V and names unknown here).
int font_writing_mode(TolPdfDocument& doc, std::string_view font_dict);

// --- Codespace ranges ---------------------------------------------------------

// Codespace ranges of every codespace block, sorted by byte count (largest
// first), then low, then high.
TolCodeSpaceList parse_cmap_codespace_ranges(std::span<const std::uint8_t> data);
// Sorts ranges by byte count (largest first), then low, then high.
void sort_codespace_ranges(TolCodeSpaceList& ranges);
// Bytes of a hex token; white space inside is skipped, an odd digit count is
// padded with 0.
bool decode_cmap_hex_bytes(std::string_view token, std::vector<std::uint8_t>& out);

// --- Page fonts -----------------------------------------------------------------

// The per-page font maps, keyed by font resource name. Each getter computes a
// font's value once per document and keeps it in the document's font caches
// (font_caches.h), taking their lock one font at a time. An index that is not
// a page gives empty maps.
PageFontUnicodeMap get_page_font_unicode_map(TolPdfDocument& doc, int page_index);
PageFontWidthMap get_page_font_width_map(TolPdfDocument& doc, int page_index);
PageFontCodeBytesMap get_page_font_code_bytes_map(TolPdfDocument& doc, int page_index);
PageFontCodeSpaceMap get_page_font_codespace_map(TolPdfDocument& doc, int page_index);
PageFontMatrixMap get_page_font_matrix_map(TolPdfDocument& doc, int page_index);
PageFontVerticalMetricsMap get_page_font_vertical_metrics_map(TolPdfDocument& doc, int page_index);
PageFontW2Map get_page_font_w2_map(TolPdfDocument& doc, int page_index);
PageFontNameToId get_page_font_name_to_id(TolPdfDocument& doc, int page_index);

// The fonts a resources dictionary names (see resources_font_entries), read
// from its /Font dictionary without reading any font.
struct TolFontIndex {
  // Key -> font number, sorted by key, each key once.
  using Entries = std::vector<std::pair<std::string, int>>;
  Entries entries;
  // ExtGState name -> the font it sets (as resources_extgstate_fonts gives).
  PageExtGStateFontMap gs_fonts;
  // The number of key, or -1.
  int find(std::string_view key) const;
};
TolFontIndex resources_font_index(TolPdfDocument& doc, std::string_view resources);
// The index of a page's resources, read once for the resources that pages
// last asked for share; empty for an index that is not a page.
std::shared_ptr<const TolFontIndex> page_font_index(TolPdfDocument& doc, int page_index);

// A font of the page font maps by its number; its object is read on first
// need.
class PageFontRef {
 public:
  PageFontRef(TolPdfDocument& doc, int id) : doc_(doc), id_(id) {}
  int id() const { return id_; }
  const TolPdfObject& object();

 private:
  TolPdfDocument& doc_;
  int id_;
  std::optional<TolPdfObject> object_;
};

// One font's value in each page font map: the cached value, else computed
// (without the font caches' lock) and cached. The codespace ranges of a
// font that is not Type0 have no value, nor (null) the /W2 map of a font
// without one; the /W2 map is read with the widths.
TolUnicodeMapPtr page_font_unicode(TolPdfDocument& doc, PageFontRef& font);
TolWidthMapPtr page_font_widths(TolPdfDocument& doc, PageFontRef& font);
std::optional<TolCodeSpaceListPtr> page_font_codespace(TolPdfDocument& doc, PageFontRef& font);
int page_font_code_bytes(TolPdfDocument& doc, PageFontRef& font);
TolFontMatrix page_font_matrix(TolPdfDocument& doc, PageFontRef& font);
TolFontVerticalMetrics page_font_vertical_metrics(TolPdfDocument& doc, PageFontRef& font);
TolW2MapPtr page_font_w2(TolPdfDocument& doc, PageFontRef& font);

// Every page-map value of one font, as the getters give them.
struct TolPageFontValues {
  TolUnicodeMapPtr unicode;
  TolWidthMapPtr widths;
  int code_bytes = 1;
  std::optional<TolCodeSpaceListPtr> codespace;
  TolFontMatrix matrix{1, 0, 0, 1, 0, 0};
  TolFontVerticalMetrics metrics;
  TolW2MapPtr w2;  // null: none
};

// Every page-map value of font id (a number font_dict_entries gives), read
// once per document by the page getters' rules for pages and forms alike; a
// caller that meets a font another thread is reading waits for it. Never
// null.
std::shared_ptr<const TolPageFontValues> page_font_values(TolPdfDocument& doc, int id);

// The fonts of a page's resources, each read when a run first names it
// (Tf, or gs with an ExtGState /Font) and kept for the rest of the run. One
// thread uses it at a time.
class PageFontSource {
 public:
  PageFontSource(TolPdfDocument& doc, int page_index)
      : doc_(doc), index_(page_font_index(doc, page_index)) {}
  // The values of the font under key, or null when the resources name none.
  const TolPageFontValues* find(const std::string& key) const;

 private:
  // Reads a font of the index that no run has taken; false when none is
  // left.
  bool read_another() const;

  TolPdfDocument& doc_;
  std::shared_ptr<const TolFontIndex> index_;
  mutable std::size_t next_unread_ = 0;
  mutable std::unordered_map<std::string, std::shared_ptr<const TolPageFontValues>> found_;
};

// Resources dictionary text of a page: its own, else the nearest ancestor's
// through /Parent. Empty for an index that is not a page.
std::string page_resources_text(TolPdfDocument& doc, int page_index);
// Dictionary text after key: the referenced object's dictionary, else the
// dictionary written inline; empty when there is neither.
std::string dict_after_key(TolPdfDocument& doc, std::string_view text, std::string_view key);
// The /Font dictionary text of a resources dictionary: the referenced
// object's, else the one written inline; empty when there is none.
std::string resources_font_dict(TolPdfDocument& doc, std::string_view resources);
struct TolPdfObject;
// The fonts of a /Font dictionary text by resource name: each of its own
// entries whose value is an indirect reference (its object number) or a font
// dictionary written inline (a number below -1 that the document gives each
// distinct inline dictionary). Takes the font caches' lock.
PageFontNameToId font_dict_entries(TolPdfDocument& doc, std::string_view fonts);
// The font object of a number font_dict_entries gave: the object, or the
// inline dictionary as an object with that number. Takes the font caches'
// lock.
TolPdfObject font_object(TolPdfDocument& doc, int id);
// The number that stands for a font dictionary written inline (dict, its
// text): one per distinct text in the document, from -2 down, which
// font_object reads back. Takes the font caches' lock.
int inline_font_id(TolPdfDocument& doc, std::string_view dict);
// The fonts that the ExtGState entries of a resources dictionary set with
// /Font [font size] (ISO 32000-1, 8.4.5), by ExtGState name. Each font goes
// into the font maps under the key "\0N 0 R" of its number (see
// font_dict_entries), which no resource name can be. Takes the font caches'
// lock.
PageExtGStateFontMap resources_extgstate_fonts(TolPdfDocument& doc, std::string_view resources);
// Whether a font map key is one of those, not a resource name.
bool is_extgstate_font_key(std::string_view key);
// The same for a page's resources; empty for an index that is not a page.
PageExtGStateFontMap page_extgstate_fonts(TolPdfDocument& doc, int page_index);
// Every font of a resources dictionary: its /Font entries, then the fonts its
// ExtGState entries set, under their keys.
PageFontNameToId resources_font_entries(TolPdfDocument& doc, std::string_view resources);

// --- Font dictionaries --------------------------------------------------------

// Font name without a leading "/" and without a subset prefix "ABCDEF+".
std::string strip_subset_prefix(std::string_view name);
// Descriptor dictionary text of a font dictionary, direct or referenced.
bool resolve_font_descriptor(TolPdfDocument& doc, std::string_view dict_text, std::string& out);
// The first descendant CIDFont of a Type0 font dictionary as a number
// font_object reads: /DescendantFonts is an array (written in place or as an
// array object) whose first element is a reference or the dictionary itself,
// or the value is the dictionary or a reference to it. 0 when there is none.
// Every reader of a descendant goes through it.
int type0_descendant_number(TolPdfDocument& doc, std::string_view font_dict);
// The same descendant as an object; an empty object when there is none.
TolPdfObject type0_descendant(TolPdfDocument& doc, std::string_view font_dict);
// The first descendant of a font that is_type0_font_dict takes as Type0;
// false when there is none.
bool resolve_type0_descendant_font(TolPdfDocument& doc, const TolPdfObject& font, TolPdfObject& out);
// The font's descriptor dictionary, else its first descendant's.
bool resolve_font_descriptor_dict(TolPdfDocument& doc, const TolPdfObject& font, std::string& out);
// Type0 by its /Subtype (also when written in an inline descendant), or by an
// /Encoding /Identity-H in a dictionary that is no simple font.
bool is_type0_font_dict(std::string_view dict_text);
// /CIDToGIDMap of a Type0 font's first descendant.
CidToGidMap load_cid_to_gid_map(TolPdfDocument& doc, const TolPdfObject& font);

// --- Code-to-Unicode maps -----------------------------------------------------

// "Registry-Ordering" of a /CIDSystemInfo dictionary text, or empty.
std::string cid_collection_name(std::string_view system_info);

// The code-to-Unicode map of one font, as the page getter caches it.
TolUnicodeMapPtr font_unicode_map(TolPdfDocument& doc, const TolPdfObject& font);

// A simple font's encoding: the base encoding name (of /Encoding, else the
// /BaseEncoding of its dictionary) and the encoding dictionary text.
struct FontEncodingText {
  std::string name;
  std::string dict;
};
FontEncodingText font_simple_encoding(TolPdfDocument& doc, std::string_view font_dict);
// Glyph name of each code of a simple font (empty: none): its named base
// encoding, else built_in (256 names, null entries for none; may be null),
// with its /Differences over it.
SimpleGlyphNames simple_font_glyph_names(const FontEncodingText& encoding, const char* const* built_in);

// The code map of a symbolic font chosen by its lower-case base name
// ("cmmi", "cmsy", "symbol", "dingbats"), or null.
const std::unordered_map<int, int>* symbolic_code_map(std::string_view lower_name);
// Missing, empty, control and U+FFFD entries take the symbolic map's value.
void fill_from_symbolic_map(const std::unordered_map<int, int>& symbolic, TolUnicodeMap& map);
// "oml", "oms", "symbol" or "dingbats": which of the four maps symbolic is.
std::string_view symbolic_map_name(const std::unordered_map<int, int>& symbolic);

// Code (0..255) -> code point of the TeX math italic (OML) and math symbol
// (OMS) encodings, the Symbol font and ZapfDingbats. Built on first use.
const std::unordered_map<int, int>& get_oml_mapping();
const std::unordered_map<int, int>& get_oms_mapping();
const std::unordered_map<int, int>& get_symbol_mapping();
const std::unordered_map<int, int>& get_zapf_dingbats_mapping();

// Raw bytes of the font's /FontFile2, /FontFile3 or /FontFile stream (of the
// descendant for a Type0 font); empty when there is none.
std::vector<std::uint8_t> get_embedded_font_stream(TolPdfDocument& doc, int font_id);
// Fills the codes of unicode that have no value, or U+FFFD first, from the
// font program's charmaps and glyph names; glyph_names are the /Differences
// names by code.
void fill_missing_unicode_from_freetype(TolPdfDocument& doc, const TolPdfObject& font, TolUnicodeMap& unicode,
                                        const std::map<int, std::string>& glyph_names);
// The cached Unicode map of a font, or null.
TolUnicodeMapPtr get_font_unicode_map_by_id(TolPdfDocument& doc, int font_id);
// Applies the symbolic-font codes again to a cached Unicode map and caches
// the result in its place; false when no map is cached.
bool patch_font_unicode_map_lazily(TolPdfDocument& doc, int font_id);

// --- Codespace ranges and bytes per code ---------------------------------------

// Codespace ranges of one font as the page getter caches them; no value for a
// font whose /Subtype is not Type0.
std::optional<TolCodeSpaceListPtr> font_codespace(TolPdfDocument& doc, const TolPdfObject& font);
// Bytes per code of one font: 1 for simple fonts; for Type0 fonts the longest
// of ranges (the font's codespace ranges, or null), at least 2.
int font_code_bytes(const TolPdfObject& font, const TolCodeSpaceList* ranges);

// --- Font matrix ----------------------------------------------------------------

// The font's /FontMatrix, else a Type0 font's first descendant's; m is the
// identity when neither parses. Returns whether a matrix was read.
bool font_matrix_of(TolPdfDocument& doc, const TolPdfObject& font, TolFontMatrix& m);

// Array text written after key, inline or through an indirect reference.
bool font_matrix_text(TolPdfDocument& doc, std::string_view dict_text, std::string_view key, std::string& out);
// Six numbers between the first "[" and the last "]"; out is written only on
// success.
bool parse_font_matrix(std::string_view text, TolFontMatrix& out);

// --- Fonts of a form's own resources -------------------------------------------

// Sets, for every font of resources (a form's resources dictionary text: its
// /Font entries and the fonts its ExtGStates set, resources_font_entries),
// the font's entry in each of the seven maps, replacing an entry of the same
// name that the maps inherited: the font's page_font_values, whichever
// resources named it first. A font that is not Type0 gets an empty
// codespace list and one without /W2 a null /W2 map, so that they replace
// inherited entries too.
void load_resource_fonts(TolPdfDocument& doc, std::string_view resources, PageFontUnicodeMap& unicode,
                         PageFontWidthMap& widths, PageFontCodeBytesMap& code_bytes,
                         PageFontCodeSpaceMap& codespace, PageFontMatrixMap& matrices,
                         PageFontVerticalMetricsMap& metrics, PageFontW2Map& w2);

}  // namespace TolExtract
