// The compiled Unicode tables against the UCD 16.0.0 JSON files, for every
// code point, and the documented cases of each query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "extract/extract.h"
#include "unicode/unicode.h"
#include "test_support.h"

namespace {

// Size of the code space: code points 0 through 0x10FFFF.
constexpr std::uint32_t kCodePoints = 0x110000;

// Value names in the order of the numbers the queries return.
const std::vector<std::string> kCategories = {"Cc", "Cf", "Cn", "Co", "Cs", "Ll", "Lm", "Lo", "Lt", "Lu",
                                              "Mc", "Me", "Mn", "Nd", "Nl", "No", "Pc", "Pd", "Pe", "Pf",
                                              "Pi", "Po", "Ps", "Sc", "Sk", "Sm", "So", "Zl", "Zp", "Zs"};
// Index 18, ON, is the default bidi class for code points that UnicodeData does not list.
const std::vector<std::string> kBidiClasses = {"L",  "LRE", "LRO", "R",  "AL", "RLE", "RLO", "PDF",
                                               "EN", "ES",  "ET",  "AN", "CS", "NSM", "BN",  "B",
                                               "S",  "WS",  "ON",  "LRI", "RLI", "FSI", "PDI"};
// N is the default for code points that the file does not list.
const std::vector<std::string> kWidths = {"F", "H", "W", "Na", "A", "N"};
// by_range must add no names to a copy of this list, which the first test checks.
const std::vector<std::string> kLineBreaks = {
    "OP", "CL", "CP", "QU", "GL", "NS", "EX", "SY", "IS", "PR", "PO", "NU", "AL", "HL", "ID", "IN",
    "HY", "BA", "BB", "B2", "ZW", "CM", "WJ", "H2", "H3", "JL", "JV", "JT", "RI", "EB", "EM", "ZWJ",
    "AI", "BK", "CB", "CJ", "CR", "LF", "NL", "SA", "SG", "SP", "XX", "AK", "AP", "AS", "VF", "VI"};
// Script numbers the queries must return for these names; other scripts only need distinct
// numbers.
const std::map<std::string, int> kFixedScripts = {
    {"Common", 0},  {"Latin", 1},      {"Greek", 2},     {"Cyrillic", 3},  {"Armenian", 4},
    {"Hebrew", 5},  {"Arabic", 6},     {"Devanagari", 9}, {"Thai", 19},    {"Hangul", 24},
    {"Hiragana", 32}, {"Katakana", 33}, {"Han", 35},      {"Inherited", 40}, {"Unknown", 102}};

std::filesystem::path ucd_dir() { return std::filesystem::path(TOLVANE_SOURCE_DIR) / "tools" / "data" / "ucd-16.0.0"; }

// Each file holds its data under a key equal to its own name.
nlohmann::json load(const std::string& name) {
  const std::string text = tolvane_test::read_file(ucd_dir() / (name + ".json"));
  return nlohmann::json::parse(text)[name];
}

// Code points are stored in the JSON as hex strings.
std::uint32_t hex(const nlohmann::json& value) { return std::stoul(value.get<std::string>(), nullptr, 16); }

// Unlike by_range, an unknown name is reported as a failure and gives -1 instead of being added.
int index_of(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  ADD_FAILURE() << "unknown value " << name;
  return -1;
}

// Spreads the "range" entries of a file over per-code-point values: indexes
// in names, which gains the names it does not hold yet.
std::vector<int> by_range(const nlohmann::json& entries, const char* key, std::vector<std::string>& names,
                          const std::string& missing) {
  // Returns the existing index or appends the name; the missing value is looked up first, so a
  // list that starts empty gets it at index 0.
  auto id = [&names](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    names.push_back(name);
    return static_cast<int>(names.size() - 1);
  };
  // The fill ends one past the last code point because ranges are inclusive; where entries
  // overlap, the later one wins.
  std::vector<int> values(kCodePoints, id(missing));
  for (const auto& entry : entries) {
    const int value = id(entry[key].get<std::string>());
    std::fill(values.begin() + hex(entry["range"].front()), values.begin() + hex(entry["range"].back()) + 1, value);
  }
  return values;
}

// A mapping that starts with an angle-bracketed tag is a compatibility one: the tag is skipped and
// the hex values after it are read. Example: "<compat> 0066 0069" gives canonical false and {0x66,
// 0x69}, while "0065 0301" gives canonical true.
std::vector<std::uint32_t> parse_mapping(const std::string& text, bool* canonical) {
  std::vector<std::uint32_t> out;
  *canonical = text[0] != '<';
  std::size_t pos = *canonical ? 0 : text.find('>') + 1;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    std::size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(std::stoul(text.substr(pos, end - pos), nullptr, 16));
    pos = end;
  }
  return out;
}

