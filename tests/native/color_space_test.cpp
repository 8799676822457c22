// Colour spaces: family names, arrays of every family, names that refer to
// other entries, spaces and functions given as objects, the page map and its
// caches, and hostile definitions.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "document/safety_limits.h"
#include "icc_fixtures.h"
#include "interpreter/interpreter.h"
#include "page_fixtures.h"
#include "test_support.h"

namespace {

using namespace TolExtract;
using tolvane_test::PageSpec;
using tolvane_test::PdfBuilder;
using tolvane_test::stream_object;
using tolvane_test::to_bytes;

struct Expected {
  int kind;
  int components;
  int base_kind = 0;
  int base_components = 0;
};

void expect_space(const TolColorSpacePtr& space, const Expected& want, const std::string& what) {
  ASSERT_TRUE(space) << what;
  EXPECT_EQ(space->kind, want.kind) << what;
  EXPECT_EQ(space->components, want.components) << what;
  EXPECT_EQ(space->base_kind, want.base_kind) << what;
  EXPECT_EQ(space->base_components, want.base_components) << what;
}

// Each family name maps to a fixed kind and component count: gray names give kind 1, RGB names 2,
// CMYK names 3, Lab 4 and Pattern 9 with no components. Matching is case-sensitive, so "devicergb"
// fails. Array-only families such as Indexed and ICCBased fail when given as a bare name, and so
// does the empty name; every failure gives kind 0 with 0 components.
TEST(ColorSpace, FamilyNames) {
  const std::pair<const char*, Expected> cases[] = {
      {"DeviceGray", {1, 1}}, {"G", {1, 1}},      {"CalGray", {1, 1}},    {"DeviceRGB", {2, 3}},
      {"RGB", {2, 3}},        {"CalRGB", {2, 3}}, {"DeviceCMYK", {3, 4}}, {"CMYK", {3, 4}},
      {"Lab", {4, 3}},        {"Pattern", {9, 0}}, {"devicergb", {0, 0}}, {"Indexed", {0, 0}},
      {"ICCBased", {0, 0}},   {"", {0, 0}},
  };
  // Each case checks the full record: base kind and base components default to 0 in Expected, so
  // this also checks that a plain family carries no base space.
  for (const auto& [name, want] : cases) expect_space(color_space_def_from_name(name), want, name);
  // Names give shared records: selecting one allocates nothing.
  EXPECT_EQ(color_space_def_from_name("DeviceRGB"), device_color_space(2));
}

// Parses colour space values as they would be written in a resource dictionary, with no document,
// so object references cannot be resolved.
TEST(ColorSpace, Values) {
  const std::string function4 = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 0.9 0.1] /N 1 >>";
  // ICCBased with no stream to read takes its kind from /N: 1, 3 and 4 give the matching device
  // kinds 1, 2 and 3. Any other count stays kind 5 with that many components. A missing /N or an
  // /N of 0 gives 3 components. Separation and DeviceN have base kind and base components from
  // their alternate; an unknown or absent alternate leaves them at 0.
  const std::pair<std::string, Expected> cases[] = {
      {"/DeviceRGB", {2, 3}},
      {"  /DeviceCMYK  ", {3, 4}},
      {"[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", {2, 3}},
      {"[/CalGray << /Gamma 2.2 >>]", {1, 1}},
      {"[/DeviceGray]", {1, 1}},
      {"[/ICCBased]", {5, 3}},
      {"[/ICCBased << /N 3 >>]", {2, 3}},
      {"[/ICCBased << /N 4 >>]", {3, 4}},
      {"[/ICCBased << /N 1 >>]", {1, 1}},
      {"[/ICCBased << /N 2 >>]", {5, 2}},
      {"[/ICCBased << /N 32 >>]", {5, 32}},
      {"[/ICCBased << /N 0 >>]", {5, 3}},
      {"[/ICCBased << /Alternate /DeviceRGB >>]", {5, 3}},
      {"[/ICCBased /DeviceRGB]", {5, 3}},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {4, 3}},
      {"[/Separation /Spot /DeviceCMYK " + function4 + "]", {6, 1, 3, 4}},
      {"[/Separation /Spot]", {6, 1}},
      {"[/Separation /Spot /NoSuchSpace]", {6, 1}},
      {"[/DeviceN [/C /M /Y] /DeviceCMYK " + function4 + "]", {7, 3, 3, 4}},
      {"[/DeviceN [(x) 5] /DeviceRGB]", {7, 1, 2, 3}},
      {"[/DeviceN 10 0 R /DeviceRGB]", {7, 1, 2, 3}},
      {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", {8, 1, 2, 3}},
      {"[/I /DeviceGray 255 (abc)]", {8, 1, 1, 1}},
      {"[/Indexed [/ICCBased << /N 4 >>] 3 <00>]", {8, 1, 3, 4}},
      {"[/Pattern /DeviceRGB]", {9, 3, 2, 3}},
      {"[/Pattern]", {9, 0}},
      {"/Pattern", {9, 0}},
      {"[/Shading]", {0, 0}},
      {"[]", {0, 0}},
      {"[5]", {0, 0}},
      {"42", {0, 0}},
      {"(DeviceRGB)", {0, 0}},
      {"", {0, 0}},
      // References need a document.
      {"7 0 R", {0, 0}},
  };
  // The second argument is the document and the third is left empty; a null document makes "7 0 R"
  // unusable.
  for (const auto& [text, want] : cases) expect_space(parse_color_space_def(text, nullptr, {}), want, text);

