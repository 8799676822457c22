#include "extract/page_json.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "extract/page_view.h"

namespace TolExtract {

namespace {

using nlohmann::json;

// Single-precision values are stored as doubles: the dump writes the
// shortest decimal that reads back to exactly that double.
json number(float v) { return json(static_cast<double>(v)); }

json box(const Rect& r) { return json::array({number(r.x0), number(r.y0), number(r.x1), number(r.y1)}); }

json point(TextPoint p) { return json::array({number(p.x), number(p.y)}); }

json char_json(const PageViewTransform& view, const TextSpan& span, const TextChar& ch) {
  std::string c;
  AppendCodePointUtf8(c, ch.c);
  json out = json::object();
  out["bbox"] = box(view.map_box(QuadBox(ch)));
  out["bidi"] = ch.bidi;
  out["c"] = std::move(c);
  out["flags"] = span.flags();
  out["origin"] = point(view.map_point(ch.origin));
  out["u"] = ch.c;
  out["wmode"] = span.wmode;
  return out;
}

json span_json(const PageViewTransform& view, const TextSpan& span, bool include_chars) {
  std::string text;
  for (const TextChar* ch : span.chars) AppendRunningTextUtf8(text, ch->c);
  json out = json::object();
  out["ascender"] = number(span.ascender);
  out["bbox"] = box(view.map_box(span.bbox));
  if (include_chars) {
    json chars = json::array();
    for (const TextChar* ch : span.chars) chars.push_back(char_json(view, span, *ch));
    out["chars"] = std::move(chars);
  }
  out["color"] = static_cast<std::uint32_t>(span.color);
  out["descender"] = number(span.descender);
  out["flags"] = span.flags();
  out["font"] = span.font.str();
  // Spans are never empty; the guard keeps a hand-made one from reading past.
  out["origin"] = point(view.map_point(span.chars.empty() ? TextPoint{} : span.chars.front()->origin));
  out["size"] = number(span.size);
  out["text"] = std::move(text);
  return out;
}

json line_json(const PageViewTransform& view, const TextLine& line, bool include_chars) {
  json spans = json::array();
  for (const TextSpan& span : GroupLineSpans(line)) spans.push_back(span_json(view, span, include_chars));
  json out = json::object();
  out["bbox"] = box(view.map_box(line.bbox));
  out["dir"] = point(view.map_direction(line.dir));
  out["spans"] = std::move(spans);
  out["wmode"] = line.wmode;
  return out;
}

json block_json(const PageViewTransform& view, const TextBlock& block, bool include_chars) {
  json out = json::object();
  out["bbox"] = box(view.map_box(block.bbox));
  if (block.type == 0) {
    json lines = json::array();
    for (const TextLine& line : block.lines) lines.push_back(line_json(view, line, include_chars));
    out["lines"] = std::move(lines);
    out["type"] = 0;
    return out;
  }
  if (!block.color_space.empty()) out["color_space"] = block.color_space;
  if (!block.decode.empty()) {
    json decode = json::array();
    for (float v : block.decode) decode.push_back(number(v));
    out["decode_array"] = std::move(decode);
  }
  out["ext"] = block.ext;
  out["height"] = block.height;
  out["image"] = block.image;
  out["type"] = 1;
  out["width"] = block.width;
  return out;
}

}  // namespace

json BuildPageJson(const AnalyzedPage& page, int page_number, bool include_chars, bool sort) {
  const PageViewTransform view = PageViewTransform::for_page(page);
  const ViewSize size = view.view_size(page);
  json blocks = json::array();
  for (const BlockOrderEntry& entry : OrderPageBlocks(page, view, sort))
    blocks.push_back(block_json(view, *entry.block, include_chars));
  json out = json::object();
  out["blocks"] = std::move(blocks);
  out["height"] = number(size.height);
  out["page_num"] = page_number;
  out["width"] = number(size.width);
  return out;
}

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string PageJsonText(const AnalyzedPage& page, int page_number, bool include_chars, bool sort) {
  return DumpJson(BuildPageJson(page, page_number, include_chars, sort));
}

std::string PageImagesJsonText(const AnalyzedPage& page, int page_number) {
  json value = BuildPageJson(page, page_number, false, false);
  json images = json::array();
  for (json& block : value["blocks"])
    if (block["type"] == 1) images.push_back(std::move(block));
  return DumpJson(images);
}

}  // namespace TolExtract
