// Colour-space values into shared records, and the colour-space maps of
// /ColorSpace dictionaries and pages.
#include "interpreter/color_space.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/fonts.h"
#include "interpreter/color_conversion.h"
#include "interpreter/icc_profile.h"
#include "interpreter/pdf_function.h"
#include "interpreter/resource_caches.h"
#include "interpreter/xobject_reading.h"

namespace TolExtract {

using namespace color_kind;

TolColorSpaceDef init_color_space_def(int kind, int components) {
  TolColorSpaceDef def;
  def.kind = kind;
  def.components = components;
  return def;
}

TolColorSpacePtr device_color_space(int kind) {
  // Pointers that own nothing: the spaces are made once and never
  // destroyed, and copies made by threads running at once touch no shared
  // count.
  static const auto make = [](int k, int n) -> const TolColorSpaceDef& {
    return *new const TolColorSpaceDef(init_color_space_def(k, n));
  };
  static const TolColorSpaceDef& none = make(kNone, 0);
  static const TolColorSpaceDef& gray = make(kGray, 1);
  static const TolColorSpaceDef& rgb = make(kRgb, 3);
  static const TolColorSpaceDef& cmyk = make(kCmyk, 4);
  static const TolColorSpaceDef& lab = make(kLab, 3);
  static const TolColorSpaceDef& pattern = make(kPattern, 0);
  const auto unowned = [](const TolColorSpaceDef& def) { return TolColorSpacePtr(TolColorSpacePtr(), &def); };
  switch (kind) {
    case kGray: return unowned(gray);
    case kRgb: return unowned(rgb);
    case kCmyk: return unowned(cmyk);
    case kLab: return unowned(lab);
    case kPattern: return unowned(pattern);
    default: return unowned(none);
  }
}

TolColorSpacePtr color_space_def_from_name(std::string_view name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return device_color_space(kGray);
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return device_color_space(kRgb);
  if (name == "DeviceCMYK" || name == "CMYK") return device_color_space(kCmyk);
  if (name == "Lab") return device_color_space(kLab);
  if (name == "Pattern") return device_color_space(kPattern);
  return device_color_space(kNone);
}

namespace {

// What names of one dictionary's entries give, by name and the depth they
// are read at: each is parsed once however many names refer to it.
using NamedSpaces = std::map<std::pair<std::string, int>, TolColorSpacePtr>;

// One parse from a /ColorSpace dictionary entry down. used_entries records
// whether a name was looked up in the dictionary's entries: only results that
// did not are the same wherever the object is named, and may be cached.
// The dictionary's entries are a caller's map, or views into the text of a
// /ColorSpace dictionary the parse reads whole.
struct ParseContext {
  TolPdfDocument* doc;
  const DictEntries* entries;
  const DictEntryViews* entry_views;
  NamedSpaces& named;
  bool used_entries = false;

