// The form and image maps of pages: forms with their own and with inherited
// resources, nested and self-drawing forms, long chains, image names inside
// forms and how a content run finds them, image records read from their
// dictionaries, and the caches shared between pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "interpreter/interpreter.h"
#include "interpreter/xobject_reading.h"
#include "page_fixtures.h"
#include "pdf_builder.h"
#include "interpreter/resource_caches.h"

using namespace TolExtract;
using namespace tolvane_test;

namespace {

std::string form(std::string_view content, std::string_view extra = "") {
  return stream_object(content, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + std::string(extra));
}

std::string image(int width, int height, std::string_view extra, std::string_view data = "\x01\x02\x03\x04") {
  return stream_object(data, "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                                 std::to_string(height) + " " + std::string(extra));
}

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::vector<std::string> keys(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [name, value] : map) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

const TolFormXObject& at(const TolFormXObjectMapPtr& map, const std::string& name) {
  static const TolFormXObject missing;
  if (!map || !map->count(name)) {
    ADD_FAILURE() << "no form " << name;
    return missing;
  }
  return map->at(name);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Page 0 names the font F1, the image Im0 and the forms:
// - Fm0 (object 110), with its own resources: the font F2, F1 replaced by
//   another font, the colour space CS0, the image Im1, the form Fm2 (own
//   resources naming Im0, another image) and the form Fm3 (no resources);
// - Fm1 (object 111) without resources.
std::shared_ptr<TolPdfDocument> nested_forms_document() {
  return pages_document(
      {{"/Fm0 Do /Fm1 Do", "/Resources << /Font << /F1 100 0 R >> /XObject << /Im0 120 0 R /Fm0 110 0 R "
                           "/Fm1 111 0 R >> /ColorSpace << /CSp /DeviceCMYK >> >>"}},
      {{100, kFont},
       {101, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
       {102, kFont},
       {110, form("/Fm2 Do /Fm3 Do /Im0 Do",
                  "/Matrix [0.5 0 0 0.5 10 20] /Resources << /Font << /F1 101 0 R /F2 102 0 R >> "
                  "/ColorSpace << /CS0 [/ICCBased 130 0 R] >> /XObject << /Im1 121 0 R /Fm2 112 0 R "
                  "/Fm3 113 0 R >> >>")},
       {111, form("/Fm0 Do")},
       {112, form("/Im0 Do", "/Resources << /XObject << /Im0 122 0 R >> >>")},
       {113, form("/Fm2 Do /Im1 Do")},
       {120, image(1, 1, "/ColorSpace /DeviceGray /BitsPerComponent 8", "\x10")},
       {121, image(1, 1, "/ColorSpace /DeviceGray /BitsPerComponent 8", "\x11")},
       {122, image(1, 1, "/ColorSpace /DeviceGray /BitsPerComponent 8", "\x12")},
       {130, stream_object("profile", "/N 3")}});
}

TEST(FormMap, OwnAndInheritedResources) {
  auto doc = nested_forms_document();
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, 0);
  ASSERT_NE(forms, nullptr);
  EXPECT_EQ(keys(*forms), (std::vector<std::string>{"Fm0", "Fm1"}));
  const PageFontUnicodeMap page_unicode = get_page_font_unicode_map(*doc, 0);

  const TolFormXObject& fm0 = at(forms, "Fm0");
  EXPECT_EQ(fm0.object_number, 110);
  ASSERT_NE(fm0.content, nullptr);
  EXPECT_EQ(std::string(fm0.content->begin(), fm0.content->end()), "/Fm2 Do /Fm3 Do /Im0 Do");
  EXPECT_EQ(fm0.matrix, (TolFontMatrix{0.5f, 0, 0, 0.5f, 10, 20}));
  // The page's fonts and colour spaces, with the form's own on top.
  EXPECT_EQ(keys(form_fonts(fm0).unicode_maps), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(form_fonts(fm0).vertical_metrics.at("F1").font_name, "Courier");  // the form's F1 replaces the page's
  EXPECT_EQ(keys(form_fonts(fm0).width_maps), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(keys(form_fonts(fm0).vertical_metrics), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(keys(fm0.color_spaces), (std::vector<std::string>{"CS0", "CSp"}));
  EXPECT_EQ(fm0.color_spaces.at("CS0")->kind, color_kind::kIccBased);
  // The form's fonts have no /W2: null entries, which replace inherited ones.
  EXPECT_EQ(keys(form_fonts(fm0).w2_maps), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(form_fonts(fm0).w2_maps.at("F1"), nullptr);
  ASSERT_NE(fm0.nested_forms, nullptr);
  EXPECT_EQ(keys(*fm0.nested_forms), (std::vector<std::string>{"Fm2", "Fm3"}));

  // Fm3 reads its content with Fm0's resources: Fm0's maps, no nested map of
  // its own, and the forms of Fm0 when it draws one.
  const TolFormXObject& fm3 = at(fm0.nested_forms, "Fm3");
  EXPECT_EQ(fm3.nested_forms, nullptr);
  EXPECT_EQ(keys(form_fonts(fm3).unicode_maps), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(form_fonts(fm3).vertical_metrics.at("F1").font_name, "Courier");
  EXPECT_EQ(form_run_forms(fm3, fm0.nested_forms), fm0.nested_forms);
  EXPECT_EQ(form_run_forms(fm0, forms), fm0.nested_forms);

  // Fm1 has no resources: the page's maps, and the page's forms when it runs.
  const TolFormXObject& fm1 = at(forms, "Fm1");
  EXPECT_EQ(fm1.nested_forms, nullptr);
  EXPECT_EQ(keys(form_fonts(fm1).unicode_maps), (std::vector<std::string>{"F1"}));
  EXPECT_EQ(form_fonts(fm1).unicode_maps.at("F1"), page_unicode.at("F1"));
  EXPECT_EQ(form_fonts(fm1).vertical_metrics.at("F1").font_name, "Helvetica");
  EXPECT_EQ(fm1.matrix, (TolFontMatrix{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(form_run_forms(fm1, forms), forms);

  // A form whose resources name no font holds the fonts of what names it, not
  // a copy: Fm2 has resources of its own, Fm1 and Fm3 have none.
  const TolFormXObject& fm2 = at(fm0.nested_forms, "Fm2");
  ASSERT_NE(fm2.nested_forms, nullptr);
  EXPECT_EQ(fm2.fonts, fm0.fonts);
  EXPECT_EQ(fm3.fonts, fm0.fonts);
  EXPECT_NE(fm1.fonts, fm0.fonts);
  EXPECT_EQ(keys(form_fonts(fm2).unicode_maps), (std::vector<std::string>{"F1", "F2"}));
}

// The names the image map gives, and how a content run finds each image it
// draws: Im0 on the page, Im0 of Fm2 (another image of the same name), Im1
// of Fm0 drawn by Fm3, which has no resources of its own.
TEST(ImageMap, NamesInsideFormsAndLookup) {
  auto doc = nested_forms_document();
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, 0);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(keys(*images), (std::vector<std::string>{"Fm0_Fm2_Im0", "Fm0_Im1", "Im0"}));
  EXPECT_EQ(images->at("Im0").object_number, 120);
  EXPECT_EQ(images->at("Fm0_Im1").object_number, 121);
  EXPECT_EQ(images->at("Fm0_Fm2_Im0").object_number, 122);

  const TolFormXObjectMapPtr page_forms = get_page_form_xobject_map(*doc, 0);
  const TolFormXObject& fm0 = at(page_forms, "Fm0");
  const TolFormXObject& fm1 = at(page_forms, "Fm1");
  const std::string in_fm0 = form_image_prefix("", "Fm0", fm0);
  EXPECT_EQ(in_fm0, "Fm0_");
  const TolFormXObject& fm2 = at(fm0.nested_forms, "Fm2");
  const TolFormXObject& fm3 = at(fm0.nested_forms, "Fm3");
  const std::string in_fm2 = form_image_prefix(in_fm0, "Fm2", fm2);
  const std::string in_fm3 = form_image_prefix(in_fm0, "Fm3", fm3);
  EXPECT_EQ(in_fm2, "Fm0_Fm2_");
  EXPECT_EQ(in_fm3, "Fm0_");
  EXPECT_EQ(form_image_prefix("", "Fm1", fm1), "");

  struct Case {
    std::string prefix, name;
    int object;  // 0: none
  } cases[] = {
      {"", "Im0", 120},         {"", "Im1", 0},           {in_fm2, "Im0", 122},
      {in_fm3, "Im1", 121},     {in_fm0, "Im0", 120},  // Fm0 draws the page's Im0: plain-name fallback
      {in_fm2, "Im9", 0},
  };
  for (const Case& c : cases) {
    const TolImageXObject* found = find_image_xobject(*images, c.prefix, c.name);
    EXPECT_EQ(found ? found->object_number : 0, c.object) << c.prefix << c.name;
  }
}

TEST(FormMap, CyclesAndSelfDrawing) {
  // Fm0 names Fm1, which names Fm0 again; Fm2 names itself.
  auto doc = pages_document(
      {{"/Fm0 Do /Fm2 Do", "/Resources << /XObject << /Fm0 110 0 R /Fm2 112 0 R >> >>"}},
      {{110, form("/Fm1 Do", "/Resources << /XObject << /Fm1 111 0 R /Im0 120 0 R >> >>")},
       {111, form("/Fm0 Do", "/Resources << /XObject << /Fm0 110 0 R /Im1 120 0 R >> >>")},
       {112, form("/Self Do", "/Resources << /XObject << /Self 112 0 R /Im2 120 0 R >> >>")},
       {120, image(1, 1, "/ColorSpace /DeviceGray")}});
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, 0);
  const TolFormXObject& fm0 = at(forms, "Fm0");
  ASSERT_NE(fm0.nested_forms, nullptr);
  EXPECT_EQ(keys(*fm0.nested_forms), (std::vector<std::string>{"Fm1"}));
  const TolFormXObject& fm1 = at(fm0.nested_forms, "Fm1");
  ASSERT_NE(fm1.nested_forms, nullptr);
  EXPECT_TRUE(fm1.nested_forms->empty());
  const TolFormXObject& fm2 = at(forms, "Fm2");
  ASSERT_NE(fm2.nested_forms, nullptr);
  EXPECT_TRUE(fm2.nested_forms->empty());

  EXPECT_EQ(keys(*get_page_image_xobject_map(*doc, 0)),
            (std::vector<std::string>{"Fm0_Fm1_Im1", "Fm0_Im0", "Fm2_Im2"}));
}

// Fm0 and Fm1 share the resources object 130, which names Fm1 and Im0: Fm1
// has resources of its own when the page draws it and none when Fm0 does, so
// its images are named differently in the two places; the page has an Im0
// of its own.
TEST(XObjectMaps, FormWithAndWithoutOwnResources) {
  auto doc = pages_document(
      {{"/Fm0 Do /Fm1 Do /Im0 Do", "/Resources << /XObject << /Fm0 110 0 R /Fm1 111 0 R /Im0 121 0 R >> >>"}},
      {{110, form("/Fm1 Do", "/Resources 130 0 R")},
       {111, form("/Im0 Do", "/Resources 130 0 R")},
       {120, image(1, 1, "/ColorSpace /DeviceGray")},
       {121, image(1, 1, "/ColorSpace /DeviceGray")},
       {130, "<< /XObject << /Fm1 111 0 R /Im0 120 0 R >> >>"}});
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, 0);
  EXPECT_EQ(keys(*images), (std::vector<std::string>{"Fm0_Im0", "Fm1_Im0", "Im0"}));
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, 0);
  const TolFormXObject& fm0 = at(forms, "Fm0");
  const TolFormXObject& fm1 = at(forms, "Fm1");
  const TolFormXObject& fm1_in_fm0 = at(fm0.nested_forms, "Fm1");
  EXPECT_NE(fm1.nested_forms, nullptr);
  EXPECT_EQ(fm1_in_fm0.nested_forms, nullptr);
  // Im0 drawn by Fm1 is the image of the shared resources, in both places.
  for (const std::string& prefix :
       {form_image_prefix("", "Fm1", fm1), form_image_prefix(form_image_prefix("", "Fm0", fm0), "Fm1", fm1_in_fm0)}) {
    const TolImageXObject* im = find_image_xobject(*images, prefix, "Im0");
    EXPECT_EQ(im ? im->object_number : 0, 120) << prefix;
  }
}

// The form 112, with resources of its own naming Im0, drawn by Fm0 and Fm1
// (distinct forms with resources of their own) and by the page as Fm2 and
// Fm3: its image is found under every name that draws it.
TEST(XObjectMaps, FormReachedUnderSeveralNames) {
  auto doc = pages_document(
      {{"/Fm0 Do /Fm1 Do /Fm2 Do /Fm3 Do",
        "/Resources << /XObject << /Fm0 110 0 R /Fm1 111 0 R /Fm2 112 0 R /Fm3 112 0 R /Im0 121 0 R >> >>"}},
      {{110, form("/Fx Do", "/Resources << /XObject << /Fx 112 0 R >> >>")},
       {111, form("/Fx Do", "/Resources << /XObject << /Fx 112 0 R /Fy 112 0 R >> >>")},
       {112, form("/Im0 Do", "/Resources << /XObject << /Im0 120 0 R >> >>")},
       {120, image(1, 1, "/ColorSpace /DeviceGray")},
       {121, image(1, 1, "/ColorSpace /DeviceGray")}});
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, 0);
  EXPECT_EQ(keys(*images), (std::vector<std::string>{"Fm0_Fx_Im0", "Fm1_Fx_Im0", "Fm1_Fy_Im0", "Fm2_Im0",
                                                     "Fm3_Im0", "Im0"}));
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, 0);
  std::vector<std::string> prefixes;
  for (const std::string outer : {"Fm0", "Fm1"}) {
    const TolFormXObject& f = at(forms, outer);
    for (const auto& [inner, nested] : *f.nested_forms)
      prefixes.push_back(form_image_prefix(form_image_prefix("", outer, f), inner, nested));
  }
  for (const std::string page_name : {"Fm2", "Fm3"}) prefixes.push_back(form_image_prefix("", page_name, at(forms, page_name)));
  ASSERT_EQ(prefixes.size(), 5u);
  for (const std::string& prefix : prefixes) {
    const TolImageXObject* im = find_image_xobject(*images, prefix, "Im0");
    EXPECT_EQ(im ? im->object_number : 0, 120) << prefix;
  }
}

// Page 0 draws a chain of distinct forms F0 -> F1 -> ... -> F{n-1}, each with
// its own resources naming the next as Fm and the image Im; page 1 names
// F{deep} directly.
std::shared_ptr<TolPdfDocument> chain_document(int n, int deep) {
  std::map<int, std::string> objects{{100, image(1, 1, "/ColorSpace /DeviceGray")}};
  for (int k = 0; k < n; ++k) {
    std::string xobjects = "/Im 100 0 R ";
    if (k + 1 < n) xobjects += "/Fm " + std::to_string(1001 + k) + " 0 R ";
    objects[1000 + k] = form("/Fm Do /Im Do", "/Resources << /XObject << " + xobjects + ">> >>");
  }
  return pages_document({{"/Fm Do", "/Resources << /XObject << /Fm 1000 0 R >> >>"},
                         {"/Z Do", "/Resources << /XObject << /A 1000 0 R /Z " + std::to_string(1000 + deep) +
                                       " 0 R >> >>"}},
                        objects);
}

// Forms nested n levels below the map, following Fm.
int form_depth(const TolFormXObjectMapPtr& forms, const std::string& name) {
  int depth = 0;
  for (const TolFormXObjectMap* map = forms.get(); map && map->count(depth == 0 ? name : "Fm");) {
    const TolFormXObject& f = map->at(depth == 0 ? name : "Fm");
    ++depth;
    map = f.nested_forms.get();
  }
  return depth;
}

std::string chain_image_name(const std::string& first, int forms) {
  std::string name = first + "_";
  for (int k = 1; k < forms; ++k) name += "Fm_";
  return name + "Im";
}

// Every form the interpreter can run (depth 1 to 32) is collected, and the
// 33rd level too; deeper ones are left out, so a 10,000-deep chain builds
// quickly and without deep recursion.
TEST(XObjectMaps, DeepChainStopsAtTheNestingLimit) {
  auto doc = chain_document(10000, 9000);
  EXPECT_EQ(form_depth(get_page_form_xobject_map(*doc, 0), "Fm"), 33);
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, 0);
  EXPECT_EQ(images->size(), 33u);
  EXPECT_TRUE(images->count(chain_image_name("Fm", 33)));
  EXPECT_FALSE(images->count(chain_image_name("Fm", 34)));
}

// A form first met at the nesting limit and later nearer the page is
// collected to its full depth from there.
TEST(XObjectMaps, FormMetDeepAndThenNearThePage) {
  auto doc = chain_document(45, 30);
  // Page 1: A reaches F30 at level 31 first; Z names it at level 1.
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, 1);
  EXPECT_EQ(form_depth(forms, "A"), 33);
  EXPECT_EQ(form_depth(forms, "Z"), 15);
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, 1);
  EXPECT_TRUE(images->count(chain_image_name("A", 33)));
  EXPECT_TRUE(images->count(chain_image_name("Z", 15)));
}

TEST(XObjectMaps, PagesSharingResourcesShareMaps) {
  const std::string shared = "/Resources 130 0 R";
  auto doc = pages_document({{"/Fm0 Do", shared}, {"/Fm0 Do", shared}, {"", "/Resources << /XObject 131 0 R >>"}},
                            {{110, form("/Im0 Do", "/Resources << /XObject << /Im0 120 0 R >> >>")},
                             {120, image(1, 1, "/ColorSpace /DeviceGray /SMask 121 0 R")},
                             {121, image(1, 1, "/ColorSpace /DeviceGray", "\x7f")},
                             {130, "<< /XObject << /Fm0 110 0 R /Im0 120 0 R >> >>"},
                             {131, "<< /Fm0 110 0 R /Im5 120 0 R >>"}});
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, 0);
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, 0);
  EXPECT_EQ(get_page_form_xobject_map(*doc, 1), forms);
  EXPECT_EQ(get_page_image_xobject_map(*doc, 1), images);
  EXPECT_EQ(get_page_form_xobject_map(*doc, 0), forms);
  EXPECT_EQ(get_page_image_xobject_map(*doc, 0), images);
  EXPECT_EQ(keys(*images), (std::vector<std::string>{"Fm0_Im0", "Im0"}));

