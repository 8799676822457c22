// Bidirectional levels and fragments: the rules as this system applies them,
// on Hebrew, Arabic, digits, quotations, embeddings and mixed paragraphs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "unicode/unicode.h"

using namespace TolExtract;

namespace {

// One callback report: the fragment's offset from the start of the text, its length, its resolved
// level and its script code; the defaulted == lets EXPECT_EQ compare whole vectors.
struct Fragment {
  std::size_t start;
  std::size_t length;
  int level;
  int script;
  bool operator==(const Fragment&) const = default;
};

// Lets gtest print a Fragment readably when an expectation fails.
std::ostream& operator<<(std::ostream& out, const Fragment& f) {
  return out << "{" << f.start << ", " << f.length << ", level " << f.level << ", script " << f.script << "}";
}

struct Result {
  int base;
  std::vector<Fragment> fragments;
};

// Runs tv_bidi_fragment_text with base passed by pointer so the call can replace it; the callback
// is a captureless lambda, so its state travels through the void* argument as a Collect.
Result fragment(const std::u32string& text, int base) {
  struct Collect {
    const std::uint32_t* text;
    std::vector<Fragment> fragments;
  } collect{reinterpret_cast<const std::uint32_t*>(text.data()), {}};
  tv_bidi_fragment_text(
      nullptr, collect.text, text.size(), &base,
      [](const std::uint32_t* f, std::size_t length, int level, int script, void* arg) {
        auto* c = static_cast<Collect*>(arg);
        // The start is the distance from the passed buffer's first character to the pointer the
        // callback got, so a fragment beginning at the fourth character gives start 3.
        c->fragments.push_back({static_cast<std::size_t>(f - c->text), length, level, script});
      },
      &collect, 0);
  // base is read after the call: in the cases below 3 comes back as 0 or 1, while 0 or 1 comes
  // back unchanged.
  return {base, collect.fragments};
}

// The level of every character.
std::vector<int> levels_of(const std::u32string& text, int base) {
  std::vector<int> levels;
  // One entry per character holds only while fragments cover the text without gaps, which
  // CoverMixedTextsInOrder checks.
  for (const Fragment& f : fragment(text, base).fragments) levels.insert(levels.end(), f.length, f.level);
  return levels;
}

constexpr int kLatin = UCDN_SCRIPT_LATIN;
constexpr int kHebrew = UCDN_SCRIPT_HEBREW;
constexpr int kArabic = UCDN_SCRIPT_ARABIC;
constexpr int kCyrillic = UCDN_SCRIPT_CYRILLIC;
// Fragments of digits, spaces or a tab with no strong script report Common, as the cases below
// expect.
constexpr int kNone = UCDN_SCRIPT_COMMON;

TEST(BidiFragments, Cases) {
  struct Case {
    const char* what;
    std::u32string text;
    int base_in;
    int base_out;
    std::vector<Fragment> fragments;
  };
  // For "abc אבג def" with base 0, the space after abc joins the Latin run ({0, 4}), the Hebrew
  // letters are {4, 3} at level 1, and the space before def joins the last run ({7, 4}).
  const Case cases[] = {
      {"Latin word, base detected", U"abc", 3, 0, {{0, 3, 0, kLatin}}},
      {"Hebrew word, base detected", U"שלום", 3, 1, {{0, 4, 1, kHebrew}}},
      {"given base is kept", U"שלום", 0, 0, {{0, 4, 1, kHebrew}}},
      {"Latin, Hebrew, Latin: spaces take the embedding direction", U"abc אבג def", 0, 0,
       {{0, 4, 0, kLatin}, {4, 3, 1, kHebrew}, {7, 4, 0, kLatin}}},
      {"digits in Hebrew", U"אבג 123", 3, 1, {{0, 4, 1, kHebrew}, {4, 3, 2, kNone}}},
      {"digits after Hebrew in a left-to-right paragraph", U"אבג 123", 0, 0,
       {{0, 4, 1, kHebrew}, {4, 3, 2, kNone}}},
      {"digits with separators and terminators in Hebrew", U"אבג $1,234.50% דהו", 1, 1,
       {{0, 4, 1, kHebrew}, {4, 10, 2, kNone}, {14, 4, 1, kHebrew}}},
      {"only digits and spaces", U"12 34", 3, 0, {{0, 5, 0, kNone}}},
      {"quoted Latin in Hebrew", U"אבג \"abc def\" דהו", 1, 1,
       {{0, 4, 1, kHebrew}, {4, 9, 2, kLatin}, {13, 4, 1, kHebrew}}},
      {"quoted Hebrew in Latin", U"say \"שלום\" now", 0, 0,
       {{0, 4, 0, kLatin}, {4, 6, 1, kHebrew}, {10, 4, 0, kLatin}}},
      {"quotes in one direction only stay neutral", U"a \"b\" c", 0, 0, {{0, 7, 0, kLatin}}},
      {"LRI acts as LRE and PDI closes nothing", U"abc \u2066אבג\u2069 def", 0, 0,
       {{0, 4, 0, kLatin}, {4, 1, 2, kNone}, {5, 3, 3, kHebrew}, {8, 5, 2, kLatin}}},
      {"two paragraphs share the detected base", U"אבג\u2029abc", 3, 1,
       {{0, 4, 1, kHebrew}, {4, 3, 2, kLatin}}},
      {"Arabic with Arabic-Indic digits", U"عدد ١٢٣", 3, 1, {{0, 4, 1, kArabic}, {4, 3, 2, kArabic}}},
      {"European digits after Arabic act as Arabic numbers", U"عدد 1,5", 3, 1,
       {{0, 4, 1, kArabic}, {4, 3, 2, kNone}}},
      {"Arabic phrase in a Latin sentence", U"The title is مفتاح معايير الويب in Arabic.", 3, 0,
       {{0, 13, 0, kLatin}, {13, 18, 1, kArabic}, {31, 11, 0, kLatin}}},
      {"combining marks stay with their letters", U"שָׁלוֹם", 3, 1, {{0, 7, 1, kHebrew}}},
      {"tab takes the base direction", U"abc\tdef", 1, 1, {{0, 3, 2, kLatin}, {3, 1, 1, kNone}, {4, 3, 2, kLatin}}},
      {"RLE embedding and its PDF", U"abc\u202Bאבג\u202Cdef", 0, 0,
       {{0, 3, 0, kLatin}, {3, 5, 1, kHebrew}, {8, 3, 0, kLatin}}},
      {"RLO forces letters to the right", U"a\u202Ebc\u202Cd", 0, 0,
       {{0, 1, 0, kLatin}, {1, 4, 1, kLatin}, {5, 1, 0, kLatin}}},
      {"LRO in a right-to-left paragraph", U"\u202Dאב\u202C", 1, 1, {{0, 4, 2, kHebrew}}},
      {"script changes cut a run", U"abc где", 0, 0, {{0, 4, 0, kLatin}, {4, 3, 0, kCyrillic}}},
      {"neutrals first join the first script", U" (abc)", 0, 0, {{0, 6, 0, kLatin}}},
  };
  // In the separators case, the ten characters from $ at index 4 to % at index 13 form one level-2
  // Common fragment between {0, 4} and {14, 4}.
  for (const Case& c : cases) {
    const Result r = fragment(c.text, c.base_in);
    EXPECT_EQ(r.base, c.base_out) << c.what;
    EXPECT_EQ(r.fragments, c.fragments) << c.what;
  }
}

// Zero length, a null text and a null callback each report nothing and leave base at 3 rather than
// a detected 0 or 1.
TEST(BidiFragments, NoCallbackForEmptyOrMissingInput) {
  int calls = 0;
  auto count = [](const std::uint32_t*, std::size_t, int, int, void* arg) { ++*static_cast<int*>(arg); };
  const std::uint32_t text[] = {'a'};
  int base = 3;
  tv_bidi_fragment_text(nullptr, text, 0, &base, count, &calls, 0);
  tv_bidi_fragment_text(nullptr, nullptr, 1, &base, count, &calls, 0);
  tv_bidi_fragment_text(nullptr, text, 1, &base, nullptr, &calls, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(base, 3);
}

TEST(BidiSteps, ExplicitLevelsStopAtTheDeepestLevel) {
  // 63 LRE from level 0 reach 124; the 63rd would be 126 and is only counted.
  std::vector<std::uint8_t> classes(62, kBidiLRE);
  // Each earlier LRE raised the level to the next even one, 2, 4, ..., so index 61 holds 124 and
  // this 63rd LRE is at index 62.
  classes.push_back(kBidiLRE);
  for (std::uint8_t c : {kBidiL, kBidiPDF, kBidiL, kBidiPDF, kBidiL, kBidiRLE, kBidiL, kBidiPDF, kBidiPDF})
    classes.push_back(c);
  // Starting at -1 makes any position the call leaves unwritten fail the checks.
  std::vector<int> levels(classes.size(), -1);
  // The call must return the full class count, 72 here (62 + 1 + 9).
  EXPECT_EQ(tv_bidi_resolve_explicit(0, kBidiON, classes.data(), levels.data(), classes.size(), 0), classes.size());
  EXPECT_EQ(levels[61], 124);
  EXPECT_EQ(levels[62], 124);  // counted, not opened
  EXPECT_EQ(classes[62], kBidiBN);
  EXPECT_EQ(levels[63], 124);  // L
  EXPECT_EQ(levels[64], 124);  // PDF cancels the counted one
  EXPECT_EQ(levels[65], 124);  // L
  EXPECT_EQ(levels[66], 124);  // PDF closes level 124
  EXPECT_EQ(levels[67], 122);  // L
  EXPECT_EQ(levels[68], 123);  // RLE opens 123 (below the deepest level)
  EXPECT_EQ(levels[69], 123);
  EXPECT_EQ(levels[70], 123);  // PDF closes 123
  EXPECT_EQ(levels[71], 122);  // PDF closes 122
  // Classes are rewritten in place: every LRE, RLE and PDF ends as BN, counted or not.
  for (std::uint8_t c : classes) EXPECT_TRUE(c == kBidiBN || c == kBidiL);
}

TEST(BidiSteps, EmbeddingAfterAnOverflowIsCountedToo) {
  // At level 124 an LRE overflows (126); the RLE after it would fit (125) but
  // is counted as well, so the L between them and after stay at 124. Two
  // PDF cancel the two counted ones; the third closes 124.
  std::vector<std::uint8_t> classes(62, kBidiLRE);
  for (std::uint8_t c : {kBidiLRE, kBidiRLE, kBidiL, kBidiPDF, kBidiL, kBidiPDF, kBidiL, kBidiPDF, kBidiL})
    classes.push_back(c);
  std::vector<int> levels(classes.size(), -1);
  tv_bidi_resolve_explicit(0, kBidiON, classes.data(), levels.data(), classes.size(), 0);
  EXPECT_EQ(levels[61], 124);
  EXPECT_EQ(levels[63], 124);  // RLE counted
  EXPECT_EQ(levels[64], 124);
  EXPECT_EQ(levels[66], 124);
  EXPECT_EQ(levels[68], 124);  // both counted ones cancelled; still inside 124
  // Indices run 62 LRE, 63 RLE, 64 L, 65 PDF, 66 L, 67 PDF, 68 L, 69 PDF, 70 L, so only the PDF at
  // 69 drops the level to 122.
  EXPECT_EQ(levels[70], 122);  // the third PDF closed 124
}

TEST(BidiSteps, ExplicitOverridesAndStrayPdf) {
  //                       PDF       RLO       L       BN      ON      PDF       L
  std::vector<std::uint8_t> classes = {kBidiPDF, kBidiRLO, kBidiL, kBidiBN, kBidiON, kBidiPDF, kBidiL};
  std::vector<int> levels(classes.size(), -1);
  EXPECT_EQ(tv_bidi_resolve_explicit(0, kBidiON, classes.data(), levels.data(), classes.size(), 0), 7u);
  // The stray PDF matches nothing and becomes BN at level 0; RLO opens level 1; under the override
  // L and ON become R; the closing PDF stays at 1; the last L returns to 0.
  const std::vector<std::uint8_t> want_classes = {kBidiBN, kBidiBN, kBidiR, kBidiBN, kBidiR, kBidiBN, kBidiL};
  const std::vector<int> want_levels = {0, 1, 1, 1, 1, 1, 0};
  EXPECT_EQ(classes, want_classes);
  EXPECT_EQ(levels, want_levels);
}

// The return is the first paragraph's length with its separator, whose B becomes BN; with no
// separator the whole remaining text, one R, is the paragraph.
TEST(BidiSteps, ParagraphsEndAfterTheirSeparator) {
  std::vector<std::uint8_t> classes = {kBidiL, kBidiB, kBidiR};
  EXPECT_EQ(tv_bidi_resolve_paragraphs(classes.data(), classes.size()), 2u);
  EXPECT_EQ(classes[1], kBidiBN);
  EXPECT_EQ(tv_bidi_resolve_paragraphs(classes.data() + 2, 1), 1u);
}

// Weak and neutral rules through the resolved levels of whole texts.
TEST(BidiLevels, WeakAndNeutralRules) {
  struct Case {
    const char* what;
    std::u32string text;
    int base;
    std::vector<int> levels;
  };
  // Levels are per character: in א1++2 with base 1 the digits are 2 while the two plus signs, not
  // a single separator, stay at 1.
  const Case cases[] = {
      {"W4: one separator between European numbers", U"א1+2", 1, {1, 2, 2, 2}},
      {"W4: two separators are neutral", U"א1++2", 1, {1, 2, 1, 1, 2}},
      {"W4: common separator between Arabic numbers", U"ع١,٢", 1, {1, 2, 2, 2}},
      {"W4: no separator between different numbers", U"א١,2", 1, {1, 2, 1, 2}},
      {"W5: terminators before and after European numbers", U"א$1%", 1, {1, 2, 2, 2}},
      {"W5: terminators after an Arabic number stay neutral", U"ع١%", 1, {1, 2, 1}},
      {"W6: lone terminator is neutral", U"א$ב", 1, {1, 1, 1}},
      {"W7: European numbers after L are L", U"a 1", 1, {2, 2, 2}},
      {"N1: neutrals between R and a number take R", U"א - 1", 0, {1, 1, 1, 1, 2}},
      {"N2: neutrals between L and R take the embedding direction", U"a - א", 1, {2, 1, 1, 1, 1}},
      {"W1: a mark at the start of the paragraph takes sor", U"\u0301a", 1, {1, 2}},
      {"BN inside Hebrew keeps the run level", U"א\u200Dב", 1, {1, 1, 1}},
  };
  // In "a 1" with base 1 the letter rises to 2, the digit after L counts as L, and the space
  // between them also takes 2.
  for (const Case& c : cases) EXPECT_EQ(levels_of(c.text, c.base), c.levels) << c.what;
}

// Any mix of classes: fragments cover the text in order, each of one level and
// at most one script other than Common, Inherited and Unknown.
TEST(BidiFragments, CoverMixedTextsInOrder) {
  // Scripts, digits, separators, a combining mark, ZWJ, paragraph separator, newline, every
  // embedding, override and isolate control, a private-use point and 0x110000, one past the last
  // code point.
  const std::uint32_t pool[] = {'a', 'Z', ' ', '1', '+', ',', '%', '"', '\t', 0x05D0, 0x05B8, 0x0627, 0x0661,
                                0x0430, 0x0301, 0x200D, 0x2029, 0x000A, 0x202A, 0x202B, 0x202C, 0x202D,
                                0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x4E00, 0xE000, 0x110000};
  // A fixed seed makes the random texts, and any failure among them, repeat on every run.
  std::mt19937 random(16);
  for (int round = 0; round < 2000; ++round) {
    std::u32string text(1 + random() % 40, U' ');
    for (char32_t& c : text) c = pool[random() % std::size(pool)];
    // Bases 0 to 3 go in; whatever goes in, the base coming back must be 0 or 1.
    const Result r = fragment(text, static_cast<int>(random() % 4));
    ASSERT_TRUE(r.base == 0 || r.base == 1);
    // next is where the following fragment must start, so fragments come in order with no gap or
    // overlap.
    std::size_t next = 0;
    for (const Fragment& f : r.fragments) {
      ASSERT_EQ(f.start, next);
      ASSERT_GT(f.length, 0u);
      ASSERT_GE(f.level, 0);
      ASSERT_LE(f.level, 126);
      int script = -1;
      for (std::size_t i = f.start; i < f.start + f.length; ++i) {
        const int s = ucdn_get_script(text[i]);
        // Common, Inherited and Unknown characters fix no script; the first other script does, and
        // every later one must match it.
        if (s == UCDN_SCRIPT_COMMON || s == UCDN_SCRIPT_INHERITED || s == UCDN_SCRIPT_UNKNOWN) continue;
        if (script < 0) script = s;
        ASSERT_EQ(s, script);
      }
      // A fragment of only such characters must report Common.
      ASSERT_EQ(f.script, script < 0 ? kNone : script);
      next += f.length;
    }
    ASSERT_EQ(next, text.size());
  }
}

}  // namespace
