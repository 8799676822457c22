// Small readers of font dictionaries shared by the per-font builders: the
// descendant of a Type0 font, the font descriptor, the Type0 test, the subset
// prefix and the number-sign escapes of a font name.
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

bool resolve_type0_descendant_font(TolPdfDocument& doc, const TolPdfObject& font, TolPdfObject& out) {
  out = TolPdfObject{};
  if (!is_type0_font_dict(font.dict)) return false;
  std::vector<int> descendants = doc.parse_ref_array_after_key(font.dict, "/DescendantFonts");
  if (descendants.empty()) {
    const int single = TolPdfDocument::parse_ref_id_after_key(font.dict, "/DescendantFonts");
    if (single > 0) descendants.push_back(single);
  }
  if (descendants.empty() || descendants.front() < 1) return false;
  out = doc.read_obj(descendants.front());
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
