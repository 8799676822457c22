// libFuzzer entry: the bytes as a page's content stream, rewritten by the
// redaction rewriter with a zone over part of the page, against resources
// that hold fonts of each kind and a form. Content it refuses raises
// std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "fonts/fonts.h"
#include "fuzz_pdf.h"
#include "interpreter/interpreter.h"
#include "redact/redact.h"

namespace {

TolExtract::TolFormXObject page_scope() {
  TolExtract::TolPdfDocument& doc = tolvane_fuzz::resource_document();
  TolExtract::TolFormXObject scope;
  auto fonts = std::make_shared<TolExtract::TolFormFonts>();
  fonts->width_maps = get_page_font_width_map(doc, 0);
  fonts->code_bytes = get_page_font_code_bytes_map(doc, 0);
  fonts->codespace_maps = get_page_font_codespace_map(doc, 0);
  fonts->vertical_metrics = get_page_font_vertical_metrics_map(doc, 0);
  fonts->w2_maps = get_page_font_w2_map(doc, 0);
  scope.fonts = std::move(fonts);
  scope.gs_fonts = TolExtract::page_extgstate_fonts(doc, 0);
  scope.nested_forms = get_page_form_xobject_map(doc, 0);
  return scope;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TolExtract::TolFormXObject scope = page_scope();
  tolvane::RedactionContext context;
  context.zones = {{0, 0, 300, 400}};
  context.form_box = [](int) { return std::optional<TolExtract::Rect>(TolExtract::Rect{0, 0, 100, 100}); };
  context.copy_budget = TolExtract::limits::kRedactionCopyBytes;
  tolvane::ZoneSet zones;
  zones.zones = context.zones;
  try {
    tolvane::RedactStream({data, size}, 0, 0, TolExtract::kIdentityMatrix, scope, zones, context, 0);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
