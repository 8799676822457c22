// Test helper: the calls a content interpreter makes on a text extractor,
// as JSON. replay() feeds a recorded call stream to an extractor;
// RecordingExtractor forwards every call to the real extractor and records it
// in the same form, so that an interpreter test can dump what it reported and
// replay it later; page_layout() and page_json() show a finished page.
//
// A call stream is an array of objects with an "op" member:
//   {"op": "begin", "width": 595, "height": 842}
//   {"op": "hint"}                                   a BT operator
//   {"op": "char", "c": 97, "advance": 0.5, "spacing": 0, "matrix": [12, 0, 0, 12, 100, 700],
//    "font": "F", "size": 12, "color": 0, "bold": false, "italic": false, "serif": false,
//    "monospace": false, "wmode": 0, "ascender": 0.8, "descender": -0.2, "rtl": 0, "first": true}
//   {"op": "image", "bbox": [x0, y0, x1, y1], "object_number": 0, "width": 2, "height": 2,
//    "bits_per_component": 8, "color_space": "DeviceRGB", "filter": "FlateDecode", "decode": [],
//    "data": "hex", "smask": "hex" or null, "lookup": "hex"}
// Members may be left out and take the values shown (no data: null). For
// hand-written streams "c" may also be a one-character string, and a char
// without "matrix" is drawn at "x", "y" (default 0) with the matrix
// [s, 0, 0, s, x, y], s being "scale" (default 12). "rtl" may be left out:
// it then follows the interpreter's rule (R, AL and AN set it, neutrals and
// marks keep it, anything else clears it; a hint clears it).
//
// One more op writes several glyphs in a row:
//   {"op": "text", "text": "abc", "x": 100, "y": 700, "scale": 12, "advance": 0.5, "draw": "ltr"}
// Each code point of "text" is one glyph of advance "advance" (0 for a
// nonspacing mark); "glyphs": ["ab", "c"] gives glyphs of several code
// points instead, the further ones with first false; "advances": [...]
// gives each glyph its own. "draw": "rtl" puts each glyph to the left of the
// one before (logical order drawn right to left). The char members above
// (font, color, rtl, wmode, ...) apply to every glyph.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extract/extract.h"
#include "unicode/unicode.h"
#include "interpreter/text_showing.h"

