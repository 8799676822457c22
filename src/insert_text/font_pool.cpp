#include "insert_text/font_pool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>

#include <hb-ft.h>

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
  file_bytes = std::move(other.file_bytes);
  face = std::exchange(other.face, nullptr);
  hb_font = std::exchange(other.hb_font, nullptr);
  resource_name = std::move(other.resource_name);
  type0_object_id = other.type0_object_id;
  used = other.used;
  name_key = std::move(other.name_key);
  bold = other.bold;
  italic = other.italic;
  used_code_points = std::move(other.used_code_points);
  glyph_text = std::move(other.glyph_text);
  coverage = std::move(other.coverage);
  embedded_bytes = std::move(other.embedded_bytes);
  embedded_face = std::exchange(other.embedded_face, nullptr);
  embedded_hb_font = std::exchange(other.embedded_hb_font, nullptr);
  return *this;
}

void FontSlot::Release() {
  if (embedded_hb_font != nullptr) hb_font_destroy(std::exchange(embedded_hb_font, nullptr));
  if (embedded_face != nullptr) FT_Done_Face(std::exchange(embedded_face, nullptr));
  if (hb_font != nullptr) hb_font_destroy(std::exchange(hb_font, nullptr));
  if (face != nullptr) FT_Done_Face(std::exchange(face, nullptr));
}

void FontSlot::ResetPerCall() {
  used_code_points.clear();
  glyph_text.clear();
  embedded_bytes.clear();
  if (embedded_hb_font != nullptr) hb_font_destroy(std::exchange(embedded_hb_font, nullptr));
  if (embedded_face != nullptr) FT_Done_Face(std::exchange(embedded_face, nullptr));
  used = false;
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

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0, std::ios::beg);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

std::shared_ptr<const CoverageTable> charmap_coverage(FT_Face face) {
  auto table = std::make_shared<CoverageTable>(kCoverageSize, 0);
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);  // on failure the active charmap is walked
  FT_UInt glyph = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
    if (c < kCoverageSize) (*table)[c] = 1;
  return table;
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
  std::array<FontStyle, 4> order;
  order[0] = FontStyle{bold, italic};
  std::size_t n = 1;
  for (const FontStyle s : kFixedStyleOrder)
    if (s.bold != bold || s.italic != italic) order[n++] = s;
  return order;
}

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
    const CoverageTable& table = *tables[k];
    return std::all_of(code_points.begin(), code_points.end(),
                       [&](std::uint32_t c) { return c < kCoverageSize && table[c] != 0; });
  });
}

// --- Loading -----------------------------------------------------------------------------

void ScanFontDirectory(const std::string& folder, FT_Library library) {
  if (library == nullptr || !is_folder(folder)) return;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string extension = lower_ascii(it->path().extension().string());
    if (extension == ".ttf" || extension == ".otf") files.push_back(it->path());
  }
  // The order in which the system lists a folder is arbitrary; sorting keeps
  // the pool, and so every choice of font, the same on every machine.
  std::sort(files.begin(), files.end());

  FontPool& pool = GetFontPool();
  for (const fs::path& path : files) {
    FontSlot slot;
    slot.file_bytes = read_whole_file(path);
    if (slot.file_bytes.empty()) continue;
    if (FT_New_Memory_Face(library, slot.file_bytes.data(), static_cast<FT_Long>(slot.file_bytes.size()), 0,
                           &slot.face) != 0) {
      slot.face = nullptr;
      continue;
    }
    const std::string family = slot.face->family_name != nullptr ? slot.face->family_name : "";
    const std::string family_lower = lower_ascii(family);
    const std::string file_lower = lower_ascii(path.filename().string());
    slot.bold = (slot.face->style_flags & FT_STYLE_FLAG_BOLD) != 0 || contains(file_lower, "bold") ||
                contains(family_lower, "bold");
    slot.italic = (slot.face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 || contains(file_lower, "italic") ||
                  contains(file_lower, "oblique") || contains(family_lower, "italic");
    slot.name_key = NormalizeFontName(family);
    slot.coverage = charmap_coverage(slot.face);
    const FT_UInt upem = slot.face->units_per_EM;
    FT_Set_Pixel_Sizes(slot.face, upem, upem);
    slot.hb_font = hb_ft_font_create(slot.face, nullptr);
    hb_ft_font_set_funcs(slot.hb_font);
    slot.used = false;
    slot.type0_object_id = -1;
    pool.pools[slot.bold][slot.italic].push_back(std::move(slot));
  }
}

std::string MissingFontsMessage(const std::string& fonts_dir) {
  return "No fonts found in user dir '" + fonts_dir + "' and no built-in fonts available.";
}

bool LoadFontPool(const std::string& fonts_dir) {
  FontPool& pool = GetFontPool();
  if (pool.loaded_fonts_dir && *pool.loaded_fonts_dir == fonts_dir) {
    for (const FontStyle s : kFixedStyleOrder)
      for (FontSlot& slot : pool.pools[s.bold][s.italic]) slot.ResetPerCall();
    return true;
  }
  if (pool.ft_library == nullptr && FT_Init_FreeType(&pool.ft_library) != 0) {
    pool.ft_library = nullptr;
    return false;
  }
  for (const FontStyle s : kFixedStyleOrder) {
    pool.pools[s.bold][s.italic].clear();
    pool.coverage_tables[s.bold][s.italic].clear();
  }
  pool.loaded_fonts_dir.reset();

  if (!fonts_dir.empty()) ScanFontDirectory(fonts_dir, pool.ft_library);
  if (pool_empty(pool)) {
    const fs::path root = source_tree_root();
    const fs::path builtin[] = {root / "fonts", root / "tolvane" / "fonts", fs::path("fonts"),
                                fs::path("tolvane") / "fonts"};
    for (const fs::path& folder : builtin) {
      if (!is_folder(folder)) continue;
      ScanFontDirectory(folder.string(), pool.ft_library);
      if (!pool_empty(pool)) break;
    }
  }
  if (pool_empty(pool)) {
    std::cerr << MissingFontsMessage(fonts_dir) << std::endl;
    return false;
  }
  for (const FontStyle s : kFixedStyleOrder) {
    auto& tables = pool.coverage_tables[s.bold][s.italic];
    for (const FontSlot& slot : pool.pools[s.bold][s.italic]) tables.push_back(slot.coverage);
  }
  pool.loaded_fonts_dir = fonts_dir;
  return true;
}

}  // namespace Tolvane
