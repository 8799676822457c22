#include "insert_text/font_pool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <tuple>
#include <utility>

#include <hb-ft.h>
#include FT_TRUETYPE_TABLES_H

#include "unicode/ucdn.h"

namespace Tolvane {

namespace fs = std::filesystem;

std::mutex InsertTextMutex;
std::mutex ShapingMutex;

// Left to the operating system at exit: HarfBuzz releases the FreeType library
// behind its fonts in an exit handler of its own, which may run first, and
// destroying the slots after it would close faces of a library already gone.
FontPool& GetFontPool() {
  static FontPool* const pool = new FontPool;
  return *pool;
}

// --- FontSlot ---------------------------------------------------------------------

FontSlot::~FontSlot() { Release(); }

FontSlot::FontSlot(FontSlot&& other) noexcept { *this = std::move(other); }

FontSlot& FontSlot::operator=(FontSlot&& other) noexcept {
  if (this == &other) return *this;
  Release();
  path = std::move(other.path);
  file_bytes = std::move(other.file_bytes);
  face = std::exchange(other.face, nullptr);
  hb_font = std::exchange(other.hb_font, nullptr);
  resource_name = std::move(other.resource_name);
  type0_object_id = other.type0_object_id;
  used = other.used;
  name_key = std::move(other.name_key);
  bold = other.bold;
  italic = other.italic;
  weight = other.weight;
  width = other.width;
  codes = std::move(other.codes);
  ink = std::move(other.ink);
  coverage = std::move(other.coverage);
  embedded = std::move(other.embedded);
  whole_program = std::move(other.whole_program);
  subset_source_ = std::exchange(other.subset_source_, nullptr);
  return *this;
}

void FontSlot::Release() {
  if (subset_source_ != nullptr) hb_face_destroy(std::exchange(subset_source_, nullptr));
  if (hb_font != nullptr) hb_font_destroy(std::exchange(hb_font, nullptr));
  if (face != nullptr) FT_Done_Face(std::exchange(face, nullptr));
}

void FontSlot::ResetPerCall() {
  codes.Reset(false, 0);
  embedded.reset();
  used = false;
}

hb_face_t* FontSlot::SubsetSource() {
  if (subset_source_ == nullptr && !file_bytes.empty()) {
    // The bytes live as long as the slot, and the face is released first.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(file_bytes.data()),
                                     static_cast<unsigned>(file_bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    subset_source_ = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
  }
  return subset_source_;
}

bool FontSlot::Load(FT_Library library) {
  if (hb_font != nullptr) return true;
  // A collection is read as its first face alone: that face is the font
  // the scan filed, and what is embedded.
  if (library == nullptr || !ReadFontFile(path, file_bytes) || !TakeFirstFaceOfCollection(file_bytes)) {
    file_bytes = {};
    return false;
  }
  if (FT_New_Memory_Face(library, file_bytes.data(), static_cast<FT_Long>(file_bytes.size()), 0, &face) != 0) {
    face = nullptr;
    file_bytes = {};
    return false;
  }
  // Sized to its units per em, HarfBuzz reports positions in 1/64 font units.
  const FT_UInt upem = face->units_per_EM;
  FT_Set_Pixel_Sizes(face, upem, upem);
  hb_font = hb_ft_font_create(face, nullptr);
  hb_ft_font_set_funcs(hb_font);
  return true;
}

std::pair<float, float> FontSlot::InkExtents(std::uint32_t glyph) {
  const auto known = ink.find(glyph);
  if (known != ink.end()) return known->second;
  hb_glyph_extents_t extents{};
  std::pair<float, float> out{0.0f, 0.0f};
  if (hb_font != nullptr && hb_font_get_glyph_extents(hb_font, glyph, &extents)) {
    unsigned upem = hb_face_get_upem(hb_font_get_face(hb_font));
    if (upem == 0) upem = 1000;
    const float scale = 1.0f / (static_cast<float>(upem) * 64.0f);
    out = {static_cast<float>(extents.y_bearing) * scale,
           static_cast<float>(extents.y_bearing + extents.height) * scale};
  }
  ink.emplace(glyph, out);
  return out;
}

// --- Coverage ----------------------------------------------------------------------------

void Coverage::Add(std::uint32_t c) {
  if (c >= kCoverageSize) return;
  const std::uint32_t block = c >> 8;
  if (block >= index_.size()) index_.resize(block + 1, 0);
  if (index_[block] == 0) {
    bits_.push_back({});
    index_[block] = static_cast<std::uint16_t>(bits_.size());
  }
  bits_[index_[block] - 1u][(c >> 6) & 3u] |= std::uint64_t{1} << (c & 63u);
}

bool DrawnCodePoints::Next(std::uint32_t c) {
  if (c >= kCoverageSize || ucdn_get_combining_class(c) == 0) {
    composed_ = c;
    return coverage_.Has(c);
  }
  std::uint32_t composed = 0;
  if (composed_ < kCoverageSize && ucdn_compose(&composed, composed_, c) != 0 && coverage_.Has(composed)) {
    composed_ = composed;
    return true;
  }
  return coverage_.Has(c);
}

// --- Names and styles -------------------------------------------------------------------

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && lower_ascii(text.substr(text.size() - suffix.size())) == lower_ascii(suffix);
}

// Keys of one style's slots that match key: exactly first, so a family is
// never displaced by a longer one that merely contains its name.
template <class Accept>
FontSlot* find_by_key(std::vector<FontSlot>& slots, std::string_view key, Accept accept) {
  if (key.empty()) return nullptr;
  for (std::size_t k = 0; k < slots.size(); ++k)
    if (accept(k) && slots[k].name_key == key) return &slots[k];
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const std::string& name = slots[k].name_key;
    if (accept(k) && (contains(name, key) || (name.size() >= 4 && contains(key, name)))) return &slots[k];
  }
  return nullptr;
}