  const std::string_view* find_entry(const std::string& name, std::string_view& held) const {
    if (entry_views != nullptr) return find_dict_entry_view(*entry_views, name);
    const auto it = entries->find(name);
    if (it == entries->end()) return nullptr;
    held = it->second;
    return &held;
  }
};

TolColorSpacePtr none() { return device_color_space(kNone); }

TolColorSpacePtr share(TolColorSpaceDef def) { return std::make_shared<const TolColorSpaceDef>(std::move(def)); }

bool too_deep(int depth) { return depth > limits::kMaxColorSpaceDepth; }

// Output count a tint transform gets when the alternate space gives none.
int default_function_outputs(int base_kind) {
  switch (base_kind) {
    case kGray: return 1;
    case kRgb: return 3;
    case kCmyk: return 4;
    case kLab: return 3;
    default: return 0;
  }
}

// An ICC stream's /N: 0 when the object is no stream with a dictionary.
int icc_stream_components(const TolPdfObject& obj) {
  if (!obj.has_stream || obj.dict.empty()) return 0;
  return parse_int_after_key(obj.dict, "/N", 0);
}

TolColorSpacePtr parse_def(ParseContext& ctx, std::string_view text, int depth);

// The record of an ICC profile stream with n (above 0) components.
TolColorSpacePtr icc_stream_space(TolPdfDocument& doc, const TolPdfObject& obj, int n) {
  if (n == 4) return device_color_space(kCmyk);
  if (n == 1) return device_color_space(kGray);
  if (n > limits::kMaxColorComponents) return none();
  TolColorSpaceDef def = init_color_space_def(kIccBased, n);
  if (n == 3 && !obj.stream.empty())
    parse_icc_rgb_profile(decode_stream_or_raw(obj.stream, obj.dict, &doc), def);
  return share(std::move(def));
}

TolColorSpacePtr parse_object(ParseContext& ctx, int number, int depth) {
  if (number < 1 || ctx.doc == nullptr || too_deep(depth)) return none();
  TolPdfDocument& doc = *ctx.doc;
  ResourceCaches& caches = resource_caches(doc);
  auto& cache = caches.color_space_by_object;
  {
    std::lock_guard lock(caches.lock);
    if (auto it = cache.find({number, -1}); it != cache.end()) return it->second;
    if (auto it = cache.find({number, depth}); it != cache.end()) return it->second;
  }
  // Parsed without the lock; when two callers parse one object at once,
  // both get the same record and the first one kept stays.
  const auto keep = [&](std::pair<int, int> key, TolColorSpacePtr space) {
    std::lock_guard lock(caches.lock);
    return cache.emplace(key, std::move(space)).first->second;
  };
  const TolPdfObject obj = doc.read_obj(number);
  if (const int n = icc_stream_components(obj); n > 0) return keep({number, -1}, icc_stream_space(doc, obj, n));
  std::string_view text = trim_space_view(obj.body);
  if (text.empty()) text = trim_space_view(obj.dict);
  if (text.empty()) return none();
  const bool outer_used_entries = ctx.used_entries;
  ctx.used_entries = false;
  TolColorSpacePtr space = parse_def(ctx, text, depth + 1);
  if (!ctx.used_entries) space = keep({number, depth}, std::move(space));
  ctx.used_entries = ctx.used_entries || outer_used_entries;
  return space;
}

TolColorSpacePtr parse_icc_based(ParseContext& ctx, const std::vector<std::string_view>& elements, int depth) {
  if (elements.size() < 2) return share(init_color_space_def(kIccBased, 3));
  const std::string_view stream = elements[1];
  if (const int ref = value_as_object_ref(stream); ref > 0) {
    TolColorSpacePtr target = parse_object(ctx, ref, depth + 1);
    const int k = target->kind;
    if (k == kGray || k == kRgb || k == kCmyk || k == kIccBased) return target;
    // A profile that claims too many components makes the space unusable; one
    // that cannot be read leaves an RGB-sized space.
    if (ctx.doc != nullptr && icc_stream_components(ctx.doc->read_obj(ref)) > limits::kMaxColorComponents)
      return none();
    return share(init_color_space_def(kIccBased, target->components > 0 ? target->components : 3));
  }
  if (!stream.starts_with("<<")) return share(init_color_space_def(kIccBased, 3));
  // An inline dictionary carries no profile.
  const int n = parse_int_after_key(stream, "/N", 0);
  if (n == 4) return device_color_space(kCmyk);
  if (n == 3) return device_color_space(kRgb);
  if (n == 1) return device_color_space(kGray);
  if (n > limits::kMaxColorComponents) return none();
  return share(init_color_space_def(kIccBased, n > 0 ? n : 3));
}

// Separation and DeviceN: the alternate space's kind and count, and the tint
// transform from def.components inputs.
void parse_alternate_and_function(ParseContext& ctx, const std::vector<std::string_view>& elements, int depth,
                                  TolColorSpaceDef& def) {
  if (elements.size() > 2) {
    const TolColorSpacePtr alternate = parse_def(ctx, elements[2], depth + 1);
    def.base_kind = alternate->kind;
    def.base_components = alternate->components;
  }
  if (elements.size() > 3) {
    const int outputs = def.base_components >= 1 ? def.base_components : default_function_outputs(def.base_kind);
    parse_tint_transform(elements[3], ctx.doc, def.components, outputs, def, depth + 1);
  }
}

// A string value: a hexadecimal or literal string, escapes decoded.
std::string string_value(std::string_view value) {
  std::size_t pos = 0;
  if (value.starts_with('<')) return decode_hex_string(value, pos);
  if (value.starts_with('(')) return decode_literal_string(value, pos);
  return {};
}

// The highest index of an Indexed space: an integer, or the object a
// reference names; -1 when neither gives one in 0..255.
int palette_high(TolPdfDocument* doc, std::string_view value) {
  std::string text = trim_whitespace(value);
  if (const int ref = value_as_object_ref(text); ref > 0) {
    if (doc == nullptr) return -1;
    text = trim_whitespace(doc->read_obj(ref).body);
  }
  if (!is_integer_text(text) || text.size() > 4) return -1;
  const int high = std::stoi(text);
  return high >= 0 && high <= 255 ? high : -1;
}

// The palette of an Indexed space as colours: the lookup bytes (a string, or
// the stream or string object a reference names), entry by entry, through
// the base space. A Lab base takes its bytes over L 0..100 and a, b
// -100..100 (the default /Range); every other base over 0..1.
std::shared_ptr<const std::vector<std::uint32_t>> indexed_palette(TolPdfDocument* doc, const TolColorSpaceDef& base,
                                                                  std::string_view high_value,
                                                                  std::string_view lookup_value) {
  const int n = base.components;
  if (n < 1 || n > limits::kMaxColorComponents || base.kind == kIndexed || base.kind == kPattern) return nullptr;
  const int high = palette_high(doc, high_value);
  if (high < 0) return nullptr;
  std::string bytes;
  SharedStreamBytes stream;
  const std::string_view lookup = trim_space_view(lookup_value);
  if (const int ref = value_as_object_ref(lookup); ref > 0) {
    if (doc == nullptr) return nullptr;
    const TolPdfObject obj = doc->read_obj(ref);
    if (obj.has_stream)
      stream = shared_stream_bytes(*doc, ref, obj, obj.dict);
    else
      bytes = string_value(trim_space_view(obj.body));
  } else {
    bytes = string_value(lookup);
  }
  const auto* data = stream ? stream->data() : reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = stream ? stream->size() : bytes.size();
  const std::size_t entries = std::min<std::size_t>(static_cast<std::size_t>(high) + 1, size / static_cast<std::size_t>(n));
  if (entries == 0) return nullptr;
  auto palette = std::make_shared<std::vector<std::uint32_t>>(entries, 0);
  float components[limits::kMaxColorComponents];
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* entry = data + i * static_cast<std::size_t>(n);
    for (int j = 0; j < n; ++j) {
      const float v = entry[j] / 255.0f;
      components[j] = base.kind != kLab ? v : j == 0 ? v * 100.0f : v * 200.0f - 100.0f;
    }
    color_values_to_rgb(base, {components, static_cast<std::size_t>(n)}, (*palette)[i]);
  }
  return palette;
}

TolColorSpacePtr parse_array(ParseContext& ctx, std::string_view text, int depth) {
  // Views into the text: a lookup table is not copied on its way down.
  const std::vector<std::string_view> elements = split_array_element_views(text);
  if (elements.empty()) return none();
  const std::string family = value_as_name(elements[0]);
  if (family == "ICCBased") return parse_icc_based(ctx, elements, depth);
  if (family == "Lab") {
    TolColorSpaceDef def = init_color_space_def(kLab, 3);
    if (elements.size() > 1) {
      const auto white = read_white_point(elements[1]);
      if (white && (*white)[0] > 0 && (*white)[1] > 0 && (*white)[2] > 0) def.white_point = *white;
    }
    return share(std::move(def));
  }
  if (family == "Separation") {
    TolColorSpaceDef def = init_color_space_def(kSeparation, 1);
    parse_alternate_and_function(ctx, elements, depth, def);
    return share(std::move(def));
  }
  if (family == "DeviceN") {
    TolColorSpaceDef def = init_color_space_def(kDeviceN, 1);
    if (elements.size() > 1 && elements[1].starts_with("[")) {
      int names = 0;
      for (const std::string_view colorant : split_array_element_views(elements[1]))
        if (!value_as_name(colorant).empty()) ++names;
      if (names > limits::kMaxColorComponents) return none();
      if (names > 0) def.components = names;
    }
    parse_alternate_and_function(ctx, elements, depth, def);
    return share(std::move(def));
  }
  if (family == "Indexed" || family == "I") {
    TolColorSpaceDef def = init_color_space_def(kIndexed, 1);
    if (elements.size() > 1) {
      const TolColorSpacePtr base = parse_def(ctx, elements[1], depth + 1);
      def.base_kind = base->kind;
      def.base_components = base->components;
      if (elements.size() > 3) def.palette = indexed_palette(ctx.doc, *base, elements[2], elements[3]);
    }
    return share(std::move(def));
  }
  if (family == "Pattern") {
    if (elements.size() < 2) return device_color_space(kPattern);
    TolColorSpaceDef def = init_color_space_def(kPattern, 0);
    const TolColorSpacePtr base = parse_def(ctx, elements[1], depth + 1);
    def.base_kind = base->kind;
    def.base_components = base->components;
    def.components = base->components;
    return share(std::move(def));
  }
  // CalRGB and CalGray arrays, or a device family in an array: the device kind.
  return color_space_def_from_name(family);
}

TolColorSpacePtr parse_def(ParseContext& ctx, std::string_view text, int depth) {
  if (too_deep(depth)) return none();
  const std::string_view value = trim_space_view(text);
  if (value.empty()) return none();
  if (value[0] == '/') {
    const std::string name = value_as_name(value);
    if (TolColorSpacePtr named = color_space_def_from_name(name); named->kind != kNone) return named;
    ctx.used_entries = true;
    std::string_view held;
    const std::string_view* entry = ctx.find_entry(name, held);
    if (entry == nullptr) return none();
    std::pair key{name, depth + 1};
    if (const auto known = ctx.named.find(key); known != ctx.named.end()) return known->second;
    TolColorSpacePtr space = parse_def(ctx, *entry, depth + 1);
    ctx.named.emplace(std::move(key), space);
    return space;
  }
  if (const int ref = value_as_object_ref(value); ref > 0) return parse_object(ctx, ref, depth + 1);
  if (value[0] == '[') return parse_array(ctx, value, depth);
  return none();
}

TolColorSpaceMap parse_dict_map(TolPdfDocument* doc, std::string_view text) {
  TolColorSpaceMap map;
  const DictEntryViews entries = parse_dict_entry_views(text);
  NamedSpaces named;
  for (const auto& [name, value] : entries) {
    if (name.empty() || value.empty()) continue;
    ParseContext ctx{doc, nullptr, &entries, named};
    map[name] = parse_def(ctx, value, 0);
  }
  return map;
}

}  // namespace