namespace tolvane_test {

using nlohmann::json;

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    const int v = value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// Code points of UTF-8 text (valid input assumed).
inline std::vector<int> code_points(const std::string& text) {
  std::vector<int> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    int cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len && i + k < text.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

inline std::string utf8(int c) {
  std::string out;
  TolExtract::AppendCodePointUtf8(out, c);
  return out;
}

class Replayer {
 public:
  explicit Replayer(TolExtract::TolTextExtractor& extractor) : extractor_(extractor) {}

  void run(const json& calls) {
    for (const json& call : calls) step(call);
  }

  void step(const json& call) {
    const std::string op = call.value("op", "");
    if (op == "begin") {
      extractor_.begin_page(get(call, "width", 595), get(call, "height", 842));
      rtl_flag_ = 0;
    } else if (op == "hint") {
      extractor_.begin_text_object();
      rtl_flag_ = 0;
    } else if (op == "char") {
      const int c = call["c"].is_string() ? code_points(call["c"].get<std::string>()).at(0) : call["c"].get<int>();
      std::array<float, 6> m;
      if (call.contains("matrix")) {
        for (int i = 0; i < 6; ++i) m[i] = number(call["matrix"][i]);
      } else {
        const float s = get(call, "scale", 12);
        m = {s, 0, 0, s, get(call, "x", 0), get(call, "y", 0)};
      }
      emit(call, c, get(call, "advance", 0.5f), m, call.value("first", true));
    } else if (op == "text") {
      text(call);
    } else if (op == "image") {
      image(call);
    } else {
      throw std::invalid_argument("unknown op " + op);
    }
  }

 private:
  // JSON has no NaN or infinity: null stands for NaN, and the strings
  // "inf" and "-inf" for the infinities.
  static float number(const json& v) {
    if (v.is_null()) return std::nanf("");
    if (v.is_string()) return v.get<std::string>() == "-inf" ? -INFINITY : INFINITY;
    return v.get<float>();
  }

  static float get(const json& call, const char* key, float fallback) {
    return call.contains(key) ? number(call[key]) : fallback;
  }

  void emit(const json& call, int c, float advance, const std::array<float, 6>& m, bool first) {
    rtl_flag_ = TolExtract::bidi_flag_after(rtl_flag_, static_cast<std::uint32_t>(c));
    const int rtl = call.value("rtl", rtl_flag_);
    const std::string font = call.value("font", std::string("F"));
    TolExtract::ShownGlyph g;
    g.c = c;
    g.advance = advance;
    g.spacing = get(call, "spacing", 0);
    g.matrix = m;
    g.font = font;
    g.size = get(call, "size", 12);
    g.color = call.value("color", 0u);
    g.bold = call.value("bold", false);
    g.italic = call.value("italic", false);
    g.serif = call.value("serif", false);
    g.monospace = call.value("monospace", false);
    g.wmode = call.value("wmode", 0);
    g.ascender = get(call, "ascender", 0.8f);
    g.descender = get(call, "descender", -0.2f);
    g.rtl = rtl;
    g.first_of_glyph = first;
    extractor_.show_glyph(g);
  }

  void text(const json& call) {
    std::vector<std::vector<int>> glyphs;
    if (call.contains("glyphs")) {
      for (const json& g : call["glyphs"]) glyphs.push_back(code_points(g.get<std::string>()));
    } else {
      for (int c : code_points(call.value("text", std::string()))) glyphs.push_back({c});
    }
    const float s = get(call, "scale", 12);
    const bool leftwards = call.value("draw", std::string("ltr")) == "rtl";
    const float y = get(call, "y", 0);
    float x = get(call, "x", 0);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const int c = glyphs[i].at(0);
      float advance = ucdn_get_general_category(static_cast<std::uint32_t>(c)) == UCDN_GENERAL_CATEGORY_MN
                          ? 0.0f
                          : get(call, "advance", 0.5f);
      if (call.contains("advances")) advance = number(call["advances"].at(i));
      if (leftwards && i > 0) x -= advance * s;
      const std::array<float, 6> m = {s, 0, 0, s, x, y};
      emit(call, c, advance, m, true);
      for (std::size_t k = 1; k < glyphs[i].size(); ++k) emit(call, glyphs[i][k], 0.0f, m, false);
      if (!leftwards) x += advance * s;
    }
  }

  void image(const json& call) {
    TolExtract::TolImageXObject image;
    image.object_number = call.value("object_number", 0);
    image.width = call.value("width", 0);
    image.height = call.value("height", 0);
    image.bits_per_component = call.value("bits_per_component", 8);
    image.color_space = call.value("color_space", std::string());
    image.filter = call.value("filter", std::string());
    if (call.contains("decode"))
      for (const json& v : call["decode"]) image.decode.push_back(number(v));
    if (call.contains("data") && !call["data"].is_null())
      image.data = std::make_shared<const std::vector<std::uint8_t>>(from_hex(call["data"].get<std::string>()));
    if (call.contains("smask") && !call["smask"].is_null())
      image.smask = std::make_shared<const std::vector<std::uint8_t>>(from_hex(call["smask"].get<std::string>()));
    if (call.contains("lookup")) image.lookup = from_hex(call["lookup"].get<std::string>());
    TolExtract::Rect box;
    if (call.contains("bbox")) {
      const json& b = call["bbox"];
      box = {number(b[0]), number(b[1]), number(b[2]), number(b[3])};
    }
    extractor_.draw_image({box, image});
  }

  TolExtract::TolTextExtractor& extractor_;
  int rtl_flag_ = 0;
};

// Replays the calls into extractor; a stream without "begin" starts an A4
// page first.
inline void replay(const json& calls, TolExtract::TolTextExtractor& extractor) {
  if (calls.empty() || calls.front().value("op", "") != "begin") extractor.begin_page(595, 842);
  Replayer(extractor).run(calls);
}

inline TolExtract::TolPage replay_page(const json& calls) {
  TolExtract::TolTextExtractor extractor;
  replay(calls, extractor);
  return extractor.finish_page();
}

inline TolExtract::TolPage replay_page(const char* calls) { return replay_page(json::parse(calls)); }

// Forwards every call to the extractor and records it in the replay form.
class RecordingExtractor : public TolExtract::TolTextExtractor {
 public:
  void begin_page(float width, float height) override {
    calls_.push_back({{"op", "begin"}, {"width", width}, {"height", height}});
    TolTextExtractor::begin_page(width, height);
  }