// Weight and width classes from the OS/2 table; a face without one is
// regular or bold as its style says, at normal width.
std::pair<int, int> weight_and_width(FT_Face face, bool bold) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 == nullptr || os2->version == 0xFFFF) return {StyleWeight(bold), 5};
  int weight = os2->usWeightClass;
  if (weight >= 1 && weight <= 9) weight *= 100;  // some old fonts give the class in hundreds
  if (weight < 1 || weight > 1000) weight = StyleWeight(bold);
  int width = os2->usWidthClass;
  if (width < 1 || width > 9) width = 5;
  return {weight, width};
}

// Ranks a style's slots: normal width first, then the weight the style
// names, the heavier of two as close (as CSS font matching does for 400
// and 700), then the order they came in (file names).
void rank_style(std::vector<FontSlot>& slots, bool bold) {
  const int target = StyleWeight(bold);
  const auto rank = [target](const FontSlot& s) {
    return std::make_tuple(std::abs(s.width - 5), std::abs(s.weight - target), s.weight < target);
  };
  std::stable_sort(slots.begin(), slots.end(), [&](const FontSlot& a, const FontSlot& b) { return rank(a) < rank(b); });
}

std::shared_ptr<const Coverage> charmap_coverage(FT_Face face) {
  auto coverage = std::make_shared<Coverage>();
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);  // on failure the active charmap is walked
  FT_UInt glyph = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
    if (c < kCoverageSize) coverage->Add(static_cast<std::uint32_t>(c));
  return coverage;
}

// The folder that holds the insertion sources' folder: fixed when the module
// is built.
fs::path source_tree_root() { return fs::path(__FILE__).parent_path().parent_path(); }

bool pool_empty(const FontPool& pool) {
  for (const FontStyle s : kFixedStyleOrder)
    if (!pool.pools[s.bold][s.italic].empty()) return false;
  return true;
}

bool is_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

}  // namespace

std::array<FontStyle, 4> StyleOrderFrom(bool bold, bool italic) {
  // A face of a style that lacks only what can be synthesised (a stroke for
  // bold, a skew for italic) comes before one that has what was not asked
  // for; an upright bold face with a skew reads better than an italic one
  // with a stroke.
  if (bold && italic) return {FontStyle{true, true}, FontStyle{true, false}, FontStyle{false, true}, FontStyle{false, false}};
  std::array<FontStyle, 4> order;
  order[0] = FontStyle{bold, italic};
  std::size_t n = 1;
  for (const FontStyle s : kFixedStyleOrder)
    if (s.bold != bold || s.italic != italic) order[n++] = s;
  return order;
}

int StyleWeight(bool bold) { return bold ? 700 : 400; }

