#include "insert_text/font_subset.h"

#include <memory>

#include <hb-subset.h>

#include "insert_text/cff_charset.h"

namespace Tolvane {

std::optional<FontSubset> SubsetFontGlyphs(hb_face_t* source, const std::vector<std::uint32_t>& glyphs) {
  if (source == nullptr) return std::nullopt;
  const std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)> input(hb_subset_input_create_or_fail(),
                                                                                      hb_subset_input_destroy);
  if (!input) return std::nullopt;
  hb_set_t* glyph_set = hb_subset_input_glyph_set(input.get());
  for (const std::uint32_t g : glyphs) hb_set_add(glyph_set, g);
  // Without GSUB no glyph is added by closure over substitutions: the subset
  // holds exactly the glyphs drawn.
  hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')})
    hb_set_add(drop, tag);

  const std::unique_ptr<hb_subset_plan_t, decltype(&hb_subset_plan_destroy)> plan(
      hb_subset_plan_create_or_fail(source, input.get()), hb_subset_plan_destroy);
  if (!plan) return std::nullopt;
  FontSubset out;
  const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
  for (const std::uint32_t g : glyphs) {
    const hb_codepoint_t now = hb_map_get(mapping, g);
    if (now == HB_MAP_VALUE_INVALID) return std::nullopt;
    out.new_ids.emplace(g, now);
  }
  const std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> subset(hb_subset_plan_execute_or_fail(plan.get()),
                                                                      hb_face_destroy);
  if (!subset) return std::nullopt;
  const std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob(hb_face_reference_blob(subset.get()),
                                                                    hb_blob_destroy);
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob.get(), &length);
  if (data == nullptr || length == 0) return std::nullopt;
  out.bytes.assign(data, data + length);
  // A CID-keyed subset keeps the font's own CIDs; the content shows glyph
  // ids, which every reader draws alike only when they are the CIDs.
  if (!SetCidsToGlyphIds(out.bytes)) return std::nullopt;
  return out;
}

}  // namespace Tolvane
