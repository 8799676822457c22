// Colour spaces as written in /ColorSpace resources: family names, indirect
// references and arrays (ICCBased, Lab, Separation, DeviceN, Indexed, Pattern,
// CalGray, CalRGB) turned into shared colour-space records.
//
// Every failure gives the none record (kind 0, 0 components); a failure inside
// a nested value (alternate space, tint transform, profile) leaves the outer
// record at what was already set. Names, references, alternate and base
// spaces are followed to nesting level limits::kMaxColorSpaceDepth; a space
// that claims more than limits::kMaxColorComponents components is none.
// Functions that take a document hold its interpreter caches' lock while they
// run (the caches keep parsed spaces and tint transforms); the document may be
// null, and then no reference is followed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/color_space_types.h"
#include "interpreter/value_text.h"

namespace TolExtract {

class TolPdfDocument;

// "DeviceGray", "G", "CalGray"; "DeviceRGB", "RGB", "CalRGB"; "DeviceCMYK",
// "CMYK"; "Lab"; "Pattern" (without the slash, case-sensitive); any other
// name gives the none record.
TolColorSpacePtr color_space_def_from_name(std::string_view name);

// A colour-space value: a name, a reference or an array. entries are those of
// the /ColorSpace dictionary the value comes from: a name that is no family
// name is looked up there. Top-level calls pass depth 0.
TolColorSpacePtr parse_color_space_def(std::string_view text, TolPdfDocument* doc, const DictEntries& entries,
                                       int depth = 0);
// A colour space given as an object: an ICC profile stream (by its /N), or an
// object holding a colour-space value.
TolColorSpacePtr parse_color_space_object(int object_number, TolPdfDocument* doc, const DictEntries& entries,
                                          int depth = 0);
// Every entry of a /ColorSpace dictionary text into map, replacing entries of
// the same name; a text of at most one byte adds nothing.
void parse_color_space_dict(TolPdfDocument* doc, std::string_view text, TolColorSpaceMap& map);

// The /ColorSpace dictionary text of a resources dictionary: the referenced
// object's dictionary (or the first dictionary of its body), else the inline
// dictionary; empty when there is none.
std::string resources_color_space_dict(TolPdfDocument& doc, std::string_view resources);
// Resource name -> colour space of the page's /ColorSpace resources; empty
// for a page without them or an index that is not in the page list.
TolColorSpaceMap get_page_color_space_map(TolPdfDocument& doc, int page_index);
// The same map, shared with the document's cache of /ColorSpace dictionaries.
TolColorSpaceMapPtr get_page_color_space_map_shared(TolPdfDocument& doc, int page_index);

// /WhitePoint of an inline Lab dictionary ("<<" first): its first three
// numbers, when there are at least three.
std::optional<std::array<float, 3>> read_white_point(std::string_view text);

}  // namespace TolExtract