  // The exponential function's C0 and C1 hold four numbers each, so its outputs match the four
  // components of the DeviceCMYK alternate.
  const TolColorSpacePtr separation =
      parse_color_space_def("[/Separation /Spot /DeviceCMYK " + function4 + "]", nullptr, {});
  EXPECT_TRUE(separation->function.valid);
  EXPECT_EQ(separation->function.inputs, 1);
  EXPECT_EQ(separation->function.outputs, 4);
  // A function with no C0 or C1 still gets its output count from the alternate: DeviceCMYK gives
  // 4.
  const TolColorSpacePtr device_n = parse_color_space_def("[/DeviceN [/C /M /Y] /DeviceCMYK << /FunctionType 2 >>]",
                                                          nullptr, {});
  EXPECT_EQ(device_n->function.outputs, 4);
  // An alternate with no component count still sizes the transform by kind.
  EXPECT_EQ(parse_color_space_def("[/Separation /S /Lab << /FunctionType 2 >>]", nullptr, {})->function.outputs, 3);
  // A Pattern alternate has 0 components, yet the transform still gets 1 output, so a transform
  // never has 0 outputs here.
  EXPECT_EQ(parse_color_space_def("[/Separation /S /Pattern << /FunctionType 2 >>]", nullptr, {})->function.outputs,
            1);
}

// A Lab white point is kept only when it has three numbers and its Y is 1. A Y of 0, a two-number
// array, a reference with no document and a missing dictionary all give the default white point.
TEST(ColorSpace, LabWhitePoint) {
  const std::pair<std::string, std::array<float, 3>> cases[] = {
      {"[/Lab << /WhitePoint [0.9505 1.0 1.089] >>]", {0.9505f, 1.0f, 1.089f}},
      {"[/Lab << /WhitePoint [0.9505 0 1.089] >>]", {0.9642f, 1.0f, 0.8249f}},
      {"[/Lab << /WhitePoint [0.9505 1.0] >>]", {0.9642f, 1.0f, 0.8249f}},
      {"[/Lab 12 0 R]", {0.9642f, 1.0f, 0.8249f}},
      {"[/Lab]", {0.9642f, 1.0f, 0.8249f}},
  };
  for (const auto& [text, white] : cases) {
    const TolColorSpacePtr space = parse_color_space_def(text, nullptr, {});
    EXPECT_EQ(space->kind, 4) << text;
    EXPECT_EQ(space->white_point, white) << text;
  }
}

