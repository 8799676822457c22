/*
 * Table-driven checks of the byte-level PDF scanners: integers and file offsets, object headers
 * and references, cross-reference lines, whole-name key search, values read after a key, bracket
 * matching, reference lists, literal and hex strings, and decimal numbers. Each table pairs an
 * input with the expected result and, where the scanner reports one, the index where scanning
 * stops. Most loops first set the outputs to values such as 99 or -5, so a call that must write
 * them, or must leave them alone, is caught. Inputs built with the s suffix keep embedded NUL
 * bytes, and several scanners stop at such a NUL.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "document/scanners.h"

using namespace TolExtract;
using namespace std::string_literals;

// tv_strtol skips leading white space, takes one optional sign and then base-10 digits, and
// reports the index just past the last digit. With no digits it returns 0 and end 0, even when
// spaces or a sign came first. For "  -12abc" there are two spaces, the sign is at 2 and the
// digits are at 3 and 4, so end is 5.
TEST(ScannerStrtol, Table) {
  struct Case {
    std::string text;
    std::int64_t value;
    std::size_t end;
  };
  // 18446744073709551617 is 2^64 + 1, so accumulating modulo 2^64 leaves 1. INT64_MIN still comes
  // out exact.
  const Case cases[] = {
      {"  -12abc", -12, 5},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"  +", 0, 0},
      {"+7", 7, 2},
      {"\t\v\f\r\n 42 ", 42, 8},
      {"0000000017", 17, 10},
      {"12\0" "34"s, 12, 2},                                  // NUL ends the text
      {"\0" "12"s, 0, 0},
      {"9223372036854775807", INT64_MAX, 19},
      {"18446744073709551617", 1, 20},                       // wraps modulo 2^64
      {"-9223372036854775808", INT64_MIN, 20},
      {"\x85" "5", 0, 0},                                    // 0x80+ is not white space
  };
  for (const auto& c : cases) {
    // Presetting end to 99 means every case, including the ones that fail, must write end.
    std::size_t end = 99;
    EXPECT_EQ(tv_strtol(c.text, &end, 10), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

// The view ends after "12" while the backing string goes on with "34". The result shows that the
// scan stops at the end of the view and does not look for a terminator.
TEST(ScannerStrtol, DoesNotReadPastTheView) {
  const std::string backing = "1234";
  std::size_t end = 0;
  EXPECT_EQ(tv_strtol(std::string_view(backing).substr(0, 2), &end, 10), 12);
  EXPECT_EQ(end, 2u);
}

// tv_parse_offset returns -1 for anything that is not an unsigned decimal that fits in 63 bits. A
// leading '-' or a non-digit gives end 0. An overflowing digit run still reports end just past its
// digits (19 and 20), so a caller can step over the rejected token.
TEST(ScannerOffsets, Table) {
  struct Case {
    std::string text;
    std::int64_t value;
    std::size_t end;
  };
  const Case cases[] = {
      {" 1234 x", 1234, 5},
      {"+7", 7, 2},
      {"-5", -1, 0},
      {"x", -1, 0},
      {"4294967296", 4294967296, 10},  // past 4 GiB, kept whole
      {"9223372036854775807", INT64_MAX, 19},
      // Too large for 63 bits: rejected, never wrapped to a small offset.
      {"9223372036854775808", -1, 19},
      {"18446744073709551716", -1, 20},
  };
  for (const auto& c : cases) {
    // As in the strtol table, the 99 preset makes sure end is written on every path.
    std::size_t end = 99;
    EXPECT_EQ(tv_parse_offset(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

// object_header_start is given the index of an "obj" keyword and walks back over the generation
// and the object number. For "endobj 5 0 obj", rfind finds the keyword at 11 and the header starts
// at the "5" at 7; the earlier "endobj" is not taken as part of it. Each of these gives npos: a
// number glued to a letter, a keyword followed by a letter, object number 0, or a missing
// generation.
TEST(ScannerObjHeader, StartOfHeaderBeforeKeyword) {
  struct Case {
    std::string text;
    std::size_t start;  // of "N G obj" whose "obj" is the last three bytes' keyword
  };
  const Case cases[] = {
      {"12 0 obj", 0},
      {"endobj 5 0 obj", 7},
      {">>5 0 obj", 2},
      {"x4 0 obj", std::string::npos},
      {"4 0 objx", std::string::npos},
      {"0 0 obj", std::string::npos},
      {"4 obj", std::string::npos},
      {"endobj", std::string::npos},
  };
  // For "endobj" the last "obj" lies inside the word itself, and the call must still find no
  // header there.
  for (const auto& c : cases) EXPECT_EQ(object_header_start(c.text, c.text.rfind("obj")), c.start) << c.text;
}

// tv_parse_obj_ref needs a positive object number, a non-negative generation that fits, and R. The
// R may touch the generation and may be followed by any byte ("5 0 RG" passes), which the obj
// keyword does not allow. On any failure n and g keep their -5 presets.
TEST(ScannerObjRef, Table) {
  struct Case {
    std::string text;
    bool ok;
    int number, generation;
  };
  const Case cases[] = {
      {"12 0 R", true, 12, 0},
      {"12 0R", true, 12, 0},
      {"+12 0 R", true, 12, 0},
      {"5 0 RG", true, 5, 0},
      {" 7\n3\tR", true, 7, 3},
      {"0 0 R", false, 0, 0},
      {"-3 0 R", false, 0, 0},
      {"12 -1 R", false, 0, 0},
      {"12 R", false, 0, 0},
      {"12 0 obj", false, 0, 0},
      {"12 0 ", false, 0, 0},
      {"12 0 \0R"s, false, 0, 0},
      {"4294967297 0 R", false, 0, 0},  // does not fit an object number
  };
  for (const auto& c : cases) {
    int n = -5, g = -5;
    EXPECT_EQ(tv_parse_obj_ref(c.text, n, g), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.text;
      EXPECT_EQ(g, c.generation) << c.text;
    } else {
      EXPECT_EQ(n, -5) << "outputs untouched: " << c.text;
      EXPECT_EQ(g, -5) << c.text;
    }
  }
}

// tv_parse_obj_header accepts leading white space, a number glued to "obj" and bytes after the
// keyword. It rejects a cut-short keyword, an R reference, leading text and object 0. Only the
// success path is checked here, so the outputs on failure are not pinned down.
TEST(ScannerObjHeader, Table) {
  struct Case {
    std::string text;
    bool ok;
    int number, generation;
  };
  const Case cases[] = {
      {"3 0 obj", true, 3, 0},
      {"3 1 obj<<", true, 3, 1},
      {"\r\n 10 0obj", true, 10, 0},
      {"3 0 ob", false, 0, 0},
      {"3 0 R", false, 0, 0},
      {"x 3 0 obj", false, 0, 0},
      {"0 0 obj", false, 0, 0},
  };
  for (const auto& c : cases) {
    int n = -5, g = -5;
    EXPECT_EQ(tv_parse_obj_header(c.text, n, g), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.number);
      EXPECT_EQ(g, c.generation);
    }
  }
}

// tv_parse_xref_line reads an offset, a generation and a type byte that must be n or f. Any run of
// spaces or tabs may separate the fields, and a trailing CR LF is allowed. The offset is 64-bit:
// 8589934592 is 2^33. A negative field, a missing field or a NUL before the type byte fails.
TEST(ScannerXrefLine, Table) {
  struct Case {
    std::string text;
    bool ok;
    std::uint64_t offset;
    int generation;
    char type;
  };
  const Case cases[] = {
      {"0000000017 00000 n \r\n", true, 17, 0, 'n'},
      {"17 0 f", true, 17, 0, 'f'},
      {"   17\t\t3   n", true, 17, 3, 'n'},
      {"8589934592 0 n", true, 8589934592ull, 0, 'n'},  // offsets are 64-bit
      {"17 0 x", false, 0, 0, 0},
      {"17 0 ", false, 0, 0, 0},
      {"-17 0 n", false, 0, 0, 0},
      {"17 -1 n", false, 0, 0, 0},
      {"17 n", false, 0, 0, 0},
      {"17 0 \0n"s, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t offset = 99;
    int gen = 99;
    char type = '?';
    EXPECT_EQ(tv_parse_xref_line(c.text, offset, gen, type), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(offset, c.offset) << c.text;
      EXPECT_EQ(gen, c.generation) << c.text;
      EXPECT_EQ(type, c.type) << c.text;
    }
  }
}

// tv_parse_xref_line_3 reads two signed integers and then the next non-space byte, whatever it is.
// consumed counts the bytes that took, leading space included: " 1 2 3" consumes 6, and "3 0 R 4 0
// R" stops after the first R at 5. Text that does not start with a number fails.
TEST(ScannerXrefLine3, Table) {
  struct Case {
    std::string text;
    bool ok;
    int first, second;
    char third;
    int consumed;
  };
  const Case cases[] = {
      {"3 0 R 4 0 R", true, 3, 0, 'R', 5},
      {"-3 0 x", true, -3, 0, 'x', 6},
      {" 1 2 3", true, 1, 2, '3', 6},
      {"1 2", false, 0, 0, 0, 0},
      {"1 2 \0R"s, false, 0, 0, 0, 0},
      {"/Name 1 0 R", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int a = 0, b = 0, consumed = 0;
    char t = 0;
    EXPECT_EQ(tv_parse_xref_line_3(c.text, a, b, t, consumed), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.first);
      EXPECT_EQ(b, c.second);
      EXPECT_EQ(t, c.third);
      EXPECT_EQ(consumed, c.consumed);
    }
  }
}

// find_key returns the offset of a key only where the next byte ends the name (white space, a
// delimiter or the end of text), so /Font does not match inside /FontDescriptor or /FontFile2.
// When the text is a closed dictionary, only its top-level keys are searched; nested dictionaries
// and arrays, strings, hex strings, comments and name values are skipped. An empty key matches at
// 0.
TEST(ScannerKeys, FindKeyMatchesWholeNamesOnly) {
  struct Case {
    std::string text, key;
    std::size_t pos;
  };
  const Case cases[] = {
      {"/FontDescriptor 5 0 R /Font 6 0 R", "/Font", 22},
      {"/Length1 30 /Length 7", "/Length", 12},
      {"/W2 [1] /W [2]", "/W", 8},
      {"/Type/Font", "/Type", 0},
      {"/Type(x)", "/Type", 0},
      {"/Type{", "/Type", 0},
      {"/Type%c", "/Type", 0},
      {"/Filter", "/Filter", 0},  // end of text
      {"/FontFile2 1 0 R", "/Font", std::string::npos},
      {"anything", "", 0},
      // In dictionary text the dictionary's own entry wins over nested ones.
      {"<< /Annots [<< /Contents (note) >>] /Contents 8 0 R >>", "/Contents", 36},
      {"<< /A << /Contents 1 0 R >> /Contents 2 0 R >>", "/Contents", 28},
      {"<< /T (/Contents 1 0 R) /Contents 2 0 R >>", "/Contents", 24},
      {"<< /T <2F436F6E74656E7473> /Contents 2 0 R >>", "/Contents", 27},
      {"<< /A << /Contents 1 0 R >> >>", "/Contents", std::string::npos},
      {"<< /S /Contents >>", "/Contents", std::string::npos},  // a value, not a key
      // A dictionary that never closes is searched as plain text.
      {"<< /A << /Contents 1 0 R >>", "/Contents", 9},
      // A key in a comment is no key; a comment does not hide the next one.
      {"<< % /Contents 1 0 R\n/Contents 2 0 R >>", "/Contents", 21},
      {"<< /A (x) % (\n/Contents 2 0 R >>", "/Contents", 14},
  };
  for (const auto& c : cases) EXPECT_EQ(find_key(c.text, c.key), c.pos) << c.text << " / " << c.key;
}

// parse_ref_id_after_key reads an "N G R" reference after the first top-level match of the key and
// returns N. It returns -1 when the value is a dictionary, an incomplete reference, object 0 or
// absent. A later duplicate of the key is never tried: in the last case the first /Font holds a
// name, so the result is -1 even though a reference follows.
TEST(ScannerKeys, RefIdAfterKey) {
  struct Case {
    std::string text, key;
    int id;
  };
  const Case cases[] = {
      {"<< /FontDescriptor 9 0 R /Font 5 0 R >>", "/Font", 5},
      {"<< /Font << /F1 5 0 R >> >>", "/Font", -1},
      {"<< /Parent 4 0 R >>", "/Parent", 4},
      {"<< /Parent 4 0 >>", "/Parent", -1},
      {"<< /Parent 0 0 R >>", "/Parent", -1},
      {"<< /Other 4 0 R >>", "/Parent", -1},
      {"<< /Parent", "/Parent", -1},
      {"<< /Font 9 0 R /Font 5 0 R >>", "/Font", 9},
      {"<< /Font /X /Font 5 0 R >>", "/Font", -1},  // only the first occurrence is tried
  };
  for (const auto& c : cases)
    EXPECT_EQ(TolPdfDocument::parse_ref_id_after_key(c.text, c.key), c.id) << c.text;
}

// parse_int_after_key returns def when the key is absent or its value is not a number. For a
// reference such as "12 0 R" it takes the leading integer. 4294967297 is 2^32 + 1 and comes back
// as 1.
TEST(ScannerKeys, IntAfterKey) {
  struct Case {
    std::string text, key;
    int def, value;
  };
  const Case cases[] = {
      {"<< /Length 12 0 R >>", "/Length", -1, 12},
      {"<< /Length1 30 /Length 7 >>", "/Length", -1, 7},
      {"<< /Length1 30 >>", "/Length", -1, -1},
      {"<< /N -4 >>", "/N", 0, -4},
      {"<< /N /X >>", "/N", 9, 9},
      {"<< /N", "/N", 9, 9},
      {"<< /N 4294967297 >>", "/N", 0, 1},  // truncated to 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int_after_key(c.text, c.key, c.def), c.value) << c.text;
}

// name_after_key returns the name value after the key without its slash, with #-escapes and braces
// kept as written. The name ends at white space or at the next slash, and a name that runs to the
// end of text is kept whole. A reference, a lone slash or a missing key gives an empty string.
TEST(ScannerKeys, NameAfterKey) {
  struct Case {
    std::string text, key, name;
  };
  const Case cases[] = {
      {"<< /Subtype/Type0 >>", "/Subtype", "Type0"},
      {"<< /Subtype /Type1/BaseFont", "/Subtype", "Type1"},
      {"<< /Subtype 5 0 R >>", "/Subtype", ""},
      {"<< /Subtype / >>", "/Subtype", ""},
      {"<< /BaseFont /A#20B{x} >>", "/BaseFont", "A#20B{x}"},
      {"<< /BaseFont /Helv", "/BaseFont", "Helv"},
      {"<< /Type /Catalog >>", "/Subtype", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_after_key(c.text, c.key), c.name) << c.text;
}

// string_after_key decodes a literal or hex string value, and for a name value it returns the name
// without its slash. A dictionary, a number or a missing value gives an empty string.
TEST(ScannerKeys, StringAfterKey) {
  struct Case {
    std::string text, key, value;
  };
  const Case cases[] = {
      {"<< /T (a\\)b) >>", "/T", "a)b"},
      {"<< /T <4142> >>", "/T", "AB"},
      {"<< /T /Name >>", "/T", "Name"},
      {"<< /T << /A 1 >> >>", "/T", ""},
      {"<< /T 5 >>", "/T", ""},
      {"<< /T", "/T", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_after_key(c.text, c.key), c.value) << c.text;
}

// inline_dict_after_key writes the balanced dictionary that directly follows the key into out. It
// leaves out untouched when the value is a reference, when the dictionary never closes, or when
// only a longer key such as /FontX is present.
TEST(ScannerKeys, InlineDictAfterKey) {
  struct Case {
    std::string text, key, out;
  };
  const Case cases[] = {
      {"<< /Font << /F1 5 0 R >> /X 1 >>", "/Font", "<< /F1 5 0 R >>"},
      {"<< /Font 5 0 R >>", "/Font", "untouched"},
      {"<< /Font << /F1 5 0 R", "/Font", "untouched"},
      {"<< /FontX << /F1 5 0 R >> >>", "/Font", "untouched"},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    inline_dict_after_key(c.text, c.key, out);
    EXPECT_EQ(out, c.out) << c.text;
  }
}

// extract_balanced_dict returns the first "<<" through its matching ">>". It counts nesting while
// skipping literal strings (with backslash escapes), hex strings and comments, so brackets inside
// them neither open nor close anything. In the hex case a single '<' opens a hex string that ends
// at the first '>', which leaves ">>" to close the dictionary. An unclosed dictionary or an
// unterminated string gives an empty string.
TEST(ScannerBrackets, BalancedDict) {
  struct Case {
    std::string text, dict;
  };
  const Case cases[] = {
      {"1 0 obj << /A << /B 1 >> /C 2 >> endobj", "<< /A << /B 1 >> /C 2 >>"},
      {"<< /A 1", ""},
      {"no dictionary", ""},
      // A hexadecimal string right before the closing pair ends at its own ">".
      {"<</A <41>>>tail", "<</A <41>>>"},
      {"<< /T (>>) /U 1 >>", "<< /T (>>) /U 1 >>"},
      {"<< /T (a\\) >> (b)) /U 1 >>", "<< /T (a\\) >> (b)) /U 1 >>"},
      {"<< /T (<<) >>", "<< /T (<<) >>"},
      {"<< /T <3E3E> >>", "<< /T <3E3E> >>"},
      {"<< /T (unterminated >>", ""},
      // Comments run to the end of their line and hold no brackets.
      {"<< /A 1 % ( not a string\n/B 2 >>", "<< /A 1 % ( not a string\n/B 2 >>"},
      {"<< /A 1 % >> not the end\r/B 2 >> x", "<< /A 1 % >> not the end\r/B 2 >>"},
      {"<< /A 1 % < not hex\n/B <41> >>", "<< /A 1 % < not hex\n/B <41> >>"},
      {"% << in a comment\n<< /A 1 >>", "<< /A 1 >>"},
      {"<< /T (% in a string) >>", "<< /T (% in a string) >>"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_balanced_dict(c.text), c.dict) << c.text;
}

// extract_dict_at succeeds only when pos points at "<<". A position on other text, on the last
// byte or at npos fails and leaves out alone. On success end is the index just past the closing
// ">>": in "x << /A 1 >> y" the dictionary spans 2 to 11, so end is 12. The end argument may be
// omitted.
TEST(ScannerBrackets, DictAt) {
  const std::string text = "x << /A 1 >> y";
  std::string out = "untouched";
  std::size_t end = 0;
  EXPECT_FALSE(extract_dict_at(text, 0, out, &end));
  EXPECT_FALSE(extract_dict_at(text, text.size() - 1, out, &end));
  EXPECT_FALSE(extract_dict_at(text, std::string::npos, out, &end));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(extract_dict_at(text, 2, out, &end));
  EXPECT_EQ(out, "<< /A 1 >>");
  EXPECT_EQ(end, 12u);
  EXPECT_FALSE(extract_dict_at("<", 0, out));
}

// extract_balanced_array needs pos on a '[' and copies through the matching ']', skipping strings,
// hex strings, nested dictionaries and comments. A pos past the text or at npos fails and leaves
// out empty.
TEST(ScannerBrackets, BalancedArray) {
  struct Case {
    std::string text;
    std::size_t pos;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"/K [1 [2 3] 4] x", 3, true, "[1 [2 3] 4]"},
      {"[1 2", 0, false, ""},
      {"[(]) 1]", 0, true, "[(]) 1]"},
      {"[<5D> << /A [1] >>]", 0, true, "[<5D> << /A [1] >>]"},
      {"[1 % ] (\n 2]", 0, true, "[1 % ] (\n 2]"},
      {"x [1]", 0, false, ""},
      {"[1]", std::string::npos, false, ""},
      {"[1]", 7, false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(extract_balanced_array(c.text, c.pos, out), c.ok) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
}

// Only ASCII white space is trimmed; NUL bytes at either end stay.
TEST(ScannerBrackets, TrimWhitespace) {
  EXPECT_EQ(trim_whitespace(" \t\r\n\v\fa b\n "), "a b");
  EXPECT_EQ(trim_whitespace("   "), "");
  EXPECT_EQ(trim_whitespace("\0a\0"s), "\0a\0"s);
}

// parse_ref_array scans the first array for "N G R" triples and appends the positive object
// numbers after whatever ids already holds, so 99 stays first. Bare numbers only shift the window:
// in [1 2 3 4 0 R] only 4 is followed by "0 R". The first ']' outside a comment ends the array, so
// a nested array ends it early, and an unclosed array gives nothing. parse_refs_in_text must agree
// on every case.
TEST(ScannerRefLists, ParseRefArray) {
  struct Case {
    std::string text;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"[1 0 R 2 0 R]", {1, 2}},
      {"[1 2 3 4 0 R]", {4}},
      {"[/Name 1 0 R]", {}},
      {"[]", {}},
      {"no array 1 0 R", {}},
      {"[1 0 R 2 0 R", {}},
      {"<< /Kids [3 0 R\n4 0 R] >>", {3, 4}},
      {"[0 0 R -2 0 R 5 1 R]", {5}},
      {"[1 0 R [2 0 R] 3 0 R]", {1}},  // the first "]" closes the array
      {"[1 0 R % 9 0 R ]\n2 0 R]", {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<int> ids{99};
    parse_ref_array(c.text, ids);
    std::vector<int> expected{99};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(ids, expected) << c.text;
    EXPECT_EQ(parse_refs_in_text(c.text), c.ids) << c.text;
  }
}

// parse_name_ref_entries maps each name that is directly followed by a reference to that object
// number, and it searches nested dictionaries too. A repeated name keeps its last reference, so F1
// ends as 7. Names whose values are dictionaries, numbers or arrays are left out, and an empty
// name is not a key.
TEST(ScannerRefLists, NameRefEntries) {
  using Map = std::map<std::string, int>;
  struct Case {
    std::string text;
    Map entries;
  };
  const Case cases[] = {
      {"<< /F1 5 0 R /F2 6 0 R /F1 7 0 R >>", {{"F1", 7}, {"F2", 6}}},
      {"<< /F1 << /Type /Font /FontDescriptor 9 0 R >> >>", {{"FontDescriptor", 9}}},
      {"<</Im1 4 0 R/Im2 5 0 R>>", {{"Im1", 4}, {"Im2", 5}}},
      {"<< / 5 0 R /A", {}},
      {"<< /A 1 /B [2 0 R] >>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_name_ref_entries(c.text), c.entries) << c.text;
}

// decode_literal_string starts at the '(' at pos and moves pos past the matching ')', or to the
// end of the buffer if it never closes. Balanced parentheses stay in the value. Octal escapes take
// at most three digits and wrap modulo 256: \501 is 321, and 321 less 256 is 65. A backslash
// before CR, LF or CR LF joins the lines, an unknown escape keeps its letter, and a trailing lone
// backslash is kept. If pos is not on '(', nothing is read and pos stays where it was.
TEST(ScannerStrings, LiteralString) {
  struct Case {
    std::string buffer;
    std::size_t pos;
    std::string value;
    std::size_t end;
  };
  const Case cases[] = {
      {"(a(b)c) x", 0, "a(b)c", 7},
      {"(a\\)b)", 0, "a)b", 6},
      {"(\\101)", 0, "A", 6},
      {"(\\0612)", 0, "12", 7},
      {"(\\501)", 0, "A", 6},  // octal value modulo 256
      {"(a\\\nb)", 0, "ab", 6},
      {"(a\\\r\nb)", 0, "ab", 7},
      {"(a\\\rb)", 0, "ab", 6},
      {"(\\q)", 0, "q", 4},
      {"(\\n\\r\\t\\b\\f\\\\)", 0, "\n\r\t\b\f\\", 14},
      {"(a\r\nb)", 0, "a\r\nb", 6},
      {"(open", 0, "open", 5},
      {"(ab\\", 0, "ab\\", 4},
      {"x(a)", 0, "", 0},
      {"(a)", 5, "", 5},
  };
  for (const auto& c : cases) {
    std::size_t pos = c.pos;
    EXPECT_EQ(decode_literal_string(c.buffer, pos), c.value) << c.buffer;
    EXPECT_EQ(pos, c.end) << c.buffer;
    // Into bytes that held something: replaced, not appended to.
    std::vector<std::uint8_t> bytes{'z'};
    pos = c.pos;
    decode_literal_string(c.buffer, pos, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.value) << c.buffer;
    EXPECT_EQ(pos, c.end) << c.buffer;
  }
}

// decode_hex_string starts at a single '<' and moves pos past the '>', or to the end if there is
// none. White space such as NUL and tab is skipped, but VT is not. Every other byte before '>' is
// a digit, with non-hex bytes worth 0, and an odd final digit is padded with 0, so "<ABC>" gives
// two bytes. A "<<" at pos is a dictionary, not a string: the result is empty and pos is
// unchanged.
TEST(ScannerStrings, HexString) {
  struct Case {
    std::string buffer;
    std::size_t pos;
    std::string value;
    std::size_t end;
  };
  const Case cases[] = {
      {"<41 42 43> x", 0, "ABC", 10},
      {"<ABC>", 0, "\xAB\xC0", 5},
      {"<4\0" "1\t>"s, 0, "A", 6},
      {"<4\v1>", 0, "\x40\x10", 5},  // VT is a digit here, worth 0
      {"<zz>", 0, "\0"s, 4},
      {"<<41>>", 0, "", 0},
      {"<41", 0, "A", 3},
      {"x<41>", 0, "", 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = c.pos;
    EXPECT_EQ(decode_hex_string(c.buffer, pos), c.value) << c.buffer;
    EXPECT_EQ(pos, c.end) << c.buffer;
    // Into bytes that held something: replaced, not appended to.
    std::vector<std::uint8_t> bytes{'z'};
    pos = c.pos;
    decode_hex_string(c.buffer, pos, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.value) << c.buffer;
    EXPECT_EQ(pos, c.end) << c.buffer;
  }
}

// Runs of digits past 2^53 give, bit for bit, the sum taken one digit at a
// time in doubles.
TEST(ScannerNumbers, LongDigitRunsRoundAsDigitByDigitSums) {
  // Adds up the integer part and the fraction part digit by digit in doubles and divides only once
  // at the end; parse_pdf_number must reproduce exactly this rounding. The inputs here have no
  // exponent and no '+'.
  const auto reference = [](const std::string& text) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    double value = 0.0, fraction = 0.0, divisor = 1.0;
    for (; i < text.size() && text[i] != '.'; ++i) value = value * 10.0 + (text[i] - '0');
    for (++i; i < text.size(); ++i) {
      fraction = fraction * 10.0 + (text[i] - '0');
      divisor *= 10.0;
    }
    return (text[0] == '-' ? -1.0 : 1.0) * (value + fraction / divisor);
  };
  // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold, so from there on the
  // order of rounding shows in the result.
  for (const std::string text : {"900719925474099", "9007199254740991", "9007199254740993", "90071992547409934",
                                 "123456789012345678901234567890", "9007199254740993.5",
                                 "0.12345678901234567890123", "-98765432109876543210.000000000000000000001",
                                 "1.00000000000000000000000000000000000001"}) {
    std::size_t end = 0;
    const double v = parse_pdf_number(text, &end);
    EXPECT_EQ(v, reference(text)) << text;
    EXPECT_EQ(end, text.size()) << text;
  }
}

// parse_pdf_number takes an optional sign, digits with an optional point, and an optional
// exponent. An exponent without digits is not consumed ("5e" ends at 1). A lone "." is consumed as
// 0, a lone sign consumes nothing, and an exponent that overflows gives infinity. EXPECT_DOUBLE_EQ
// allows a few units in the last place.
TEST(ScannerNumbers, ParsePdfNumber) {
  struct Case {
    std::string text;
    double value;
    std::size_t end;
  };
  const Case cases[] = {
      {"-.5", -0.5, 3},
      {"3.", 3.0, 2},
      {"1e3", 1000.0, 3},
      {"2E-2", 0.02, 4},
      {"2e+1 ", 20.0, 4},
      {"5e", 5.0, 1},
      {"5e-x", 5.0, 1},
      {"abc", 0.0, 0},
      {".", 0.0, 1},
      {"  +12.25]", 12.25, 8},
      {"-", 0.0, 0},
      {"1.5\0" "9"s, 1.5, 3},
      {"1e400", INFINITY, 5},
  };
  for (const auto& c : cases) {
    std::size_t end = 99;
    const double v = parse_pdf_number(c.text, &end);
    if (std::isinf(c.value))
      EXPECT_TRUE(std::isinf(v)) << c.text;
    else
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

// The whole exponent run is consumed, so end is 13, the length of the text.
TEST(ScannerNumbers, HugeExponentDigitsStayDefined) {
  std::size_t end = 0;
  // 10 digits of exponent overflow 32 bits; the value is still a number or
  // an infinity, never undefined behaviour.
  const double v = parse_pdf_number("1e99999999999", &end);
  EXPECT_EQ(end, 13u);
  EXPECT_FALSE(std::isnan(v));
}