// What UnicodeData.json says of every code point.
struct UnicodeData {
  // Defaults for code points the file does not list: category index 2 (Cn), combining class 0 and
  // bidi index 18 (ON).
  std::vector<int> category = std::vector<int>(kCodePoints, 2);
  std::vector<int> combining = std::vector<int>(kCodePoints, 0);
  std::vector<int> bidi = std::vector<int>(kCodePoints, 18);
  // Maps a code point to its canonical flag and mapping, only for entries that have a mapping.
  std::map<std::uint32_t, std::pair<bool, std::vector<std::uint32_t>>> decompositions;
};

UnicodeData read_unicode_data() {
  UnicodeData data;
  const nlohmann::json entries = load("UnicodeData");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const std::uint32_t first = hex(entry["codepoint"]);
    std::uint32_t last = first;
    const std::string name = entry["name"];
    // For a range written as two entries, the next entry supplies the last code point, and the
    // loop index moves past it.
    if (name.ends_with(", First>")) last = hex(entries[++i]["codepoint"]);
    for (std::uint32_t cp = first; cp <= last; ++cp) {
      data.category[cp] = index_of(kCategories, entry["category"]);
      data.combining[cp] = std::stoi(entry["canonicalCombiningClass"].get<std::string>());
      data.bidi[cp] = index_of(kBidiClasses, entry["bidirectionalCategory"]);
    }
    if (entry.contains("characterDecompositionMapping")) {
      bool canonical = false;
      auto mapping = parse_mapping(entry["characterDecompositionMapping"], &canonical);
      // A mapping on a range's first entry is stored for that one code point only.
      data.decompositions[first] = {canonical, std::move(mapping)};
    }
  }
  return data;
}

class UcdTables : public ::testing::Test {
 protected:
  // Every test in the fixture fails at once when the data directory is absent.
  void SetUp() override {
    if (!std::filesystem::is_directory(ucd_dir())) FAIL() << "no UCD data at " << ucd_dir();
  }
};