std::string NormalizeFontName(std::string_view name) {
  if (name.size() >= 8) {
    const std::size_t plus = name.find('+');
    if (plus <= 7) name.remove_prefix(plus + 1);
  }
  static constexpr std::string_view kSuffixes[] = {"-BoldOblique", "-BoldItalic", "-Bold",    "-Oblique",
                                                   "-Italic",      "-BoldMT",     "-ItalicMT", "-RomanMT",
                                                   "MT",           "PS",          "-Roman"};
  for (const std::string_view suffix : kSuffixes) {
    if (ends_with_ignoring_case(name, suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  std::string key;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) key.push_back(static_cast<char>(std::tolower(u)));
  }
  return key;
}

FontSlot* FindFontByName(bool bold, bool italic, std::string_view key) {
  return find_by_key(GetFontPool().pools[bold][italic], key, [](std::size_t) { return true; });
}

FontSlot* FindFontByNameWithCoverage(const std::vector<std::uint32_t>& code_points, bool bold, bool italic,
                                     std::string_view key) {
  FontPool& pool = GetFontPool();
  const auto& tables = pool.coverage_tables[bold][italic];
  return find_by_key(pool.pools[bold][italic], key, [&](std::size_t k) {
    if (k >= tables.size() || !tables[k]) return code_points.empty();
    DrawnCodePoints drawn(*tables[k]);
    return std::all_of(code_points.begin(), code_points.end(), [&](std::uint32_t c) { return drawn.Next(c); });
  });
}

// --- Loading -----------------------------------------------------------------------------

void ScanFontFiles(const fs::path& folder, const std::vector<FontFileStamp>& files, FT_Library library) {
  if (library == nullptr) return;
  FontPool& pool = GetFontPool();
  std::vector<std::uint8_t> bytes;
  for (const FontFileStamp& file : files) {
    // Read for the scan only: the bytes and the face are loaded again when
    // the slot is chosen.
    FontSlot slot;
    slot.path = folder / file.name;
    if (!ReadFontFile(slot.path, bytes) || !TakeFirstFaceOfCollection(bytes)) continue;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0) continue;
    const std::string family = face->family_name != nullptr ? face->family_name : "";
    const std::string family_lower = lower_ascii(family);
    const std::string file_lower = lower_ascii(file.name);
    slot.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 || contains(file_lower, "bold") ||
                contains(family_lower, "bold");
    slot.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 || contains(file_lower, "italic") ||
                  contains(file_lower, "oblique") || contains(family_lower, "italic");
    slot.name_key = NormalizeFontName(family);
    std::tie(slot.weight, slot.width) = weight_and_width(face, slot.bold);
    slot.coverage = charmap_coverage(face);
    FT_Done_Face(face);
    pool.pools[slot.bold][slot.italic].push_back(std::move(slot));
  }
  for (const FontStyle s : kFixedStyleOrder) rank_style(pool.pools[s.bold][s.italic], s.bold);
}

void ScanFontDirectory(const std::string& folder, FT_Library library) {
  if (!is_folder(folder)) return;
  ScanFontFiles(folder, ListFontFiles(folder), library);
}

std::string MissingFontsMessage(const std::string& fonts_dir) {
  return "No fonts found in user dir '" + fonts_dir + "' and no built-in fonts available.";
}

bool LoadFontPool(const std::string& fonts_dir) {
  FontPool& pool = GetFontPool();
  if (pool.ft_library == nullptr && FT_Init_FreeType(&pool.ft_library) != 0) {
    pool.ft_library = nullptr;
    return false;
  }
  std::vector<fs::path> folders;
  if (!fonts_dir.empty()) {
    folders.emplace_back(fonts_dir);
  } else {
    // Only a call that names no folder falls back to the built-in ones.
    const fs::path root = source_tree_root();
    folders = {root / "fonts", root / "tolvane" / "fonts", fs::path("fonts"), fs::path("tolvane") / "fonts"};
  }
  for (const fs::path& folder : folders) {
    // The name would be cut at a NUL byte by the system: another folder.
    if (folder.native().find('\0') != std::string::npos) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec || !is_folder(real)) continue;
    std::vector<FontFileStamp> listing = ListFontFiles(real);
    if (listing.empty()) continue;
    if (pool.loaded_folder && *pool.loaded_folder == real && pool.loaded_listing == listing) {
      for (const FontStyle s : kFixedStyleOrder)
        for (FontSlot& slot : pool.pools[s.bold][s.italic]) slot.ResetPerCall();
      return true;
    }
    for (const FontStyle s : kFixedStyleOrder) {
      pool.pools[s.bold][s.italic].clear();
      pool.coverage_tables[s.bold][s.italic].clear();
    }
    pool.loaded_folder.reset();
    pool.loaded_listing.clear();
    ScanFontFiles(real, listing, pool.ft_library);
    if (pool_empty(pool)) continue;
    for (const FontStyle s : kFixedStyleOrder) {
      auto& tables = pool.coverage_tables[s.bold][s.italic];
      for (const FontSlot& slot : pool.pools[s.bold][s.italic]) tables.push_back(slot.coverage);
    }
    pool.loaded_folder = real;
    pool.loaded_listing = std::move(listing);
    return true;
  }
  std::cerr << MissingFontsMessage(fonts_dir) << std::endl;
  return false;
}

}  // namespace Tolvane