  // Page 2 names the same objects through an XObject dictionary given by
  // reference: its own maps, the same decoded buffers.
  const TolImageXObjectMapPtr other = get_page_image_xobject_map(*doc, 2);
  EXPECT_NE(other, images);
  EXPECT_EQ(keys(*other), (std::vector<std::string>{"Fm0_Im0", "Im5"}));
  EXPECT_EQ(other->at("Im5").data, images->at("Im0").data);
  ASSERT_NE(images->at("Im0").smask, nullptr);
  EXPECT_EQ(other->at("Im5").smask, images->at("Im0").smask);
  EXPECT_EQ(*images->at("Im0").smask, bytes_of("\x7f"));
  EXPECT_EQ(at(get_page_form_xobject_map(*doc, 2), "Fm0").content, at(forms, "Fm0").content);
}

// Pages whose resources have no /XObject key get empty maps without an entry
// each; a page after them with its own XObjects still gets them.
TEST(XObjectMaps, ResourcesWithoutXObjects) {
  const std::string shared = "/Resources 130 0 R";
  auto doc = pages_document({{"", shared}, {"", shared}, {"/Im0 Do", "/Resources << /XObject << /Im0 120 0 R >> >>"}},
                            {{120, image(1, 1, "/ColorSpace /DeviceGray")}, {130, "<< /Font << >> >>"}});
  for (int page : {0, 1, 0}) {
    EXPECT_TRUE(get_page_form_xobject_map(*doc, page)->empty()) << page;
    EXPECT_TRUE(get_page_image_xobject_map(*doc, page)->empty()) << page;
  }
  EXPECT_TRUE(resource_caches(*doc).form_map_by_page.empty());
  EXPECT_TRUE(resource_caches(*doc).image_map_by_page.empty());
  EXPECT_EQ(keys(*get_page_image_xobject_map(*doc, 2)), (std::vector<std::string>{"Im0"}));
  EXPECT_TRUE(get_page_form_xobject_map(*doc, 2)->empty());
}