TolColorSpacePtr parse_color_space_def(std::string_view text, TolPdfDocument* doc, const DictEntries& entries,
                                       int depth) {
  NamedSpaces named;
  ParseContext ctx{doc, &entries, nullptr, named};
  return parse_def(ctx, text, depth);
}

TolColorSpacePtr parse_color_space_object(int object_number, TolPdfDocument* doc, const DictEntries& entries,
                                          int depth) {
  NamedSpaces named;
  ParseContext ctx{doc, &entries, nullptr, named};
  return parse_object(ctx, object_number, depth);
}

namespace {

const TolColorSpaceMapPtr& empty_color_space_map() {
  static const TolColorSpaceMapPtr empty = std::make_shared<const TolColorSpaceMap>();
  return empty;
}

// The parsed map of a /ColorSpace dictionary text (at least two bytes), kept
// by the text; parsed once, without the caches' lock.
TolColorSpaceMapPtr cached_dict_map(TolPdfDocument& doc, std::string_view text) {
  ResourceCaches& caches = resource_caches(doc);
  std::shared_ptr<OnceValue<TolColorSpaceMapPtr>> entry;
  {
    std::lock_guard lock(caches.lock);
    entry = once_entry(caches.color_space_map_by_dict, text);
  }
  return entry->get([&] { return std::make_shared<const TolColorSpaceMap>(parse_dict_map(&doc, text)); });
}

}  // namespace