// Component counts above 32 make the space unusable. /N 32 is still accepted in the Values cases,
// while /N 33, a huge /N and a DeviceN of 33 colourants all give kind 0 with no valid transform.
TEST(ColorSpace, OversizedComponentCountsAreUnusable) {
  std::string names;
  // Builds 33 colourant names, /C0 to /C32, one more than the accepted count.
  for (int i = 0; i < 33; ++i) names += "/C" + std::to_string(i) + " ";
  for (const std::string& text :
       {std::string("[/ICCBased << /N 33 >>]"), std::string("[/ICCBased << /N 2000000000 >>]"),
        "[/DeviceN [" + names + "] /DeviceCMYK << /FunctionType 2 >>]"}) {
    const TolColorSpacePtr space = parse_color_space_def(text, nullptr, {});
    expect_space(space, {0, 0}, text);
    EXPECT_FALSE(space->function.valid) << text;
  }
  // As an alternate it leaves a Separation without a base kind, and its
  // transform gets no count from it.
  const TolColorSpacePtr separation =
      parse_color_space_def("[/Separation /S [/ICCBased << /N 2000000000 >>] << /FunctionType 2 >>]", nullptr, {});
  // The Separation itself still parses, as kind 6 with 1 component, but its base kind and base
  // components stay 0.
  expect_space(separation, {6, 1}, "separation over huge ICC");
  // With no usable alternate the transform falls back to 1 output, as with a Pattern alternate.
  EXPECT_EQ(separation->function.outputs, 1);
}

// Entries of a ColorSpace dictionary may name other entries. A name that points to itself, a loop
// of names and a name with no entry all end unusable. A key written twice keeps its last value. A
// key with no value is dropped.
TEST(ColorSpace, DictionaryEntriesReferToEachOther) {
  TolColorSpaceMap map;
  // The map counts CS0, CS1, Self, Loop1, Loop2, Sep, CS2, Missing and Twice, which is 9 keys;
  // Empty is not counted.
  parse_color_space_dict(nullptr,
                         "<< /CS0 /DeviceRGB /CS1 /CS0 /Self /Self /Loop1 /Loop2 /Loop2 /Loop1 "
                         "/Sep [/Separation /S /CS2] /CS2 /DeviceGray /Missing /Nowhere "
                         "/Twice /DeviceGray /Twice /DeviceCMYK /Empty >>",
                         map);
  expect_space(map["CS1"], {2, 3}, "CS1 -> CS0");
  expect_space(map["Self"], {0, 0}, "Self");
  expect_space(map["Loop1"], {0, 0}, "Loop1");
  // The alternate /CS2 of Sep is found through the dictionary, so base kind 1 and base components
  // 1 come from /DeviceGray.
  expect_space(map["Sep"], {6, 1, 1, 1}, "alternate named by entry");
  expect_space(map["Missing"], {0, 0}, "Missing");
  expect_space(map["Twice"], {3, 4}, "repeated key: the last wins");
  EXPECT_FALSE(map.count("Empty"));
  EXPECT_EQ(map.size(), 9u);

  // Names are followed to level 10: X0 -> X1 -> ... -> Xk = /DeviceRGB.
  auto chain = [](int links) {
    // chain(2) gives "<< /X0 /X1 /X1 /X2 /X2 /DeviceRGB >>". X0 needs two name steps before it
    // reaches the device name.
    std::string dict = "<<";
    for (int i = 0; i < links; ++i) dict += " /X" + std::to_string(i) + " /X" + std::to_string(i + 1);
    return dict + " /X" + std::to_string(links) + " /DeviceRGB >>";
  };
  TolColorSpaceMap ten, eleven;
  parse_color_space_dict(nullptr, chain(10), ten);
  parse_color_space_dict(nullptr, chain(11), eleven);
  // With 10 steps, X0 still reaches DeviceRGB; with 11 it is cut off and becomes unusable. X1 in
  // the 11-step chain is 10 steps away and so resolves.
  EXPECT_EQ(ten["X0"]->kind, 2);
  EXPECT_EQ(eleven["X0"]->kind, 0);
  EXPECT_EQ(eleven["X1"]->kind, 2);

  // Existing entries of the map are replaced, others kept.
  TolColorSpaceMap overlay = {{"A", device_color_space(1)}, {"B", device_color_space(1)}};
  // Parsing into a map that already has entries replaces only the keys the dictionary gives; A
  // keeps its earlier gray record.
  parse_color_space_dict(nullptr, "<< /B /DeviceCMYK >>", overlay);
  EXPECT_EQ(overlay["A"]->kind, 1);
  EXPECT_EQ(overlay["B"]->kind, 3);
  // Text that is not a dictionary leaves the map as it was: no entries are added or removed.
  parse_color_space_dict(nullptr, "<", overlay);
  EXPECT_EQ(overlay.size(), 2u);
}

