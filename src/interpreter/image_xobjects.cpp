// The image XObjects of a page and of the forms it names, as the text
// extractor and the image list need them, cached per page and per resources
// text; decoded samples, soft masks and palette streams are shared per object.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/fonts.h"
#include "interpreter/color_space.h"
#include "interpreter/pdf_function.h"
#include "interpreter/resource_caches.h"
#include "interpreter/value_text.h"
#include "interpreter/xobject_reading.h"
#include "interpreter/xobject_types.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Where the value of the dictionary's key starts; npos when it has none.
std::size_t value_position(std::string_view dict, std::string_view key) {
  const std::size_t at = find_key(dict, key);
  if (at == npos) return npos;
  const std::size_t pos = skip_white_space(dict, at + key.size());
  return pos < dict.size() ? pos : npos;
}

// The integer at the start of a value (optional sign, digits), or of the
// object an "N G R" value names, when it is not negative and fits an int;
// -1 otherwise, never a wrapped value.
int count_value(TolPdfDocument& doc, std::string_view value) {
  int number = 0;
  int generation = 0;
  if (tv_parse_obj_ref(value, number, generation)) {
    const std::string text = trim_whitespace(doc.read_obj(number).body);
    if (tv_parse_obj_ref(text, number, generation)) return -1;  // one level only
    return count_value(doc, text);
  }
  std::size_t i = 0;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    if (value[i] == '-') return -1;
    ++i;
  }
  std::int64_t result = 0;
  bool digits = false;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    digits = true;
    result = result * 10 + (value[i] - '0');
    if (result > INT_MAX) return -1;
  }
  return digits ? static_cast<int>(result) : -1;
}

// The value of a size entry: nullopt when the key is absent, 0 when the value
// is not a positive integer that fits an int.
std::optional<int> size_entry(TolPdfDocument& doc, std::string_view dict, std::string_view key) {
  const std::size_t pos = value_position(dict, key);
  if (pos == npos) return std::nullopt;
  return std::max(count_value(doc, dict.substr(pos)), 0);
}

// The colour-space text of an image: a name without its slash, the whole
// array (nested arrays included), or the text of the object a reference
// names (a name there loses its slash too).
std::string image_color_space(TolPdfDocument& doc, std::string_view dict) {
  const std::size_t pos = value_position(dict, "/ColorSpace");
  if (pos == npos) return {};
  std::string text;
  if (dict[pos] == '[') {
    extract_balanced_array(dict, pos, text);
  } else if (dict[pos] == '/') {
    text = std::string(dict.substr(pos, pdf_value_end(dict, pos) - pos));
  } else if (const int id = value_as_object_ref(dict.substr(pos, pdf_value_end(dict, pos) - pos)); id > 0) {
    const TolPdfObject obj = doc.read_obj(id);
    text = trim_whitespace(obj.has_stream || obj.body.empty() ? obj.dict : obj.body);
  }
  if (text.starts_with('/')) return value_as_name(text);
  return text;
}

// The palette of an Indexed colour-space text as RGB bytes, each entry
// converted through the base space; empty for other spaces.
std::vector<std::uint8_t> palette_rgb_bytes(TolPdfDocument& doc, std::string_view color_space) {
  if (!color_space.starts_with('[')) return {};
  const TolColorSpacePtr space = parse_color_space_def(color_space, &doc, {});
  if (space->kind != color_kind::kIndexed || !space->palette) return {};
  std::vector<std::uint8_t> rgb;
  rgb.reserve(3 * space->palette->size());
  for (const std::uint32_t c : *space->palette) {
    rgb.push_back(static_cast<std::uint8_t>(c >> 16));
    rgb.push_back(static_cast<std::uint8_t>(c >> 8));
    rgb.push_back(static_cast<std::uint8_t>(c));
  }
  return rgb;
}

TolImageXObject read_image(TolPdfDocument& doc, int id, const TolPdfObject& obj, std::string_view dict) {
  TolImageXObject image;
  image.object_number = id;
  const std::optional<int> width = size_entry(doc, dict, "/Width");
  const std::optional<int> height = size_entry(doc, dict, "/Height");
  const std::optional<int> bits = size_entry(doc, dict, "/BitsPerComponent");
  image.width = width.value_or(0);
  image.height = height.value_or(0);
  // An image mask has one bit per sample, written or not (ISO 32000-1, 8.9.6.2).
  const std::size_t mask = value_position(dict, "/ImageMask");
  const bool image_mask = mask != npos && dict.substr(mask).starts_with("true");
  image.bits_per_component = bits.value_or(image_mask ? 1 : 8);
  // A size or depth that is no positive int leaves the image without a size.
  if (image.bits_per_component == 0) image.width = image.height = 0;

  image.color_space = image_color_space(doc, dict);
  image.lookup = palette_rgb_bytes(doc, image.color_space);

  std::string array;
  if (array_after_key(doc, dict, "/Decode", array)) image.decode = parse_number_array(array);

  if (const int mask_id = TolPdfDocument::parse_ref_id_after_key(dict, "/SMask"); mask_id > 0) {
    const TolPdfObject mask_obj = doc.read_obj(mask_id);
    if (mask_obj.has_stream && !mask_obj.stream.empty())
      image.smask = deferred_stream_bytes(doc, mask_id, mask_obj, mask_obj.dict);
  }

  image.filter = name_after_key(dict, "/Filter");
  if (image.filter.empty()) {
    const std::size_t pos = value_position(dict, "/Filter");
    if (pos != npos && dict[pos] == '[') extract_balanced_array(dict, pos, image.filter);
  }

  image.data = deferred_stream_bytes(doc, id, obj, dict);
  return image;
}