void parse_color_space_dict(TolPdfDocument* doc, std::string_view text, TolColorSpaceMap& map) {
  if (text.size() <= 1) return;
  if (doc == nullptr) {
    for (auto& [name, space] : parse_dict_map(nullptr, text)) map[name] = std::move(space);
    return;
  }
  for (const auto& [name, space] : *cached_dict_map(*doc, text)) map[name] = space;
}

namespace {

// The /ColorSpace dictionary text of a resources text: a referenced object's,
// kept in held, else a view of the one written inline.
std::string_view color_space_dict_view(TolPdfDocument& doc, std::string_view resources, std::string& held) {
  if (const int id = TolPdfDocument::parse_ref_id_after_key(resources, "/ColorSpace"); id >= 1) {
    const TolPdfObject obj = doc.read_obj(id);
    held = obj.dict.empty() ? extract_balanced_dict(obj.body) : obj.dict;
  }
  if (!held.empty()) return held;
  return inline_dict_view_after_key(resources, "/ColorSpace");
}

}  // namespace

std::string resources_color_space_dict(TolPdfDocument& doc, std::string_view resources) {
  std::string held;
  return std::string(color_space_dict_view(doc, resources, held));
}

TolColorSpaceMapPtr get_page_color_space_map_shared(TolPdfDocument& doc, int page_index) {
  const std::shared_ptr<const std::string> resources = doc.get_page_resources_shared(page_index);
  if (!resources || resources->empty()) return empty_color_space_map();
  std::string held;
  const std::string_view dict = color_space_dict_view(doc, *resources, held);
  if (dict.size() <= 1) return empty_color_space_map();
  return cached_dict_map(doc, dict);
}

TolColorSpaceMap get_page_color_space_map(TolPdfDocument& doc, int page_index) {
  return *get_page_color_space_map_shared(doc, page_index);
}

std::optional<std::array<float, 3>> read_white_point(std::string_view text) {
  if (!text.starts_with("<<")) return std::nullopt;
  const std::vector<float> numbers = number_array_for_key(parse_dict_entries(text), "WhitePoint");
  if (numbers.size() < 3) return std::nullopt;
  return std::array<float, 3>{numbers[0], numbers[1], numbers[2]};
}

}  // namespace TolExtract
