// Files on disk that stand in for a standard 14 font that is not embedded: the
// URW CFF files made by the set-up script, first in the module's own resource
// folder, then under the working folder and its parents, then Windows
// TrueType files.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "document/pdf_document.h"
#include "fonts/font_programs.h"
#include "document/pdf_chars.h"
#include "fonts/fonts.h"

namespace TolExtract {

namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words)
    if (contains(text, word)) return true;
  return false;
}

// Regular, Italic, Bold or BoldItalic of one URW family.
std::string urw_style_file(std::string_view family, bool bold, bool italic) {
  const char* style = bold ? (italic ? "BoldItalic" : "Bold") : (italic ? "Italic" : "Regular");
  return std::string(family) + "-" + style + ".cff";
}

std::string urw_file(std::string_view lower, bool bold, bool italic) {
  if (contains_any(lower, {"symbol", "standardsymbols"})) return "StandardSymbolsPS.cff";
  if (contains_any(lower, {"zapfdingbats", "dingbats"})) return "Dingbats.cff";
  if (contains_any(lower, {"courier", "nimbusmono"})) return urw_style_file("NimbusMonoPS", bold, italic);
  if (contains_any(lower, {"times", "nimbusroman"})) return urw_style_file("NimbusRoman", bold, italic);
  if (contains_any(lower, {"helvetica", "arial", "nimbussans"})) return urw_style_file("NimbusSans", bold, italic);
  return {};
}

// One family of the Windows rules: the name written with a style suffix, or
// the family word with the style read from the name.
const char* windows_family_file(std::string_view lower, bool bold, bool italic, std::string_view family,
                                std::initializer_list<std::string_view> bold_italic_names,
                                std::initializer_list<std::string_view> bold_names,
                                std::initializer_list<std::string_view> italic_names, const char* const files[4]) {
  const bool has_family = contains(lower, family);
  if (contains_any(lower, bold_italic_names) || (has_family && bold && italic)) return files[0];
  if (contains_any(lower, bold_names) || (has_family && bold)) return files[1];
  if (contains_any(lower, italic_names) || (has_family && italic)) return files[2];
  if (has_family) return files[3];
  return nullptr;
}

const char* windows_file(std::string_view lower, bool bold, bool italic) {
  static const char* const arial[4] = {"arialbi.ttf", "arialbd.ttf", "ariali.ttf", "arial.ttf"};
  static const char* const times[4] = {"timesbi.ttf", "timesbd.ttf", "timesi.ttf", "times.ttf"};
  static const char* const courier[4] = {"courbi.ttf", "courbd.ttf", "couri.ttf", "cour.ttf"};
  if (const char* f = windows_family_file(lower, bold, italic, "helvetica",
                                          {"helvetica-boldoblique", "helvetica-bolditalic"}, {"helvetica-bold"},
                                          {"helvetica-oblique", "helvetica-italic"}, arial))
    return f;
  if (const char* f = windows_family_file(lower, bold, italic, "times", {"times-bolditalic"}, {"times-bold"},
                                          {"times-italic", "times-oblique"}, times))
    return f;
  if (const char* f = windows_family_file(lower, bold, italic, "courier",
                                          {"courier-boldoblique", "courier-bolditalic"}, {"courier-bold"},
                                          {"courier-oblique", "courier-italic"}, courier))
    return f;
  if (contains(lower, "symbol")) return "symbol.ttf";
  return nullptr;
}

// "<folder of the file this code was loaded from>/tolvane_core_resources/
// fonts/urw/": beside the Python module, where the build folder links the
// set-up script's files and `pip install .` copies them. Empty when the file
// cannot be found.
std::string folder_beside_this_module() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&folder_beside_this_module), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(info.dli_fname, error);
  if (error || file.empty()) return {};
  return (file.parent_path() / "tolvane_core_resources" / "fonts" / "urw").string() + "/";
}

// Found while the module is loaded, before the working folder can change.
std::string& module_font_folder() {
  static std::string folder = folder_beside_this_module();
  return folder;
}
[[maybe_unused]] const bool module_font_folder_found = !module_font_folder().empty();

// WINDIR only picks the folder; the file names are fixed.
std::string windows_fonts_folder() {
  const char* windir = std::getenv("WINDIR");
  if (windir == nullptr) return "C:\\Windows\\Fonts\\";
  return std::string(windir) + "\\Fonts\\";
}

}  // namespace

const std::string& standard_font_folder() { return module_font_folder(); }

void set_standard_font_folder(std::string folder) { module_font_folder() = std::move(folder); }

void urw_font_search_dirs(std::vector<std::string>& out, std::string_view file_name) {
  std::string prefix;
  for (int level = 0; level <= 5; ++level) {
    out.push_back(prefix + "resources/fonts/urw/" + std::string(file_name));
    prefix += "../";
  }
}

void append_windows_font_path(std::vector<std::string>& out, std::string_view folder, std::string_view file_name) {
  out.push_back(std::string(folder) + std::string(file_name));
}

std::vector<std::string> resolve_standard_font_files(std::string_view font_name) {
  const std::string lower = to_lower_ascii(strip_subset_prefix(font_name));
  const bool bold = contains_any(lower, {"bold", "black", "heavy", "demi", "semibold", "-bd", "bdmt"});
  const bool italic = contains_any(lower, {"italic", "oblique"});

  std::vector<std::string> out;
  if (const std::string urw = urw_file(lower, bold, italic); !urw.empty()) {
    if (!standard_font_folder().empty()) out.push_back(standard_font_folder() + urw);
    urw_font_search_dirs(out, urw);
  }
  const std::string folder = windows_fonts_folder();
  if (const char* file = windows_file(lower, bold, italic)) append_windows_font_path(out, folder, file);
  append_windows_font_path(out, folder, "arial.ttf");
  append_windows_font_path(out, folder, "times.ttf");
  return out;
}

}  // namespace TolExtract