// The profile's curves come from one curv entry of 0x0233. Read as an ICC 8.8 fixed-point gamma,
// that is 563/256 = 2.19921875, the value Icc3 checks below.
const std::string kSrgbProfile = tolvane_test::rgb_profile(tolvane_test::curv_tag({0x0233}));

// Wraps entries into the page resource text that pages_document expects, for example "/Resources
// << /ColorSpace << /A /DeviceRGB >> >>".
std::string page_color_spaces(const std::string& entries) {
  return "/Resources << /ColorSpace << " + entries + " >> >>";
}

// ICCBased streams and whole colour spaces stored as numbered objects. A stream that is not a
// profile, or an object that cannot be read, still gives an ICC-kind space with no profile. Arrays
// and names stored as objects read like written values.
TEST(ColorSpace, SpacesGivenAsObjects) {
  auto doc = tolvane_test::pages_document(
      {{"", page_color_spaces("/Icc3 [/ICCBased 100 0 R] /Icc4 [/ICCBased 101 0 R] /Icc1 [/ICCBased 102 0 R] "
                              "/Bad [/ICCBased 103 0 R] /Unread [/ICCBased 999 0 R] /Icc5 [/ICCBased 104 0 R] "
                              "/Direct 100 0 R /Arr 105 0 R /Name 106 0 R /LabRef [/ICCBased 105 0 R] "
                              "/Flate [/ICCBased 107 0 R] /NotStream [/ICCBased 108 0 R]")}},
      {{100, stream_object(kSrgbProfile, "/N 3")},
       {101, stream_object(kSrgbProfile, "/N 4")},
       {102, stream_object(kSrgbProfile, "/N 1")},
       {103, stream_object(std::string(200, 'x'), "/N 3")},
       {104, stream_object("abc", "/N 5")},
       {105, "[/Lab << /WhitePoint [0.95 1 1.09] >>]"},
       {106, "/DeviceCMYK"},
       {107, stream_object(kSrgbProfile, "/N 3", true)},
       {108, "<< /N 3 >>"}});
  // Page 0 lists 12 colour space names, and all 12 must appear in the map, including the unusable
  // ones.
  TolColorSpaceMap map = get_page_color_space_map(*doc, 0);
  ASSERT_EQ(map.size(), 12u);
  // With a readable profile and /N 3, the space stays kind 5 and carries the profile, unlike a
  // written /N 3 with no stream, which becomes DeviceRGB.
  expect_space(map["Icc3"], {5, 3}, "Icc3");
  EXPECT_TRUE(map["Icc3"]->has_icc_profile);
  EXPECT_NEAR(map["Icc3"]->tone_curves[1].gamma, 2.19921875f, 1e-6);
  EXPECT_TRUE(map["Flate"]->has_icc_profile);
  // The same profile under /N 4 or /N 1 gives the matching device kind instead, so /N decides the
  // kind here.
  expect_space(map["Icc4"], {3, 4}, "Icc4");
  expect_space(map["Icc1"], {1, 1}, "Icc1");
  // 200 bytes of 'x' are not a profile, so has_icc_profile is false while kind 5 and 3 components
  // remain.
  expect_space(map["Bad"], {5, 3}, "profile that cannot be read");
  EXPECT_FALSE(map["Bad"]->has_icc_profile);
  expect_space(map["Unread"], {5, 3}, "object that cannot be read");
  // /N 5 over a three-byte stream keeps its 5 components.
  expect_space(map["Icc5"], {5, 5}, "Icc5");
  expect_space(map["Direct"], {5, 3}, "ICC stream named directly");
  EXPECT_TRUE(map["Direct"]->has_icc_profile);
  expect_space(map["Arr"], {4, 3}, "array object");
  EXPECT_FLOAT_EQ(map["Arr"]->white_point[0], 0.95f);
  expect_space(map["Name"], {3, 4}, "name object");
  // ICCBased over an object that is not a stream (an array or a plain dictionary) falls back to
  // kind 5 with 3 components.
  expect_space(map["LabRef"], {5, 3}, "ICCBased over a Lab object");
  expect_space(map["NotStream"], {5, 3}, "ICCBased over a dictionary object");
  // One profile stream, one record, however it is named.
  EXPECT_EQ(map["Icc3"], map["Direct"]);
}

