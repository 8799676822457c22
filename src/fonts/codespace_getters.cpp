// Codespace ranges of the Type0 fonts of a page, and the bytes per code of
// every font of a page.
#include <algorithm>
#include <mutex>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/fonts.h"
#include "fonts/page_font_getter.h"
#include "fonts/font_caches.h"

namespace TolExtract {

namespace {

// Codespace ranges of the CMap stream that key refers to; empty when there is
// none.
TolCodeSpaceList codespace_of_stream_after_key(TolPdfDocument& doc, std::string_view dict, std::string_view key) {
  const int id = TolPdfDocument::parse_ref_id_after_key(dict, key);
  if (id < 1) return {};
  const TolPdfObject obj = doc.read_obj(id);
  if (!obj.has_stream || obj.stream.empty()) return {};
  const std::vector<std::uint8_t> bytes = decode_stream_or_raw(obj.stream, obj.dict, &doc);
  if (bytes.empty()) return {};
  return parse_cmap_codespace_ranges(bytes);
}

}  // namespace

std::optional<TolCodeSpaceListPtr> font_codespace(TolPdfDocument& doc, const TolPdfObject& font) {
  if (name_after_key(font.dict, "/Subtype") != "Type0") return std::nullopt;
  // A CID CMap's own ranges (or those of the CMap it uses), shared by every
  // font that names it.
  if (const std::shared_ptr<const CidCMap> cmap = font_cid_cmap(doc, font.dict); cmap && !cmap->codespace->empty())
    return cmap->codespace;
  TolCodeSpaceList list = codespace_of_stream_after_key(doc, font.dict, "/Encoding");
  if (list.empty()) {
    const std::string encoding = name_after_key(font.dict, "/Encoding");
    if (encoding == "Identity-H" || encoding == "Identity-V") list.push_back({2, 0x0000, 0xFFFF});
  }
  if (list.empty()) list = codespace_of_stream_after_key(doc, font.dict, "/ToUnicode");
  return std::make_shared<const TolCodeSpaceList>(std::move(list));
}

int font_code_bytes(const TolPdfObject& font, const TolCodeSpaceList* ranges) {
  if (!is_type0_font_dict(font.dict)) return 1;
  int bytes = 2;
  if (ranges != nullptr)
    for (const TolCodeSpaceRange& range : *ranges) bytes = std::max(bytes, range.byte_count);
  return bytes;
}

std::optional<TolCodeSpaceListPtr> page_font_codespace(TolPdfDocument& doc, PageFontRef& font) {
  FontCaches& caches = font_caches(doc);
  {
    std::lock_guard lock(caches.lock);
    if (const auto it = caches.font_codespace_cache.find(font.id()); it != caches.font_codespace_cache.end())
      return it->second;
    if (caches.fonts_without_codespace.contains(font.id())) return std::nullopt;
  }
  std::optional<TolCodeSpaceListPtr> ranges = font_codespace(doc, font.object());
  std::lock_guard lock(caches.lock);
  if (!ranges) {
    caches.fonts_without_codespace.insert(font.id());
    return ranges;
  }
  // Another thread's ranges, when it stored them first.
  return caches.font_codespace_cache.emplace(font.id(), *ranges).first->second;
}

int page_font_code_bytes(TolPdfDocument& doc, PageFontRef& font) {
  FontCaches& caches = font_caches(doc);
  return cached_or_made(caches, caches.font_code_bytes_cache, font.id(), [&] {
    const std::optional<TolCodeSpaceListPtr> ranges = page_font_codespace(doc, font);
    return font_code_bytes(font.object(), ranges ? ranges->get() : nullptr);
  });
}

PageFontCodeSpaceMap get_page_font_codespace_map(TolPdfDocument& doc, int page_index) {
  return collect_page_font_values<TolCodeSpaceListPtr>(doc, page_index, page_font_codespace);
}

PageFontCodeBytesMap get_page_font_code_bytes_map(TolPdfDocument& doc, int page_index) {
  return collect_page_font_values<int>(doc, page_index, page_font_code_bytes);
}

}  // namespace TolExtract