// What the maps leave out, and pages that are not in the page list.
TEST(XObjectMaps, EntriesLeftOutAndIndicesOutside) {
  auto doc = pages_document(
      {{"", "/Resources << /XObject << /Img 120 0 R /Empty 110 0 R /Ps 111 0 R /Fm 112 0 R /Dangling 199 0 R "
            "/Neg -3 0 R >> >>"}},
      {{110, "<< /Type /XObject /Subtype /Form /Length 0 >>\nstream\nendstream"},
       {111, stream_object("x", "/Subtype /PS")},
       {112, form("q Q", "/Matrix [1 2 3 4 5]")},
       {120, image(1, 1, "/ColorSpace /DeviceGray")}});
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, 0);
  EXPECT_EQ(keys(*forms), (std::vector<std::string>{"Fm"}));
  EXPECT_EQ(forms->at("Fm").matrix, (TolFontMatrix{1, 0, 0, 1, 0, 0}));  // five numbers: identity
  EXPECT_EQ(keys(*get_page_image_xobject_map(*doc, 0)), (std::vector<std::string>{"Img"}));

  for (int index : {-1, 1, 1000}) {
    ASSERT_NE(get_page_form_xobject_map(*doc, index), nullptr);
    EXPECT_TRUE(get_page_form_xobject_map(*doc, index)->empty());
    EXPECT_TRUE(get_page_image_xobject_map(*doc, index)->empty());
    EXPECT_TRUE(resource_caches(*doc).form_map_by_page.count(index));
    EXPECT_TRUE(resource_caches(*doc).image_map_by_page.count(index));
  }

  // Without a page tree the document lists fallback pages, which have no
  // resources: the maps are empty rather than read from the wrong list.
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog >>");
  b.add(2, stream_object("BT (x) Tj ET"));
  b.add(3, "<< /Resources << /XObject << /Im0 4 0 R >> >> >>");
  b.add(4, image(1, 1, "/ColorSpace /DeviceGray"));
  auto fallback = TolPdfDocument::open_from_memory(to_bytes(b.build()));
  ASSERT_TRUE(fallback->page_object_ids().empty());
  ASSERT_EQ(fallback->count_pages(), 1u);
  EXPECT_TRUE(get_page_form_xobject_map(*fallback, 0)->empty());
  EXPECT_TRUE(get_page_image_xobject_map(*fallback, 0)->empty());
}