  void begin_text_object() override {
    calls_.push_back({{"op", "hint"}});
    TolTextExtractor::begin_text_object();
  }

  void show_glyph(const TolExtract::ShownGlyph& g) override {
    json m = json::array();
    for (float v : g.matrix) m.push_back(number(v));
    calls_.push_back({{"op", "char"},          {"c", g.c},
                      {"advance", g.advance},   {"matrix", m},
                      {"font", std::string(g.font)}, {"size", g.size},
                      {"color", g.color},       {"bold", g.bold},
                      {"italic", g.italic},     {"serif", g.serif},
                      {"monospace", g.monospace}, {"wmode", g.wmode},
                      {"ascender", g.ascender}, {"descender", g.descender},
                      {"rtl", g.rtl},           {"first", g.first_of_glyph}});
    if (g.spacing != 0) calls_.back()["spacing"] = number(g.spacing);
    TolTextExtractor::show_glyph(g);
  }

  void draw_image(const TolExtract::ShownImage& shown) override {
    const TolExtract::TolImageXObject& image = shown.image;
    const TolExtract::Rect& bbox = shown.bbox;
    json decode = json::array();
    for (float v : image.decode) decode.push_back(number(v));
    calls_.push_back({{"op", "image"},
                      {"bbox", {number(bbox.x0), number(bbox.y0), number(bbox.x1), number(bbox.y1)}},
                      {"object_number", image.object_number},
                      {"width", image.width},
                      {"height", image.height},
                      {"bits_per_component", image.bits_per_component},
                      {"color_space", image.color_space},
                      {"filter", image.filter},
                      {"decode", decode},
                      {"data", image.data ? json(to_hex(*image.data)) : json(nullptr)},
                      {"smask", image.smask ? json(to_hex(*image.smask)) : json(nullptr)},
                      {"lookup", to_hex(image.lookup)}});
    TolTextExtractor::draw_image(shown);
  }

  const json& calls() const { return calls_; }

 private:
  static json number(float v) {
    if (std::isnan(v)) return nullptr;
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return v;
  }

  json calls_ = json::array();
};

// A compact picture of a page: blocks separated by " || ", lines by " | ";
// a synthetic space shows as "_", an image block as "[image WxH]" (with
// "*" when it holds a picture).
inline std::string page_layout(const TolExtract::TolPage& page) {
  std::string out;
  for (std::size_t b = 0; b < page.blocks.size(); ++b) {
    if (b > 0) out += " || ";
    const TolExtract::TextBlock& block = page.blocks[b];
    if (block.type == 1) {
      out += "[image " + std::to_string(block.width) + "x" + std::to_string(block.height) +
             (block.image.empty() ? "" : "*") + "]";
      continue;
    }
    for (std::size_t l = 0; l < block.lines.size(); ++l) {
      if (l > 0) out += " | ";
      for (const TolExtract::TextChar& ch : block.lines[l].chars) out += ch.synthetic ? "_" : utf8(ch.c);
    }
  }
  return out;
}

inline json rect_json(const TolExtract::Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }

// Everything a finished page holds, for failure messages and dumps.
inline json page_json(const TolExtract::TolPage& page) {
  json blocks = json::array();
  for (const TolExtract::TextBlock& block : page.blocks) {
    json b = {{"type", block.type}, {"bbox", rect_json(block.bbox)}};
    if (block.type == 1) {
      b["image"] = block.image.substr(0, 40);
      b["width"] = block.width;
      b["height"] = block.height;
    }
    json lines = json::array();
    for (const TolExtract::TextLine& line : block.lines) {
      json chars = json::array();
      for (const TolExtract::TextChar& ch : line.chars)
        chars.push_back({{"c", ch.c},
                         {"bidi", ch.bidi},
                         {"origin", {ch.origin.x, ch.origin.y}},
                         {"size", ch.size},
                         {"bold", ch.bold},
                         {"color", ch.color},
                         {"synthetic", ch.synthetic},
                         {"attached", ch.attached}});
      lines.push_back({{"bbox", rect_json(line.bbox)},
                       {"dir", {line.dir.x, line.dir.y}},
                       {"wmode", line.wmode},
                       {"hyphen_end", line.hyphen_end},
                       {"chars", chars}});
    }
    b["lines"] = lines;
    blocks.push_back(b);
  }
  return {{"width", page.width}, {"height", page.height}, {"blocks", blocks}};
}

}  // namespace tolvane_test
