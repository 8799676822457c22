// The code-to-CID CMap of a Type0 font: a predefined CMap by name, or a CMap
// stream read once per document; and the writing mode it sets.
#include <algorithm>
#include <mutex>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/font_caches.h"
#include "fonts/fonts.h"

namespace TolExtract {

namespace {

// Keeps a predefined CMap, which lives until exit, in a pointer that owns
// nothing.
std::shared_ptr<const CidCMap> unowned(const CidCMap* cmap) {
  return std::shared_ptr<const CidCMap>(std::shared_ptr<const CidCMap>(), cmap);
}

// "Registry-Ordering" of the /CIDSystemInfo after key in dict text, inline or
// by reference.
std::string system_info_collection(TolPdfDocument& doc, std::string_view dict) {
  return cid_collection_name(dict_after_key(doc, dict, "/CIDSystemInfo"));
}

TolUnicodeMap through_collection(const CidCMap& cmap, const std::string& collection) {
  const TolUnicodeMapPtr by_cid = collection_unicode_cmap(collection);
  if (by_cid->empty()) return {};
  return codes_through_cids(cmap, *by_cid);
}

std::shared_ptr<const CidCMap> read_cmap_stream(TolPdfDocument& doc, int id) {
  const TolPdfObject obj = doc.read_obj(id);
  if (!obj.has_stream || obj.stream.empty()) return nullptr;
  EncodingCMapText text = parse_encoding_cmap(decode_stream_or_raw(obj.stream, obj.dict, &doc));
  const CidCMap* base = text.usecmap.empty() ? nullptr : predefined_cmap(text.usecmap);
  if (text.cids.empty() && text.notdef.empty() && base == nullptr) return nullptr;

  auto cmap = std::make_shared<CidCMap>();
  cmap->embedded = true;
  // A code that only a notdef entry maps draws the notdef glyph; viewers
  // place it with CID 0's metrics, not those of the CID the entry names. The
  // usecmap base comes over the notdef entries, the CMap's own CID entries
  // over both.
  auto runs = std::make_shared<CidRuns>();
  for (const auto& [low, run] : text.notdef.runs()) runs->assign(run.low, run.high, 0, false);
  if (base != nullptr)
    for (const auto& [code, cids] : *base->cids)
      if (!cids.empty()) runs->assign(static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(code), cids.front(), true);
  for (const auto& [low, run] : text.cids.runs()) runs->assign(run.low, run.high, run.cid, run.rising);
  cmap->runs = std::move(runs);

  TolCodeSpaceList codespace = std::move(text.codespace);
  if (codespace.empty() && base != nullptr) codespace = *base->codespace;

  const double dict_wmode = number_after_key(obj.dict, "/WMode", -1.0);
  if (dict_wmode == 0.0 || dict_wmode == 1.0)
    cmap->wmode = static_cast<int>(dict_wmode);
  else if (text.wmode >= 0)
    cmap->wmode = text.wmode;
  else if (base != nullptr)
    cmap->wmode = base->wmode;

  cmap->collection = system_info_collection(doc, obj.dict);
  if (cmap->collection.empty() && base != nullptr) cmap->collection = base->collection;
  if (!cmap->collection.empty())
    cmap->unicode = std::make_shared<const TolUnicodeMap>(through_collection(*cmap, cmap->collection));
  cmap->codespace = std::make_shared<const TolCodeSpaceList>(std::move(codespace));
  return cmap;
}

}  // namespace

std::shared_ptr<const CidCMap> font_cid_cmap(TolPdfDocument& doc, std::string_view font_dict) {
  const std::string name = name_after_key(font_dict, "/Encoding");
  if (!name.empty()) return unowned(predefined_cmap(name));
  const int id = TolPdfDocument::parse_ref_id_after_key(font_dict, "/Encoding");
  if (id < 1) return nullptr;
  FontCaches& caches = font_caches(doc);
  return cached_or_made(caches, caches.encoding_cmap_cache, id, [&] { return read_cmap_stream(doc, id); });
}

TolUnicodeMapPtr cid_cmap_unicode(const CidCMap& cmap, const std::string& collection) {
  if (!cmap.embedded) return predefined_cmap_unicode(cmap);
  if (cmap.unicode) return cmap.unicode;
  if (collection.empty()) return empty_unicode_map_ptr();
  return std::make_shared<const TolUnicodeMap>(through_collection(cmap, collection));
}

int font_writing_mode(TolPdfDocument& doc, std::string_view font_dict) {
  if (const std::shared_ptr<const CidCMap> cmap = font_cid_cmap(doc, font_dict)) return cmap->wmode;
  return name_after_key(font_dict, "/Encoding").ends_with("-V") ? 1 : 0;
}

}  // namespace TolExtract