// Tint transforms given as objects. A sampled stream is read whether stored plainly or with
// stream_object's third argument set. An exponential dictionary sizes its outputs from the
// alternate, a sampled stream too short for its table is rejected, and an array of functions is
// not accepted.
TEST(ColorSpace, TintTransformObjects) {
  // Two sample points of four outputs at 8 bits each need 2 × 4 = 8 bytes, exactly the size of
  // samples.
  const std::string sampled = "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8";
  const std::string samples("\x00\x00\x00\x00\xFF\x80\x00\x40", 8);
  auto doc = tolvane_test::pages_document(
      {{"", page_color_spaces("/Sampled [/Separation /S /DeviceCMYK 100 0 R] "
                              "/Flate [/Separation /S /DeviceCMYK 101 0 R] "
                              "/Exp [/Separation /S /DeviceRGB 102 0 R] "
                              "/Short [/Separation /S /DeviceCMYK 103 0 R] "
                              "/Array [/Separation /S /DeviceCMYK [104 0 R]] "
                              "/DevN [/DeviceN [/A /B] /DeviceCMYK 102 0 R]")},
       {"", page_color_spaces("/Other [/Separation /T /DeviceCMYK 100 0 R]")}},
      {{100, stream_object(samples, sampled)},
       {101, stream_object(samples, sampled, true)},
       {102, "<< /FunctionType 2 /C0 [0 0 0] /C1 [1 0.5 0] /N 1 >>"},
       {103, stream_object(samples.substr(0, 7), sampled)},
       {104, "<< /FunctionType 2 >>"}});
  TolColorSpaceMap map = get_page_color_space_map(*doc, 0);
  for (const char* name : {"Sampled", "Flate"}) {
    const PdfFunction& f = map[name]->function;
    ASSERT_TRUE(f.valid) << name;
    EXPECT_EQ(f.function_type, 0) << name;
    // At input 1 the function returns the second sample point. Its second 8-bit sample, scaled to
    // the Range [0 1], comes to 128/255.
    EXPECT_EQ(evaluate_pdf_function(f, 1.0f)[1], 128.0f / 255) << name;
  }
  EXPECT_EQ(map["Exp"]->function.outputs, 3);
  EXPECT_EQ(map["DevN"]->function.outputs, 4);
  // Object 103 holds 7 bytes, one short of the 8 the table needs, so the function is rejected.
  EXPECT_FALSE(map["Short"]->function.valid);
  // An array holding a function is not read as a transform, but the space keeps its alternate's
  // base kind and base components.
  EXPECT_FALSE(map["Array"]->function.valid);
  expect_space(map["Array"], {6, 1, 3, 4}, "array of functions");
  // The table of a function object is shared by every space that uses it.
  const TolColorSpaceMap other = get_page_color_space_map(*doc, 1);
  // Page 1 uses object 100 under another colourant name, so its space is a separate record. Yet
  // the sample table's storage is the same, as the data pointers show.
  EXPECT_NE(other.at("Other"), map["Sampled"]);
  EXPECT_EQ(other.at("Other")->function.samples.data(), map["Sampled"]->function.samples.data());
  EXPECT_EQ(map["Sampled"]->function.samples.size(), 8u);
}