// Bytes an image record listed under name takes.
std::size_t record_bytes(const std::string& name, const TolImageXObject& image) {
  return sizeof(TolImageXObject) + name.size() + image.color_space.size() + image.filter.size() +
         image.decode.size() * sizeof(float) + image.lookup.size();
}

// One build of one page's image map. Forms whose resources differ from
// those of whatever names them add their images under their name and "_".
// As in the form map, each form is expanded once per build, never inside
// itself, and again when it was cut at the nesting limit and is reached
// nearer the page; a form reached again under another name lists the images
// of its expansion under that name too, within the document's budget, so the
// interpreter finds them whichever name draws it.
class ImageMapBuild {
 public:
  explicit ImageMapBuild(TolPdfDocument& doc)
      : doc_(doc), budget_(limits::kImageMapFormBytes + 16 * doc.bytes().size()) {}

  // The images named by resources and by the forms they name; level is 0 for
  // a page's resources.
  TolImageXObjectMap collect_image_xobjects(const std::string& resources, int level) {
    TolImageXObjectMap result;
    for (const auto& [name, id] : resources_xobject_entries(doc_, resources)) {
      if (id <= 0 || on_path_.count(id)) continue;
      const TolPdfObject obj = doc_.read_obj(id);
      if (!obj.has_stream || obj.stream.empty()) continue;
      const std::string dict = xobject_dict_text(obj);
      const std::string subtype = name_after_key(dict, "/Subtype");
      if (subtype == "Image") {
        result.insert_or_assign(name, read_image(doc_, id, obj, dict));
        continue;
      }
      if (subtype != "Form") continue;
      const std::string own = form_resources_text(doc_, dict, resources);
      if (own.empty() || own == resources) continue;
      if (level + 1 > limits::kMaxXObjectNesting) {
        cut_ = true;
        continue;
      }
      if (const auto seen = expanded_.find(id);
          seen != expanded_.end() && !(seen->second.cut && level + 1 < seen->second.level)) {
        cut_ = cut_ || seen->second.cut;
        add_form_images(result, name, *seen->second.images);
        continue;
      }
      const bool outer_cut = cut_;
      cut_ = false;
      on_path_.insert(id);
      auto nested = std::make_shared<const TolImageXObjectMap>(collect_image_xobjects(own, level + 1));
      on_path_.erase(id);
      add_form_images(result, name, *nested);
      expanded_.insert_or_assign(id, Expanded{std::move(nested), level + 1, cut_});
      cut_ = cut_ || outer_cut;
    }
    return result;
  }

 private:
  struct Expanded {
    std::shared_ptr<const TolImageXObjectMap> images;  // names within the form
    int level = 0;
    bool cut = false;  // forms below it were left out at the nesting limit
  };

  // The images of form name into result, under name and "_", as long as the
  // document's budget lasts.
  void add_form_images(TolImageXObjectMap& result, const std::string& name, const TolImageXObjectMap& images) {
    for (const auto& [nested_name, image] : images) {
      std::string full = name + "_" + nested_name;
      if (!take_from_budget(resource_caches(doc_).image_map_form_bytes, record_bytes(full, image), budget_)) return;
      result.insert_or_assign(std::move(full), image);
    }
  }

  TolPdfDocument& doc_;
  const std::size_t budget_;
  std::map<int, Expanded> expanded_;
  std::set<int> on_path_;
  bool cut_ = false;
};

const TolImageXObjectMapPtr& empty_image_map() {
  static const TolImageXObjectMapPtr empty = std::make_shared<const TolImageXObjectMap>();
  return empty;
}

}  // namespace

const TolImageXObject* find_image_xobject(const TolImageXObjectMap& images, std::string_view prefix,
                                          std::string_view name) {
  if (!prefix.empty()) {
    std::string full(prefix);
    full.append(name);
    if (const auto it = images.find(full); it != images.end()) return &it->second;
  }
  const auto it = images.find(std::string(name));
  return it == images.end() ? nullptr : &it->second;
}

TolImageXObjectMapPtr get_page_image_xobject_map(TolPdfDocument& doc, int page_index) {
  ResourceCaches& caches = resource_caches(doc);
  return cached_page_map(doc, caches.lock, page_index, caches.image_map_by_page, caches.image_map_by_resources,
                         caches.resources_without_xobjects, empty_image_map(), [&](const std::string& resources) {
                           return std::make_shared<const TolImageXObjectMap>(
                               ImageMapBuild(doc).collect_image_xobjects(resources, 0));
                         });
}

}  // namespace TolExtract