TEST_F(UcdTables, EveryPropertyOfEveryCodePointMatchesTheDatabase) {
  const UnicodeData data = read_unicode_data();
  // Widths and line breaks start from the query order, so by_range only appends names it does not
  // know; scripts start empty and collect names in the order first seen.
  std::vector<std::string> widths_seen = kWidths, line_breaks_seen = kLineBreaks, script_names;
  const auto widths = by_range(load("EastAsianWidth"), "width", widths_seen, "N");
  const auto line_breaks = by_range(load("LineBreak"), "lineBreakProperty", line_breaks_seen, "XX");
  const auto scripts = by_range(load("Scripts"), "script", script_names, "Unknown");
  // Equal lists prove that the files hold no value names outside the query order.
  EXPECT_EQ(widths_seen, kWidths);
  EXPECT_EQ(line_breaks_seen, kLineBreaks);

  std::vector<int> script_numbers(script_names.size(), -1);
  std::unordered_set<std::uint64_t> records;
  int differences = 0;
  // Counts every mismatch but reports only the first 20, so a systematic error does not flood the
  // output.
  auto expect = [&](bool same, std::uint32_t cp, const char* what) {
    if (same) return;
    if (++differences <= 20) ADD_FAILURE() << what << " differs at U+" << std::hex << cp;
  };
  for (std::uint32_t cp = 0; cp < kCodePoints; ++cp) {
    expect(ucdn_get_general_category(cp) == data.category[cp], cp, "category");
    expect(ucdn_get_combining_class(cp) == data.combining[cp], cp, "combining class");
    expect(ucdn_get_bidi_class(cp) == data.bidi[cp], cp, "bidi class");
    expect(ucdn_get_east_asian_width(cp) == widths[cp], cp, "east asian width");
    expect(ucdn_get_linebreak_class(cp) == line_breaks[cp], cp, "line break");
    // One number per script: the first code point of a script fixes it.
    const int script = ucdn_get_script(cp);
    // Script numbers are not known in advance, so the test takes each name's number from its first
    // code point and requires every later code point of that name to return the same number.
    if (script_numbers[scripts[cp]] < 0) script_numbers[scripts[cp]] = script;
    expect(script_numbers[scripts[cp]] == script, cp, "script");

    // 18 values is the longest mapping, the U+FDFA case checked below.
    std::uint32_t mapping[18];
    const int length = ucdn_compat_decompose(cp, mapping);
    const auto it = data.decompositions.find(cp);
    const std::vector<std::uint32_t> none;
    const std::vector<std::uint32_t>& expected = it == data.decompositions.end() ? none : it->second.second;
    // ucdn_compat_decompose returns the full mapping, canonical or compatibility; with no entry it
    // must return length zero.
    expect(std::vector<std::uint32_t>(mapping, mapping + length) == expected, cp, "decomposition");

    std::uint32_t a = 0, b = 0;
    const bool canonical = it != data.decompositions.end() && it->second.first;
    // Hangul syllables have no mapping in UnicodeData; they are decomposed arithmetically and are
    // checked in CompositionsMatchTheDatabase.
    if (cp < 0xAC00 || cp > 0xD7A3) {
      // Returns one canonical step as a pair; a singleton sets b to 0, which is why the second
      // expected value falls back to 0.
      const bool decomposes = ucdn_decompose(cp, &a, &b) == 1;
      expect(decomposes == canonical, cp, "canonical decomposition");
      if (decomposes && canonical)
        expect(a == expected[0] && b == (expected.size() > 1 ? expected[1] : 0), cp, "canonical decomposition");
    }
    // Packs the six properties one byte each into a key, so the number of distinct keys checks how
    // many combinations the tables hold.
    std::uint64_t record = 0;
    for (int value : {ucdn_get_general_category(cp), ucdn_get_combining_class(cp), ucdn_get_bidi_class(cp),
                      ucdn_get_east_asian_width(cp), script, ucdn_get_linebreak_class(cp)})
      record = record << 8 | static_cast<std::uint8_t>(value);
    records.insert(record);
  }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(records.size(), 1168u);

  // Scripts: distinct names have distinct numbers in 0..170, some of them fixed.
  std::set<int> numbers;
  for (std::size_t i = 0; i < script_names.size(); ++i) {
    const std::string& name = script_names[i];
    const int number = script_numbers[i];
    numbers.insert(number);
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 170);
    const auto fixed = kFixedScripts.find(name);
    if (fixed != kFixedScripts.end()) EXPECT_EQ(number, fixed->second) << name;
  }
  // 171 distinct names get 171 distinct numbers in 0 to 170, so the numbers fill that range
  // exactly.
  EXPECT_EQ(script_numbers.size(), 171u);
  EXPECT_EQ(numbers.size(), script_numbers.size());
}