// A DeviceN space of three colourants over an ICC alternate, with a
// 13x13x13 sampled transform that is read but never evaluated: without the
// transform's outputs the three tints convert as RGB through the alternate's
// component count.
TEST(ColorSpace, DeviceNWithThreeInputTransform) {
  // 13 × 13 × 13 grid points with 3 outputs each give 6591 bytes. Every byte is the same value, so
  // the samples alone would not tell the tints apart.
  const std::string samples(13 * 13 * 13 * 3, '\x80');
  auto doc = tolvane_test::pages_document(
      {{"", page_color_spaces("/CS0 [/DeviceN [/Red /Green /Blue] 100 0 R 101 0 R]")}},
      {{100, "[/ICCBased 102 0 R]"},
       {101, stream_object(samples, "/FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1] "
                                    "/Size [13 13 13] /BitsPerSample 8", true)},
       {102, stream_object(kSrgbProfile, "/N 3")}});
  const TolColorSpaceMap map = get_page_color_space_map(*doc, 0);
  ASSERT_TRUE(map.count("CS0"));
  const TolColorSpaceDef& space = *map.at("CS0");
  expect_space(map.at("CS0"), {7, 3, 5, 3}, "CS0");
  ASSERT_TRUE(space.function.valid);
  EXPECT_EQ(space.function.inputs, 3);
  EXPECT_EQ(space.function.outputs, 3);
  EXPECT_EQ(space.function.samples.size(), 13u * 13 * 13 * 3);
  // Evaluating with a single input value returns nothing for a function of three inputs.
  EXPECT_TRUE(evaluate_pdf_function(space.function, 0.5f).empty());
  std::vector<ContentOperand> tints(3);
  const double values[] = {0.2, 0.4, 0.6};
  for (int i = 0; i < 3; ++i) {
    tints[i].kind = ContentOperand::kNumber;
    tints[i].number = values[i];
  }
  std::uint32_t rgb = 0;
  color_operands_to_rgb(space, tints, rgb);
  // Tints pass straight through as RGB: 0.2, 0.4 and 0.6 times 255 give 51, 102 and 153, which is
  // 0x33, 0x66 and 0x99.
  EXPECT_EQ(rgb, 0x336699u);
}

// Where each page's map comes from. A page may list its own colour spaces or have no resources at
// all, in which case it takes the inherited ones from the last argument. Its resources may be a
// shared object, or its ColorSpace entry may be a reference. A resources dictionary with no
// ColorSpace entry gives an empty map.
TEST(ColorSpace, PageMaps) {
  auto doc = tolvane_test::pages_document(
      {{"", page_color_spaces("/CS0 /DeviceRGB")},
       {"", ""},
       {"", "/Resources 100 0 R"},
       {"", "/Resources 100 0 R"},
       {"", "/Resources << /ColorSpace 101 0 R >>"},
       {"", "/Resources << /ColorSpace 102 0 R >>"},
       {"", "/Resources << /Font << >> >>"}},
      {{100, "<< /ColorSpace << /Shared [/Pattern /DeviceCMYK] >> >>"},
       {101, "<< /ByRef /DeviceGray >>"},
       {102, "[0 0] << /InBody /DeviceCMYK >>"}},
      "/Resources << /ColorSpace << /Inherited /DeviceCMYK >> >>");
  EXPECT_EQ(get_page_color_space_map(*doc, 0).at("CS0")->kind, 2);
  // Page 1 has no /Resources, so it takes the resources set on the page tree by the last argument
  // of pages_document.
  EXPECT_EQ(get_page_color_space_map(*doc, 1).at("Inherited")->kind, 3);
  const TolColorSpaceMap shared = get_page_color_space_map(*doc, 2);
  expect_space(shared.at("Shared"), {9, 4, 3, 4}, "Shared");
  // Pages with one resources dictionary share its records.
  EXPECT_EQ(get_page_color_space_map(*doc, 3).at("Shared"), shared.at("Shared"));
  // Page 4's /ColorSpace is a reference to a dictionary object, and it is followed.
  EXPECT_EQ(get_page_color_space_map(*doc, 4).at("ByRef")->kind, 1);
  // Object 102 has an array before its dictionary, and the dictionary is still read.
  EXPECT_EQ(get_page_color_space_map(*doc, 5).at("InBody")->kind, 3);
  // Nearest resources win, even without a /ColorSpace entry.
  EXPECT_TRUE(get_page_color_space_map(*doc, 6).empty());
  // Page indexes below 0 or past the last page give an empty map rather than an error.
  for (int page : {-1, 7, 1000000}) EXPECT_TRUE(get_page_color_space_map(*doc, page).empty()) << page;
}