// One image object Im0 read from the dictionary extra and, where given, the
// object 130.
TolImageXObject one_image(const std::string& dict, const std::string& data = "\x01\x02\x03\x04",
                          std::map<int, std::string> objects = {}) {
  objects[120] = stream_object(data, "/Type /XObject /Subtype /Image " + dict);
  auto doc = pages_document({{"", "/Resources << /XObject << /Im0 120 0 R >> >>"}}, objects);
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, 0);
  if (!images->count("Im0")) {
    ADD_FAILURE() << "no image";
    return {};
  }
  return images->at("Im0");
}

TEST(ImageMap, SizeAndDepth) {
  struct Case {
    std::string dict;
    int width, height, bits;
  } cases[] = {
      {"/Width 3 /Height 2 /BitsPerComponent 4", 3, 2, 4},
      {"/Width 3 /Height 2", 3, 2, 8},
      {"/Width 3 /Height 2 /ImageMask true", 3, 2, 1},
      {"/Width 3 /Height 2 /ImageMask true /BitsPerComponent 1", 3, 2, 1},
      {"/Width 130 0 R /Height 2", 640, 2, 8},  // an indirect width is read from its object
      {"/Width 2147483647 /Height 1", 2147483647, 1, 8},
      // A value that is not a positive int leaves the image without a size.
      {"/Width 2147483648 /Height 2", 0, 2, 8},
      {"/Width 99999999999999999999999 /Height 2", 0, 2, 8},
      {"/Width -3 /Height 2", 0, 2, 8},
      {"/Width 3 /Height 0", 3, 0, 8},
      {"/Width 3 /Height 2 /BitsPerComponent 0", 0, 0, 0},
      {"/Width 3 /Height 2 /BitsPerComponent 4294967304", 0, 0, 0},  // 2^32 + 8 must not wrap to 8
      {"/Width /Three /Height 2", 0, 2, 8},
      {"/Height 2", 0, 2, 8},
  };
  for (const Case& c : cases) {
    const TolImageXObject im = one_image(c.dict, "\x01", {{130, "640"}});
    EXPECT_EQ(im.object_number, 120);
    EXPECT_EQ(im.width, c.width) << c.dict;
    EXPECT_EQ(im.height, c.height) << c.dict;
    EXPECT_EQ(im.bits_per_component, c.bits) << c.dict;
  }
}