TEST_F(UcdTables, MirrorsAndBracketsMatchTheDatabase) {
  std::map<std::uint32_t, std::uint32_t> mirrors;
  const nlohmann::json mirroring = load("BidiMirroring");
  // BidiMirroring is an object keyed by hex code point, with the mirror as the value.
  for (const auto& [code, mirror] : mirroring.items()) mirrors[std::stoul(code, nullptr, 16)] = hex(mirror);
  std::map<std::uint32_t, std::pair<std::uint32_t, int>> brackets;
  // Type 0 is an opening bracket and 1 a closing one; 2 below stands for no bracket, as the query
  // numbers them.
  for (const auto& entry : load("BidiBrackets"))
    brackets[hex(entry["codepoint"])] = {hex(entry["bracket"]), entry["type"] == "o" ? 0 : 1};
  EXPECT_EQ(mirrors.size(), 428u);
  EXPECT_EQ(brackets.size(), 128u);

  int differences = 0;
  // Above the code space too: those have no entry.
  for (std::uint32_t cp = 0; cp < kCodePoints + 16; ++cp) {
    const auto m = mirrors.find(cp);
    // A code point with no entry mirrors to itself and is its own paired bracket; mirrored is 1
    // exactly when the mirror differs.
    const std::uint32_t mirror = m == mirrors.end() ? cp : m->second;
    const auto b = brackets.find(cp);
    const std::uint32_t pair = b == brackets.end() ? cp : b->second.first;
    const int type = b == brackets.end() ? 2 : b->second.second;
    if (ucdn_mirror(cp) != mirror || ucdn_get_mirrored(cp) != (mirror != cp ? 1 : 0) ||
        ucdn_paired_bracket(cp) != pair || ucdn_paired_bracket_type(cp) != type) {
      if (++differences <= 20) ADD_FAILURE() << "mirror or bracket differs at U+" << std::hex << cp;
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST_F(UcdTables, CompositionsMatchTheDatabase) {
  const UnicodeData data = read_unicode_data();
  std::set<std::uint32_t> excluded;
  for (const auto& entry : load("DerivedNormalizationProps")) {
    // Pairs under Full_Composition_Exclusion must not compose back.
    if (entry["property"] != "Full_Composition_Exclusion") continue;
    for (std::uint32_t cp = hex(entry["range"].front()); cp <= hex(entry["range"].back()); ++cp) excluded.insert(cp);
  }
  int pairs = 0;
  for (const auto& [cp, decomposition] : data.decompositions) {
    const auto& [canonical, mapping] = decomposition;
    // Only canonical two-part mappings can be composed as a pair; singletons and compatibility
    // mappings are skipped.
    if (!canonical || mapping.size() != 2) continue;
    std::uint32_t composite = 0;
    const int composes = ucdn_compose(&composite, mapping[0], mapping[1]);
    if (excluded.count(cp)) {
      EXPECT_EQ(composes, 0) << std::hex << cp;
    } else {
      ++pairs;
      EXPECT_EQ(composes, 1) << std::hex << cp;
      EXPECT_EQ(composite, cp);
    }
  }
  EXPECT_EQ(pairs, 961);

  // Every Hangul syllable decomposes into its parts and composes back.
  for (std::uint32_t s = 0xAC00; s <= 0xD7A3; ++s) {
    std::uint32_t a = 0, b = 0, back = 0;
    ASSERT_EQ(ucdn_decompose(s, &a, &b), 1);
    ASSERT_EQ(ucdn_compose(&back, a, b), 1);
    ASSERT_EQ(back, s);
    // An index divisible by 28 marks an LV syllable, which splits into a leading consonant and a
    // vowel; any other splits into its LV syllable and a trailing consonant. Example: 0xAC01 has
    // index 1, so it gives 0xAC00 and 0x11A8.
    const bool lv = (s - 0xAC00) % 28 == 0;
    if (lv) {
      EXPECT_TRUE(a >= 0x1100 && a <= 0x1112 && b >= 0x1161 && b <= 0x1175) << std::hex << s;
    } else {
      EXPECT_TRUE((a - 0xAC00) % 28 == 0 && b >= 0x11A8 && b <= 0x11C2) << std::hex << s;
    }
  }
}

TEST(UcdQueries, DocumentedCases) {
  EXPECT_STREQ(ucdn_get_unicode_version(), "16.0.0");

  // 0x110000 and 0xFFFFFFFF lie outside the code space and get ON, the default class.
  const std::pair<std::uint32_t, int> bidi[] = {{0x41, UCDN_BIDI_CLASS_L},    {0x5D0, UCDN_BIDI_CLASS_R},
                                                {0x627, UCDN_BIDI_CLASS_AL},  {0x660, UCDN_BIDI_CLASS_AN},
                                                {0x20, UCDN_BIDI_CLASS_WS},   {0x0A, UCDN_BIDI_CLASS_B},
                                                {0x09, UCDN_BIDI_CLASS_S},    {0x2066, UCDN_BIDI_CLASS_LRI},
                                                {0x110000, UCDN_BIDI_CLASS_ON}, {0xFFFFFFFF, UCDN_BIDI_CLASS_ON}};
  for (const auto& [cp, cls] : bidi) EXPECT_EQ(ucdn_get_bidi_class(cp), cls) << std::hex << cp;

  EXPECT_EQ(ucdn_get_general_category(0x301), UCDN_GENERAL_CATEGORY_MN);
  EXPECT_EQ(ucdn_get_general_category(0x378), UCDN_GENERAL_CATEGORY_CN);
  EXPECT_EQ(ucdn_get_script(0x20), UCDN_SCRIPT_COMMON);
  EXPECT_EQ(ucdn_get_script(0x300), UCDN_SCRIPT_INHERITED);
  EXPECT_EQ(ucdn_get_script(0xE000), UCDN_SCRIPT_UNKNOWN);
  EXPECT_EQ(ucdn_get_script(0x4E00), UCDN_SCRIPT_HAN);

  // Above U+10FFFF: the values of an unassigned code point.
  for (std::uint32_t cp : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(ucdn_get_general_category(cp), UCDN_GENERAL_CATEGORY_CN);
    EXPECT_EQ(ucdn_get_combining_class(cp), 0);
    EXPECT_EQ(ucdn_get_east_asian_width(cp), UCDN_EAST_ASIAN_N);
    EXPECT_EQ(ucdn_get_script(cp), UCDN_SCRIPT_UNKNOWN);
    EXPECT_EQ(ucdn_get_linebreak_class(cp), UCDN_LINEBREAK_CLASS_XX);
    std::uint32_t out[18], a = 1, b = 1;
    EXPECT_EQ(ucdn_compat_decompose(cp, out), 0);
    EXPECT_EQ(ucdn_decompose(cp, &a, &b), 0);
    EXPECT_EQ(ucdn_mirror(cp), cp);
  }

  struct Decomposition {
    std::uint32_t code;
    std::vector<std::uint32_t> mapping;
  };
  // 0xFD3E has no decomposition, so its list is empty; 0xFDFA fills all 18 slots of the output
  // array.
  const Decomposition decompositions[] = {
      {0xFB01, {0x66, 0x69}},
      {0xFDFA, {0x635, 0x644, 0x649, 0x20, 0x627, 0x644, 0x644, 0x647, 0x20, 0x639, 0x644, 0x64A, 0x647, 0x20,
                0x648, 0x633, 0x644, 0x645}},
      {0xFE70, {0x20, 0x64B}},
      {0xE9, {0x65, 0x301}},
      {0xFD3E, {}},
      {0x1D15E, {0x1D157, 0x1D165}},  // canonical mapping outside the BMP
  };
  for (const auto& [code, mapping] : decompositions) {
    std::uint32_t out[18];
    const int n = ucdn_compat_decompose(code, out);
    EXPECT_EQ(std::vector<std::uint32_t>(out, out + n), mapping) << std::hex << code;
  }

  std::uint32_t a = 0, b = 0;
  // An LVT syllable splits into its LV syllable and a trailing consonant, not into three jamo.
  EXPECT_EQ(ucdn_decompose(0xAC01, &a, &b), 1);
  EXPECT_EQ(a, 0xAC00u);
  EXPECT_EQ(b, 0x11A8u);
  EXPECT_EQ(ucdn_decompose(0xE9, &a, &b), 1);
  EXPECT_EQ(a, 0x65u);
  EXPECT_EQ(b, 0x301u);
  EXPECT_EQ(ucdn_decompose(0x212B, &a, &b), 1);  // singleton: ANGSTROM SIGN
  EXPECT_EQ(a, 0xC5u);
  EXPECT_EQ(b, 0u);
  // 0xFB01 has only a compatibility mapping, so the canonical query fails.
  EXPECT_EQ(ucdn_decompose(0xFB01, &a, &b), 0);

  std::uint32_t composite = 0;
  EXPECT_EQ(ucdn_compose(&composite, 0x65, 0x301), 1);
  EXPECT_EQ(composite, 0xE9u);
  EXPECT_EQ(ucdn_compose(&composite, 0x1100, 0x1161), 1);
  EXPECT_EQ(composite, 0xAC00u);
  EXPECT_EQ(ucdn_compose(&composite, 0xAC00, 0x11A7), 0);  // the trailing base is no consonant
  EXPECT_EQ(ucdn_compose(&composite, 0xAC01, 0x11A8), 0);  // an LVT syllable takes no further consonant
  EXPECT_EQ(ucdn_compose(&composite, 0x915, 0x93C), 0);    // excluded: U+0958

  EXPECT_EQ(ucdn_mirror(0x28), 0x29u);
  // Only listed code points have a mirror, so 0x10028 maps to itself.
  EXPECT_EQ(ucdn_mirror(0x10028), 0x10028u);
  EXPECT_EQ(ucdn_paired_bracket(0x5B), 0x5Du);
  EXPECT_EQ(ucdn_paired_bracket_type(0x5B), UCDN_BIDI_PAIRED_BRACKET_TYPE_OPEN);
  EXPECT_EQ(ucdn_paired_bracket_type(0x5D), UCDN_BIDI_PAIRED_BRACKET_TYPE_CLOSE);
  EXPECT_EQ(ucdn_paired_bracket_type(0x3C), UCDN_BIDI_PAIRED_BRACKET_TYPE_NONE);  // mirrored, not a bracket
}

TEST(UcdQueries, ResolvedLineBreakClasses) {
  const std::pair<std::uint32_t, int> cases[] = {
      {0x41, UCDN_LINEBREAK_CLASS_AL},     // AL stays
      {0x2010, UCDN_LINEBREAK_CLASS_BA},   // BA stays
      {0x00A7, UCDN_LINEBREAK_CLASS_AL},   // AI
      {0xD800, UCDN_LINEBREAK_CLASS_AL},   // SG
      {0xE0080, UCDN_LINEBREAK_CLASS_AL},  // XX (unassigned)
      {0x0E01, UCDN_LINEBREAK_CLASS_AL},   // SA letter
      {0x0E31, UCDN_LINEBREAK_CLASS_CM},   // SA mark, Mn
      {0x1038, UCDN_LINEBREAK_CLASS_CM},   // SA mark, Mc
      {0x3041, UCDN_LINEBREAK_CLASS_NS},   // CJ
      {0xFFFC, UCDN_LINEBREAK_CLASS_B2},   // CB
      {0x0085, UCDN_LINEBREAK_CLASS_BK},   // NL
  };
  // The raw class of each case is in its comment; SA resolves by general category, to CM for Mn
  // and Mc marks and to AL otherwise.
  for (const auto& [cp, cls] : cases) EXPECT_EQ(ucdn_get_resolved_linebreak_class(cp), cls) << std::hex << cp;
}

}  // namespace