// Names of one Indexed entry share one record, and pages of one resources
// dictionary share the parsed map; the lookup string may be written with
// white space and an odd count of digits.
TEST(ColorSpace, NamesOfOneIndexedSpaceShareItsRecord) {
  // Both pages point to one resources object, which is what lets them share a single parsed map.
  const std::string shared = "/Resources 100 0 R";
  auto doc = tolvane_test::pages_document(
      {{"", shared}, {"", shared}},
      {{100, "<< /ColorSpace << /I1 /Table /Table [/Indexed /DeviceRGB 1 <ff 00 00\n00 ff 0>] /I2 /Table >> >>"}});
  // The shared form returns a pointer to the map, so two pages with one resources object get the
  // same pointer.
  const TolColorSpaceMapPtr map = get_page_color_space_map_shared(*doc, 0);
  EXPECT_EQ(get_page_color_space_map_shared(*doc, 1), map);
  // Three entries: I1, I2 and Table.
  ASSERT_EQ(map->size(), 3u);
  // The entry read by name is one record for both names (read one level
  // deeper than the entry itself, so a record of its own).
  EXPECT_EQ(map->at("I1"), map->at("I2"));
  // The palette is read from a hex string containing white space, with 2 × 3 = 6 bytes. Its odd
  // last digit is taken as if followed by 0, which completes 00 FF 00.
  for (const char* name : {"Table", "I1"}) {
    ASSERT_NE(map->at(name)->palette, nullptr) << name;
    EXPECT_EQ(*map->at(name)->palette, (std::vector<std::uint32_t>{0xff0000u, 0x00ff00u})) << name;
  }
}

// A page whose parent chain loops, page 3 to node 4 and back, with no resources anywhere; the map
// must come back empty without hanging.
TEST(ColorSpace, ParentLoopWithoutResources) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 4 0 R >>");
  b.add(4, "<< /Type /Pages /Parent 3 0 R >>");
  auto doc = TolPdfDocument::open_from_memory(to_bytes(b.build()));
  ASSERT_EQ(doc->page_object_ids().size(), 1u);
  EXPECT_TRUE(get_page_color_space_map(*doc, 0).empty());
}

// Documents read by their content streams alone have pages but no page list.
TEST(ColorSpace, FallbackPagesHaveNoColorSpaces) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog >>");
  b.add(2, stream_object("BT /F1 12 Tf (Hello) Tj ET"));
  // Object 3 looks like a page's resources, but with no page tree it is never used as one.
  b.add(3, "<< /Resources << /ColorSpace << /CS0 /DeviceRGB >> >> >>");
  auto doc = TolPdfDocument::open_from_memory(to_bytes(b.build()));
  // The document counts one page although its page list is empty; the map of that page is empty.
  ASSERT_TRUE(doc->page_object_ids().empty());
  ASSERT_EQ(doc->count_pages(), 1u);
  EXPECT_TRUE(get_page_color_space_map(*doc, 0).empty());
}

// An object whose value is a name of its dictionary reads differently in each
// dictionary; an object that names nothing reads once.
TEST(ColorSpace, ObjectsNamingDictionaryEntries) {
  // Object 100 names /Base, so it resolves against each page's own dictionary: RGB on the first
  // page and gray on the second. Object 101 names no entry and is read once, shared by both pages.
  auto doc = tolvane_test::pages_document(
      {{"", page_color_spaces("/A 100 0 R /B 101 0 R /Base /DeviceRGB")},
       {"", page_color_spaces("/A 100 0 R /B 101 0 R /Base /DeviceGray")}},
      {{100, "[/Pattern /Base]"}, {101, "[/Indexed /DeviceCMYK 1 <00>]"}});
  const TolColorSpaceMap first = get_page_color_space_map(*doc, 0);
  const TolColorSpaceMap second = get_page_color_space_map(*doc, 1);
  expect_space(first.at("A"), {9, 3, 2, 3}, "first page");
  expect_space(second.at("A"), {9, 1, 1, 1}, "second page");
  EXPECT_EQ(first.at("B"), second.at("B"));
}

