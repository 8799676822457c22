// Small readers of font dictionaries shared by the per-font builders: the
// descendant of a Type0 font, the font descriptor, the Type0 test, the subset
// prefix and the number-sign escapes of a font name.
#include <algorithm>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "fonts/fonts.h"

namespace TolExtract {

bool is_type0_font_dict(std::string_view dict_text) {
  const std::string subtype = name_after_key(dict_text, "/Subtype");
  if (subtype == "Type0") return true;
  for (std::string_view sign : {"/Subtype /Type0", "/Subtype/Type0"})
    if (dict_text.find(sign) != std::string_view::npos) return true;
  // A simple font reads one byte per code whatever its /Encoding names.
  if (subtype == "Type1" || subtype == "TrueType" || subtype == "MMType1" || is_type3_font_subtype(subtype))
    return false;
  for (std::string_view sign : {"/Encoding /Identity-H", "/Encoding/Identity-H"})
    if (dict_text.find(sign) != std::string_view::npos) return true;
  return false;
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The number of the font dictionary whose value begins at pos: a reference's
// object number, or the number of a dictionary written there; 0 otherwise.
int dictionary_value_number(TolPdfDocument& doc, std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  int number = 0;
  int generation = 0;
  if (tv_parse_obj_ref(text.substr(pos), number, generation)) return std::max(number, 0);
  std::string dict;
  if (text.substr(pos, 2) == "<<" && extract_dict_at(text, pos, dict)) return inline_font_id(doc, dict);
  return 0;
}

}  // namespace

int type0_descendant_number(TolPdfDocument& doc, std::string_view font_dict) {
  constexpr std::string_view kKey = "/DescendantFonts";
  const std::size_t at = find_key(font_dict, kKey);
  if (at == npos) return 0;
  const std::size_t pos = skip_space_and_comments(font_dict, at + kKey.size());
  if (pos >= font_dict.size()) return 0;
  if (font_dict[pos] == '[') return dictionary_value_number(doc, font_dict, skip_space_and_comments(font_dict, pos + 1));
  int number = 0;
  int generation = 0;
  if (!tv_parse_obj_ref(font_dict.substr(pos), number, generation)) return dictionary_value_number(doc, font_dict, pos);
  if (number < 1) return 0;
  // A reference to the array, or to the descendant itself.
  const TolPdfObject value = doc.read_obj(number);
  const std::size_t open = skip_space_and_comments(value.body, 0);
  if (open >= value.body.size() || value.body[open] != '[') return number;
  return dictionary_value_number(doc, value.body, skip_space_and_comments(value.body, open + 1));
}

TolPdfObject type0_descendant(TolPdfDocument& doc, std::string_view font_dict) {
  const int number = type0_descendant_number(doc, font_dict);
  return number != 0 ? font_object(doc, number) : TolPdfObject{};
}

bool resolve_type0_descendant_font(TolPdfDocument& doc, const TolPdfObject& font, TolPdfObject& out) {
  out = TolPdfObject{};
  if (!is_type0_font_dict(font.dict)) return false;
  out = type0_descendant(doc, font.dict);
  return !(out.id < 1 && out.dict.empty() && out.body.empty());
}

bool resolve_font_descriptor(TolPdfDocument& doc, std::string_view dict_text, std::string& out) {
  out.clear();
  const int id = TolPdfDocument::parse_ref_id_after_key(dict_text, "/FontDescriptor");
  if (id > 0) out = doc.read_obj(id).dict;
  if (out.empty()) inline_dict_after_key(dict_text, "/FontDescriptor", out);
  return !out.empty();
}

bool resolve_font_descriptor_dict(TolPdfDocument& doc, const TolPdfObject& font, std::string& out) {
  out.clear();
  if (resolve_font_descriptor(doc, font.dict, out)) return true;
  TolPdfObject descendant;
  if (!resolve_type0_descendant_font(doc, font, descendant)) return false;
  return resolve_font_descriptor(doc, descendant.dict, out);
}

std::string strip_subset_prefix(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  const std::size_t plus = name.find('+');
  if (plus >= 1 && plus <= 7) name.remove_prefix(plus + 1);
  return std::string(name);
}

}  // namespace TolExtract