TEST(ImageMap, ColourSpacesAndPalettes) {
  const std::map<int, std::string> objects = {
      {130, "[/Indexed /DeviceRGB 1 131 0 R]"},
      {131, stream_object(std::string("\xff\x00\x00\x00\xff\x00", 6), "", true)},
      {132, stream_object("profile", "/N 3")},
      {133, "(\\050\\051\\\\)"},
      {134, "  /DeviceCMYK  "},
      {135, "1"},
  };
  struct Case {
    std::string dict;
    std::string color_space;
    std::string lookup;
  } cases[] = {
      {"/ColorSpace /DeviceGray", "DeviceGray", ""},
      {"/ColorSpace [/Indexed /DeviceRGB 1 <FF0000 00FF00>]", "[/Indexed /DeviceRGB 1 <FF0000 00FF00>]",
       std::string("\xff\x00\x00\x00\xff\x00", 6)},
      // A palette stream through a referenced colour-space object, also when
      // an array follows /ColorSpace in the image dictionary.
      {"/ColorSpace 130 0 R", "[/Indexed /DeviceRGB 1 131 0 R]", std::string("\xff\x00\x00\x00\xff\x00", 6)},
      {"/ColorSpace 130 0 R /Decode [0 1]", "[/Indexed /DeviceRGB 1 131 0 R]",
       std::string("\xff\x00\x00\x00\xff\x00", 6)},
      // A nested base array: the whole array, its base's components.
      {"/ColorSpace [/Indexed [/ICCBased 132 0 R] 0 <0A0B0C>]", "[/Indexed [/ICCBased 132 0 R] 0 <0A0B0C>]",
       "\x0a\x0b\x0c"},
      // The palette comes as RGB, each entry through the base space. A
      // palette longer than the space defines is cut to (hival + 1) entries.
      {"/ColorSpace [/Indexed /DeviceGray 1 <0102030405>]", "[/Indexed /DeviceGray 1 <0102030405>]",
       "\x01\x01\x01\x02\x02\x02"},
      {"/ColorSpace [/Indexed /DeviceGray 135 0 R <0102030405>]", "[/Indexed /DeviceGray 135 0 R <0102030405>]",
       "\x01\x01\x01\x02\x02\x02"},
      {"/ColorSpace [/Indexed /DeviceGray 1 <00FF>]", "[/Indexed /DeviceGray 1 <00FF>]",
       std::string("\x00\x00\x00\xff\xff\xff", 6)},
      {"/ColorSpace [/Indexed /DeviceCMYK 0 <FF000000>]", "[/Indexed /DeviceCMYK 0 <FF000000>]",
       std::string("\x00\xff\xff", 3)},
      // Literal strings with their escapes, given inline or as an object.
      {"/ColorSpace [/Indexed /DeviceGray 2 (\\050a\\051)]", "[/Indexed /DeviceGray 2 (\\050a\\051)]",
       "(((aaa)))"},
      {"/ColorSpace [/I /DeviceGray 2 133 0 R]", "[/I /DeviceGray 2 133 0 R]", "((()))\\\\\\"},
      {"/ColorSpace 134 0 R", "DeviceCMYK", ""},
      {"/ColorSpace [/ICCBased 132 0 R]", "[/ICCBased 132 0 R]", ""},
      {"/ColorSpace [/Indexed /DeviceRGB]", "[/Indexed /DeviceRGB]", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const TolImageXObject im = one_image("/Width 1 /Height 1 " + c.dict, "\x01", objects);
    EXPECT_EQ(im.color_space, c.color_space) << c.dict;
    EXPECT_EQ(std::string(im.lookup.begin(), im.lookup.end()), c.lookup) << c.dict;
  }
}

TEST(ImageMap, FiltersDecodeArraysAndData) {
  const std::string jpeg = "\xff\xd8\xff\xe0 not really a jpeg";
  TolImageXObject im = one_image("/Width 1 /Height 1 /Filter /DCTDecode /Decode [1 0]", jpeg);
  EXPECT_EQ(im.filter, "DCTDecode");
  EXPECT_EQ(im.decode, (std::vector<float>{1, 0}));
  ASSERT_NE(im.data, nullptr);
  EXPECT_EQ(*im.data, bytes_of(jpeg));  // undecodable here: the raw bytes

  im = one_image("/Width 1 /Height 1 /Filter [/FlateDecode /DCTDecode] /DecodeParms [null null]", jpeg);
  EXPECT_EQ(im.filter, "[/FlateDecode /DCTDecode]");
  EXPECT_TRUE(im.decode.empty());

  const std::string samples = "\x10\x20\x30\x40";
  im = one_image("/Width 2 /Height 2 /Filter /FlateDecode", deflate_bytes(samples));
  EXPECT_EQ(im.filter, "FlateDecode");
  EXPECT_EQ(*im.data, bytes_of(samples));
  EXPECT_EQ(im.smask, nullptr);
}

}  // namespace