// Each parser must accept a null document. The last argument of parse_tint_transform is a nesting
// level: 10 is still read and 11 is refused, matching the 10-step name limit.
TEST(ColorSpace, ParsersTakeAnAbsentDocument) {
  expect_space(parse_color_space_object(5, nullptr, {}), {0, 0}, "object without document");
  TolColorSpaceDef space;
  // A reference cannot be resolved without a document, so the transform stays invalid.
  parse_tint_transform("5 0 R", nullptr, 1, 1, space, 0);
  EXPECT_FALSE(space.function.valid);
  parse_tint_transform("<< /FunctionType 2 >>", nullptr, 1, 1, space, 11);
  EXPECT_FALSE(space.function.valid);
  parse_tint_transform("<< /FunctionType 2 >>", nullptr, 1, 1, space, 10);
  EXPECT_TRUE(space.function.valid);
}

// Runs check with a 1 GiB address space (none under the address sanitizer,
// which reserves far more) and a 60 s alarm, and exits 0 when it holds.
[[noreturn]] void run_bounded(bool (*check)()) {
  // The address sanitizer reserves far more than 1 GiB of address space, so the limit is set only
  // without it.
  if (!tolvane_test::kAddressSanitizer) {
    const rlim_t one_gib = rlim_t{1} << 30;
    const rlimit limit{one_gib, one_gib};
    // EXPECT_EXIT runs this in a child process, so the memory limit and the alarm never reach the
    // rest of the test run.
    setrlimit(RLIMIT_AS, &limit);
  }
  alarm(60);
  // std::_Exit skips destructors and atexit handlers, so the child's exit code comes from check
  // alone.
  std::_Exit(check() ? 0 : 1);
}

// Builds one page full of hostile colour spaces and checks that each is turned down, while the
// entries after them still parse. The test passes only when this finishes within the alarm and the
// memory limit.
bool hostile_page_reads_promptly() {
  // 100000 nested brackets around a device name, far beyond any nesting the parser accepts.
  const std::string deep_array = std::string(100000, '[') + "/DeviceRGB" + std::string(100000, ']');
  const std::string deep_dict = std::string(100000, '<') + std::string(100000, '>');
  std::string deep_key;
  // 50000 unclosed "<< /K " openings followed by 100000 '>' characters sit between /After and
  // /Last, so the text after them must still be readable.
  for (int i = 0; i < 50000; ++i) deep_key += "<< /K ";
  deep_key += std::string(100000, '>');
  // Object 102 claims 2000000000 sample points of 3 outputs at 32 bits each, over only 64 bytes of
  // data.
  auto doc = tolvane_test::pages_document(
      {{"", page_color_spaces("/Huge 100 0 R /HugeArr [/ICCBased 100 0 R] "
                              "/Sep [/Separation /S 100 0 R << /FunctionType 2 /N 1 >>] "
                              "/Self /Self /Obj 101 0 R /SepTable [/Separation /S /DeviceRGB 102 0 R] "
                              "/Deep " + deep_array + " /DeepDict " + deep_dict + " /After /DeviceGray " +
                              deep_key + " /Last /DeviceCMYK")}},
      {{100, stream_object(std::string(64, 'x'), "/N 2000000000")},
       {101, "101 0 R"},
       {102, stream_object(std::string(64, 'x'),
                           "/FunctionType 0 /Size [2000000000] /BitsPerSample 32 /Range [0 1 0 1 0 1]")}});
  const TolColorSpaceMap map = get_page_color_space_map(*doc, 0);
  // Missing names give -1, so an entry that was dropped fails every check below.
  auto kind = [&](const char* name) { return map.count(name) ? map.at(name)->kind : -1; };
  // Each huge or looping entry must be unusable, yet /After, read after the deep entries, must
  // still be a gray space.
  return kind("Huge") == 0 && kind("HugeArr") == 0 && kind("Sep") == 6 && map.at("Sep")->base_kind == 0 &&
         map.at("Sep")->function.outputs == 1 && kind("Self") == 0 && kind("Obj") == 0 && kind("SepTable") == 6 &&
         !map.at("SepTable")->function.valid && kind("Deep") == 0 && kind("DeepDict") == 0 &&
         kind("After") == 1;
}

TEST(ColorSpaceHostile, ReadsPromptlyWithBoundedMemory) {
  EXPECT_EXIT(run_bounded(hostile_page_reads_promptly), ::testing::ExitedWithCode(0), "");
}

}  // namespace
