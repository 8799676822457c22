/*
 * Tests that read a stream's filter chain from dictionary text and decode it. Helpers produce the
 * encoded input: CodeWriter packs codes of varying width, lzw_encode builds LZW data for either
 * early-change setting, varied_text makes seeded, repetitive bytes, and flate deflates through the
 * shared test builder. read_filter_chain turns /Filter and /DecodeParms into StreamFilterStep
 * values, which decode_stream and its variants apply in order. The tables check that every decode
 * entry point agrees on the same cases, including damaged data, output caps and predictor rows,
 * and the file ends with checks that DeferredBytes makes its bytes once across copies and threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "document/inflate.h"
#include "document/pdf_document.h"
#include "document/shared_bytes.h"
#include "document/stream_filters.h"
#include "pdf_builder.h"

using namespace TolExtract;
using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;
using tolvane_test::deflate_bytes;
using tolvane_test::to_bytes;

namespace {

// Builds bytes from ints, so the tables can write values above 127 without casts.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Writes codes most significant bit first, each with its own width.
class CodeWriter {
 public:
  // used_ counts the bits already filled in the last byte; a new byte is added when it is 0, and
  // bits go in from the top. For example, put(256, 9) leaves the bytes 0x80 and 0x00 with used_ at
  // 1.
  CodeWriter& put(std::uint32_t code, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (used_ == 0) out_.push_back(0);
      out_.back() |= static_cast<std::uint8_t>(((code >> i) & 1) << (7 - used_));
      used_ = (used_ + 1) & 7;
    }
    return *this;
  }
  // Returns a copy, so the writer keeps its bytes and can be taken again.
  Bytes take() const { return out_; }

 private:
  Bytes out_;
  int used_ = 0;
};

// LZW encoder as PDF writers build it: the encoder's table runs one entry
// ahead of the decoder's, so it widens its codes when its next free code
// reaches 2^width + 1 - early_change; a clear code starts over before the
// table fills.
Bytes lzw_encode(const Bytes& data, int early_change) {
  CodeWriter w;
  std::map<Bytes, int> table;
  // Codes 256 and 257 are clear and end. New strings get codes from 258 up, and each single byte
  // is its own code.
  int next = 258, width = 9;
  auto code_of = [&](const Bytes& s) { return s.size() == 1 ? int(s[0]) : table.at(s); };
  w.put(256, width);
  Bytes current;
  for (std::uint8_t c : data) {
    Bytes extended = current;
    extended.push_back(c);
    // current keeps growing while the extended string is in the table; otherwise current is
    // emitted and the extended string becomes a new entry.
    if (current.empty() || extended.size() == 1 || table.count(extended)) {
      current = std::move(extended);
      continue;
    }
    w.put(static_cast<std::uint32_t>(code_of(current)), width);
    table[extended] = next++;
    // With early change 1 the width goes to 10 when next reaches 512, and with 0 when next reaches
    // 513; 12 bits is the limit.
    if (width < 12 && next == (1 << width) + 1 - early_change) ++width;
    // At 4094 the encoder emits a clear code at the current width and restarts at 258 with 9 bits,
    // before the 12-bit table can fill.
    if (next == 4094) {
      w.put(256, width);
      table.clear();
      next = 258, width = 9;
    }
    current = {c};
  }
  if (!current.empty()) {
    w.put(static_cast<std::uint32_t>(code_of(current)), width);
    // The decoder adds an entry for this code too before it reads the end code.
    ++next;
    if (width < 12 && next == (1 << width) + 1 - early_change) ++width;
  }
  w.put(257, width);
  return w.take();
}

// Mixes copies of 2 to 5 earlier bytes with fresh bytes, drawn either from all 256 values or from
// 0 to 11, so LZW and Flate find repeats. The same seed always gives the same bytes. from stays
// below size - 5, so a copy never reads past the end.
Bytes varied_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    if (out.size() > 10 && rng() % 3) {
      const std::size_t from = rng() % (out.size() - 5);
      out.insert(out.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                 out.begin() + static_cast<std::ptrdiff_t>(from + 2 + rng() % 4));
    } else {
      out.push_back(static_cast<std::uint8_t>(rng() % (rng() % 2 ? 256 : 12)));
    }
  }
  out.resize(n);
  return out;
}

// Goes through the builder's deflate helper, which takes and returns strings.
Bytes flate(const Bytes& data) { return to_bytes(deflate_bytes(std::string(data.begin(), data.end()))); }

std::vector<std::string> names_of(const std::vector<StreamFilterStep>& steps) {
  std::vector<std::string> names;
  for (const auto& s : steps) names.push_back(s.name);
  return names;
}

}  // namespace

// --- Reading the chain from dictionary text --------------------------------------

TEST(StreamFilters, FilterNames) {
  // Short names are expanded to full filter names. Without a document, array elements that are
  // references are skipped, and so are empty names. An unclosed array keeps the names read so far,
  // and only the exact key /Filter counts.
  const struct {
    std::string dict;
    std::vector<std::string> names;
  } cases[] = {
      {"<< /Length 5 >>", {}},
      {"<< /Filter 5 0 R >>", {}},  // no document to resolve it
      {"<< /Filter /Fl >>", {"FlateDecode"}},
      {"<</Filter/FlateDecode>>", {"FlateDecode"}},
      {"<< /Filter [/Fl /AHx] >>", {"FlateDecode", "ASCIIHexDecode"}},
      {"<< /Filter [ /FlateDecode ] >>", {"FlateDecode"}},
      {"<< /Filter[/A85/LZW/RL/CCF/DCT] >>",
       {"ASCII85Decode", "LZWDecode", "RunLengthDecode", "CCITTFaxDecode", "DCTDecode"}},
      {"<< /FilterX /AHx /Filter /A85 >>", {"ASCII85Decode"}},
      {"<< /Filter [/LZW /RL] /Type /XObject /Subtype /Image >>", {"LZWDecode", "RunLengthDecode"}},
      {"<< /Filter [/A85 5 0 R /Fl] >>", {"ASCII85Decode", "FlateDecode"}},
      {"<< /Filter [/ /Fl] >>", {"FlateDecode"}},
      {"<< /Filter / >>", {}},
      {"<< /Filter /JBIG2Decode >>", {"JBIG2Decode"}},
      {"<< /Filter [/Fl", {"FlateDecode"}},
      {"<< /Filter", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_of(read_filter_chain(c.dict, nullptr)), c.names) << c.dict;
}

TEST(StreamFilters, DecodeParms) {
  // The values every step starts from: predictor 1, one color, 8 bits per component, one column
  // and early change 1.
  struct Parms {
    int predictor = 1, colors = 1, bpc = 8, columns = 1, early = 1;
  };
  // Parameters pair with filters by position, and a missing or non-dictionary entry keeps the
  // defaults. A single dictionary for a two-filter chain goes to the first step, whichever of the
  // two keys is written first. Out-of-range values (zero or negative counts, early change 2, a
  // negative predictor) each fall back to their default. /DP is read like /DecodeParms, and with
  // both /BitsPerComponent 2 and /BPC 4 the step gets 4. A dictionary that never closes gives the
  // defaults.
  const struct {
    std::string dict;
    std::vector<Parms> steps;
  } cases[] = {
      {"<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 5 /Colors 3 /BitsPerComponent 16 >> >>",
       {{12, 3, 16, 5, 1}}},
      {"<< /Filter /Fl /DecodeParms null >>", {{}}},
      {"<< /Filter [/Fl /LZW] /DecodeParms [null << /Predictor 2 /EarlyChange 0 >>] >>", {{}, {2, 1, 8, 1, 0}}},
      {"<< /Filter [/Fl /Fl] /DecodeParms [<< /Predictor 10 >>] >>", {{10}, {}}},
      {"<< /Filter [/Fl /Fl] /DecodeParms [/Junk << /Columns 3 >>] >>", {{}, {1, 1, 8, 3, 1}}},
      {"<< /Filter /Fl /DecodeParms 7 0 R >>", {{}}},  // no document to resolve it
      {"<< /Filter /LZW /DP << /EarlyChange 0 >> >>", {{1, 1, 8, 1, 0}}},
      {"<< /Filter /LZW /DPX << /EarlyChange 0 >> >>", {{}}},
      {"<< /Filter /Fl /DecodeParms << /Colors 0 /Columns -3 /BitsPerComponent 0 /EarlyChange 2 /Predictor -4 >> >>",
       {{}}},
      {"<< /Filter /Fl /DecodeParms << /BitsPerComponent 2 /BPC 4 >> >>", {{1, 1, 4, 1, 1}}},
      {"<< /Filter /Fl /DecodeParms << /BitsPerComponent 2 >> >>", {{1, 1, 2, 1, 1}}},
      {"<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 5 >", {{}}},  // unbalanced
      {"<< /DecodeParms << /Columns 4 >> /Filter [/Fl /AHx] >>", {{1, 1, 8, 4, 1}, {}}},
  };
  for (const auto& c : cases) {
    const auto steps = read_filter_chain(c.dict, nullptr);
    ASSERT_EQ(steps.size(), c.steps.size()) << c.dict;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(c.dict + " step " + std::to_string(i));
      EXPECT_EQ(steps[i].predictor, c.steps[i].predictor);
      EXPECT_EQ(steps[i].colors, c.steps[i].colors);
      EXPECT_EQ(steps[i].bits_per_component, c.steps[i].bpc);
      EXPECT_EQ(steps[i].columns, c.steps[i].columns);
      EXPECT_EQ(steps[i].early_change, c.steps[i].early);
    }
  }
}

TEST(StreamFilters, ReferencesThroughTheDocument) {
  // /Filter and /DecodeParms, or elements of their arrays, written as
  // references to the name, array or dictionary.
  tolvane_test::PdfBuilder b;
  // Objects 5 to 10 hold what the references point at: parameter dictionaries, a bare filter name,
  // a filter array, a parameter array and a stream.
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.add(5, "<< /Predictor 12 /Columns 7 >>");
  b.add(6, "<< /Colors 3 >>");
  b.add(7, "/FlateDecode");
  b.add(8, "[/AHx /Fl]");
  b.add(9, "[<< /Predictor 12 /Columns 7 >> null]");
  b.add(10, tolvane_test::stream_object("/FlateDecode"));
  const auto doc = TolPdfDocument::open_from_memory(to_bytes(b.build()));
  struct Step {
    std::string name;
    int predictor = 1, colors = 1, columns = 1;
  };
  // With the document given, references resolve, either as a whole value or as an array element. A
  // reference to an absent object keeps the defaults or gives no filter, a reference to a stream
  // gives no filter, and a comment between the key and its value is skipped. The generation and R
  // may touch, as in "5 0R".
  const struct {
    std::string dict;
    std::vector<Step> steps;
  } cases[] = {
      {"<< /Filter /Fl /DecodeParms 5 0 R >>", {{"FlateDecode", 12, 1, 7}}},
      {"<< /Filter [/Fl /LZW /Fl] /DecodeParms [6 0 R null 5 0R] >>",
       {{"FlateDecode", 1, 3, 1}, {"LZWDecode"}, {"FlateDecode", 12, 1, 7}}},
      {"<< /Filter /Fl /DecodeParms 99 0 R >>", {{"FlateDecode"}}},  // missing object
      {"<< /Filter 7 0 R >>", {{"FlateDecode"}}},
      {"<< /Filter 8 0 R /DecodeParms [null << /Columns 3 >>] >>", {{"ASCIIHexDecode"}, {"FlateDecode", 1, 1, 3}}},
      {"<< /Filter [/AHx 7 0 R] /DecodeParms 9 0 R >>", {{"ASCIIHexDecode", 12, 1, 7}, {"FlateDecode"}}},
      {"<< /Filter % c\n 7 0 R >>", {{"FlateDecode"}}},
      {"<< /Filter 10 0 R >>", {}},  // a stream is no filter name
      {"<< /Filter 99 0 R >>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    const auto steps = read_filter_chain(c.dict, doc.get());
    ASSERT_EQ(steps.size(), c.steps.size());
    for (std::size_t k = 0; k < steps.size(); ++k) {
      EXPECT_EQ(steps[k].name, c.steps[k].name);
      EXPECT_EQ(steps[k].predictor, c.steps[k].predictor);
      EXPECT_EQ(steps[k].colors, c.steps[k].colors);
      EXPECT_EQ(steps[k].columns, c.steps[k].columns);
    }
  }
  // Decoded through the document: the stream's Flate data is inflated.
  const std::string data = tolvane_test::deflate_bytes("BT (x) Tj ET");
  const std::vector<std::uint8_t> raw(data.begin(), data.end());
  // The filter name here is reached only through object 7, so decoding shows the reference is
  // followed when data is decoded too.
  EXPECT_EQ(decode_stream(raw, "<< /Filter 7 0 R >>", doc.get()), to_bytes("BT (x) Tj ET"));
}

TEST(StreamFilters, DamagedFlateDataGivesItsDecodedHead) {
  // A zlib stream cut short decodes to what came before the cut; with a PNG
  // predictor, to the whole rows before it.
  std::string rows;
  // 400 rows, each a type byte 2 (up) and 9 data bytes, 4000 bytes in all. Cutting 8 deflated
  // bytes removes the 4-byte zlib checksum and some compressed data, so the output must end on a
  // whole 9-byte row short of 3600 bytes.
  for (int r = 0; r < 400; ++r) rows += std::string(1, '\x02') + std::string(9, static_cast<char>(r % 7));
  const std::string z = tolvane_test::deflate_bytes(rows);
  const std::vector<std::uint8_t> cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() - 8));
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(decode_stream_checked(cut, "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 9 >> >>",
                                    nullptr, out));
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.size() % 9, 0u);
  EXPECT_LT(out.size(), 400u * 9);
  // This content stream is cut at half its deflated size, and its first line must still come out
  // intact.
  const std::string text = "BT /F1 12 Tf 72 0 Td (line 0) Tj ET\n";
  std::string content;
  for (int k = 0; k < 200; ++k)
    content += "BT /F1 12 Tf 72 " + std::to_string(k) + " Td (line " + std::to_string(k) + ") Tj ET\n";
  const std::string zc = tolvane_test::deflate_bytes(content);
  const std::vector<std::uint8_t> half(zc.begin(), zc.begin() + static_cast<std::ptrdiff_t>(zc.size() / 2));
  const std::vector<std::uint8_t> head = decode_stream_or_raw(half, "<< /Filter /FlateDecode >>", nullptr);
  ASSERT_GT(head.size(), text.size());
  EXPECT_EQ(std::string(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(text.size())), text);
}

// --- Decoding ---------------------------------------------------------------------------

TEST(StreamFilters, DecodeTable) {
  // rows18 is three rows of a type byte plus 5 bytes. Type 1 (sub) adds the byte to the left: 1,
  // 1+2, 3+3, 6+4, 10+5 gives 1 3 6 10 15. Type 2 (up) adds the row above and gives 2 4 7 11 16,
  // and type 0 copies its row.
  const Bytes rows18 = {1, 1, 2, 3, 4, 5, 2, 1, 1, 1, 1, 1, 0, 9, 9, 9, 9, 9};
  const Bytes png_rows = {0, 10, 12, 0, 200, 7, 9,  1, 1,  2,  3,  4,  250, 10, 2, 1, 1, 1, 1, 1, 1,
                          3, 10, 20, 30, 40, 50, 60, 4, 90, 0,  5,  20, 3,   255, 4, 251, 0, 0, 0, 0, 0};
  const Bytes png_image = {10, 12, 0,  200, 7,  9,   1,   2,  4,  6,   254, 16,  2,  3,  5,  7,  255, 17,
                           11, 21, 38, 54,  196, 95, 101, 21, 106, 74, 199, 94, 96, 21, 101, 74, 199, 94};
  // In the run-length case, length byte 2 copies the next 3 bytes, 254 repeats 'd' 257 - 254 = 3
  // times, and 128 ends the data, so the 'x' after it is ignored. Flate data that cannot be
  // inflated passes through unchanged without a predictor, but fails with one.
  const struct {
    const char* name;
    std::string dict;
    Bytes raw;
    bool ok;
    Bytes out;
  } cases[] = {
      {"no filter", "<< /Length 3 >>", to_bytes("abc"), true, to_bytes("abc")},
      {"indirect filter", "<< /Filter 4 0 R >>", to_bytes("abc"), true, to_bytes("abc")},
      {"empty raw", "<< /Filter /AHx >>", {}, true, {}},
      {"hex", "<< /Filter /AHx >>", to_bytes("48 65 6C 6c 6F>"), true, to_bytes("Hello")},
      {"hex odd digits", "<< /Filter /AHx >>", to_bytes("741"), true, bytes({0x74, 0x10})},
      {"hex ignores stray bytes", "<< /Filter /ASCIIHexDecode >>", to_bytes("4x8\n6 5 >66"), true, to_bytes("He")},
      {"hex to nothing", "<< /Filter /AHx >>", to_bytes(" >"), true, {}},
      {"ascii85", "<< /Filter /A85 >>", to_bytes("<~87cURD]j7BEbo80~>"), true, to_bytes("Hello world!")},
      {"ascii85 without markers", "<< /Filter /A85 >>", to_bytes("87cURD]j7B\nEbo80"), true, to_bytes("Hello world!")},
      {"ascii85 z", "<< /Filter /A85 >>", to_bytes("<~z~>"), true, bytes({0, 0, 0, 0})},
      {"ascii85 z then group", "<< /Filter /A85 >>", to_bytes("<~z@:E^~>"), true, to_bytes("\0\0\0\0abc"s)},
      {"ascii85 z inside a group", "<< /Filter /A85 >>", to_bytes("<~@:z~>"), false, {}},
      {"ascii85 one-digit group", "<< /Filter /A85 >>", to_bytes("<~87cURD~>"), false, {}},
      {"ascii85 to nothing", "<< /Filter /A85 >>", to_bytes("<~~>"), true, {}},
      {"run length", "<< /Filter /RL >>", bytes({2, 'a', 'b', 'c', 254, 'd', 128, 'x'}), true, to_bytes("abcddd")},
      {"run length without end", "<< /Filter /RL >>", bytes({0, 'a', 255, 'b'}), true, to_bytes("abb")},
      {"run length short literal", "<< /Filter /RL >>", bytes({5, 'a', 'b'}), false, {}},
      {"run length missing repeat byte", "<< /Filter /RL >>", bytes({0, 'a', 200}), false, {}},
      // ISO 32000-1, 7.4.4.2: codes 256 45 258 258 65 259 66 257.
      {"lzw", "<< /Filter /LZW >>", bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}), true,
       bytes({45, 45, 45, 45, 45, 65, 45, 45, 45, 66})},
      {"lzw code beyond the table", "<< /Filter /LZW >>", CodeWriter().put(65, 9).put(300, 9).take(), false, {}},
      {"lzw next code without a previous", "<< /Filter /LZW >>", CodeWriter().put(258, 9).take(), false, {}},
      {"lzw ends without an end code", "<< /Filter /LZW >>", CodeWriter().put(65, 9).put(66, 9).take(), true,
       to_bytes("AB")},
      {"unsupported filter", "<< /Filter /DCTDecode >>", to_bytes("jpeg"), false, {}},
      {"flate then unsupported", "<< /Filter [/Fl /DCT] >>", flate(to_bytes("jpeg")), false, {}},
      {"chain", "<< /Filter [/AHx /Fl] >>", to_bytes("78 9C 4B 4C 4A 06 00 02 4D 01 27>"), true, to_bytes("abc")},
      {"not deflate passes through", "<< /Filter /FlateDecode >>", to_bytes("plain text"), true,
       to_bytes("plain text")},
      {"flate to nothing", "<< /Filter /FlateDecode >>", flate({}), true, {}},
      {"png rows", "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 5 >> >>", flate(rows18), true,
       bytes({1, 3, 6, 10, 15, 2, 4, 7, 11, 16, 9, 9, 9, 9, 9})},
      {"png rows that do not fit", "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 5 >> >>",
       flate(Bytes(rows18.begin(), rows18.end() - 1)), false, {}},
      {"png row type 5", "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 2 >> >>",
       flate(bytes({0, 1, 2, 5, 1, 2})), false, {}},
      {"png every row type", "<< /Filter /Fl /DecodeParms << /Predictor 15 /Colors 2 /Columns 3 >> >>",
       flate(png_rows), true, png_image},
      {"png sub-byte pixels", "<< /Filter /Fl /DecodeParms << /Predictor 10 /BitsPerComponent 1 /Columns 12 >> >>",
       flate(bytes({1, 0x0F, 0x01, 1, 0xFF, 0x10})), true, bytes({0x0F, 0x10, 0xFF, 0x0F})},
      {"tiff", "<< /Filter /Fl /DecodeParms << /Predictor 2 /Colors 3 /Columns 2 >> >>",
       flate(bytes({10, 20, 30, 1, 2, 3})), true, bytes({10, 20, 30, 11, 22, 33})},
      {"tiff rows that do not fit", "<< /Filter /Fl /DecodeParms << /Predictor 2 /Colors 3 /Columns 2 >> >>",
       flate(bytes({10, 20, 30, 1, 2})), false, {}},
      {"other predictors leave the data", "<< /Filter /Fl /DecodeParms << /Predictor 5 /Columns 7 >> >>",
       flate(to_bytes("abc")), true, to_bytes("abc")},
      {"predictor after lzw", "<< /Filter /LZW /DecodeParms << /Predictor 2 /Columns 3 >> >>",
       CodeWriter().put(1, 9).put(1, 9).put(1, 9).put(257, 9).take(), true, bytes({1, 2, 3})},
      {"no predictor after hex", "<< /Filter /AHx /DecodeParms << /Predictor 2 /Columns 3 >> >>", to_bytes("010101"),
       true, bytes({1, 1, 1})},
      {"predictor on undecodable flate", "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 4 >> >>",
       to_bytes("plain"), false, {}},
      {"predictor over nothing", "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 4 >> >>", flate({}), true,
       {}},
      {"lzw to nothing", "<< /Filter /LZW >>", CodeWriter().put(256, 9).put(257, 9).take(), true, {}},
      {"run length to nothing", "<< /Filter /RL >>", bytes({128}), true, {}},
      {"chain to nothing", "<< /Filter [/AHx /Fl] >>", to_bytes("78 9C 03 00 00 00 00 01>"), true, {}},
  };
  // Every case runs through each entry point. decode_stream_checked reports success and writes
  // out, decode_stream gives empty bytes on failure, and decode_stream_or_raw gives the raw input
  // on failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(decode_stream_checked(c.raw, c.dict, nullptr, out), c.ok);
    if (c.ok) EXPECT_EQ(out, c.out);
    EXPECT_EQ(decode_stream(c.raw, c.dict, nullptr), c.ok ? c.out : Bytes{});
    EXPECT_EQ(decode_stream_or_raw(c.raw, c.dict, nullptr), c.ok ? c.out : c.raw);
    // In shared storage, with the decoded size told right, wrong or not at all.
    for (const std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{c.out.size()}, std::uint64_t{1} << 40})
      EXPECT_EQ(decode_stream_shared(c.raw, c.dict, nullptr, hint).to_vector(), c.ok ? c.out : Bytes{}) << hint;
    // The same through steps read beforehand; whether that gives nothing is
    // told without decoding it all.
    const std::vector<StreamFilterStep> steps = read_filter_chain(c.dict, nullptr);
    EXPECT_EQ(decode_stream_steps_or_raw(c.raw, steps), c.ok ? c.out : c.raw);
    // The flag must match whether the or-raw result is empty, so a failed decode counts as nothing
    // only when the raw input is itself empty.
    EXPECT_EQ(decodes_to_nothing(c.raw, steps), (c.ok ? c.out : c.raw).empty());
  }
}

TEST(StreamFilters, LzwCodeWidths) {
  // 254 single-byte codes at 9 bits: after the 254th the decoder's next code
  // is 511, and with early change 1 the codes that follow have 10 bits.
  CodeWriter early1, early0;
  Bytes expected;
  for (int i = 0; i < 255; ++i) {
    // With early change 1, only the 255th code (i = 254) needs 10 bits. The values cycle through 0
    // to 127, so every code is a literal and none is a table entry.
    early1.put(static_cast<std::uint32_t>(i & 0x7F), i < 254 ? 9 : 10);
    early0.put(static_cast<std::uint32_t>(i & 0x7F), 9);
    expected.push_back(static_cast<std::uint8_t>(i & 0x7F));
  }
  // A clear code at 10 bits brings the width back to 9.
  early1.put(256, 10).put('A', 9).put(257, 9);
  // With early change 0 the width grows one code later, so all 255 literals fit in 9 bits and 'B'
  // is the first 10-bit code.
  early0.put('B', 10).put(257, 10);
  Bytes out;
  // out is reused without clearing; the second decode matches want only because lzw_decode
  // replaces what out held.
  ASSERT_TRUE(lzw_decode(early1.take(), 1, out));
  Bytes want = expected;
  want.push_back('A');
  EXPECT_EQ(out, want);
  ASSERT_TRUE(lzw_decode(early0.take(), 0, out));
  want = expected;
  want.push_back('B');
  EXPECT_EQ(out, want);

  // Round trips through every width and a full table, with both settings.
  for (const int early : {1, 0}) {
    for (unsigned seed : {1u, 2u}) {
      const Bytes data = varied_text(100000, seed);
      ASSERT_TRUE(lzw_decode(lzw_encode(data, early), early, out)) << early;
      EXPECT_EQ(out, data) << early;
      Bytes decoded;
      // The same data through the dictionary path, with /EarlyChange carried in /DecodeParms.
      const std::string dict = "<< /Filter /LZWDecode /DecodeParms << /EarlyChange " + std::to_string(early) + " >> >>";
      EXPECT_TRUE(decode_stream_checked(lzw_encode(data, early), dict, nullptr, decoded));
      EXPECT_EQ(decoded, data);
    }
  }
}

// --- Output caps ------------------------------------------------------------------------

TEST(StreamFilters, StepsStopAtTheOutputCap) {
  // For each decoder, a cap equal to the decoded size passes and a cap one byte smaller fails.
  const Bytes text = varied_text(50000, 3);
  const Bytes lzw = lzw_encode(text, 1);
  Bytes out;
  EXPECT_TRUE(lzw_decode(lzw, 1, out, text.size()));
  EXPECT_FALSE(lzw_decode(lzw, 1, out, text.size() - 1));

  Bytes runs;
  // Each pair repeats 'x' 257 - 129 = 128 times, so 1000 pairs make exactly 128000 bytes.
  for (int i = 0; i < 1000; ++i) runs.insert(runs.end(), {129, 'x'});
  EXPECT_TRUE(run_length_decode(runs, out, 128000));
  EXPECT_EQ(out.size(), 128000u);
  EXPECT_FALSE(run_length_decode(runs, out, 127999));
  // A literal run of 4 bytes overruns a cap of 3.
  EXPECT_FALSE(run_length_decode(bytes({3, 'a', 'b', 'c', 'd'}), out, 3));

  EXPECT_TRUE(ascii_hex_decode(to_bytes("616263"), out, 3));
  EXPECT_FALSE(ascii_hex_decode(to_bytes("616263"), out, 2));
  // The odd final digit pads out to a third byte, which a cap of 2 rejects.
  EXPECT_FALSE(ascii_hex_decode(to_bytes("61626"), out, 2));

  // Each 'z' stands for four zero bytes, so 1000 of them make 4000.
  const Bytes zeros(1000, 'z');
  EXPECT_TRUE(ascii85_decode(zeros, out, 4000));
  EXPECT_FALSE(ascii85_decode(zeros, out, 3999));
  // 15 characters make three full groups of 12 bytes, which is over the cap of 11.
  EXPECT_FALSE(ascii85_decode(to_bytes("87cURD]j7BEbo80"), out, 11));
}

TEST(StreamFilters, PredictorRowSizesDoNotOverflow) {
  // The row sizes these values imply run past 2^32 (the first set past 2^64), far beyond the 64
  // decoded bytes. Each set must make decoding fail rather than produce a row size that wrapped.
  const Bytes data = flate(Bytes(64, 0));
  for (const char* parms : {"/Predictor 12 /Colors 2147483647 /BitsPerComponent 2147483647 /Columns 2147483647",
                            "/Predictor 2 /Colors 65536 /BitsPerComponent 65536 /Columns 65536",
                            "/Predictor 15 /Colors 4 /BitsPerComponent 16 /Columns 1073741824"}) {
    SCOPED_TRACE(parms);
    Bytes out;
    EXPECT_FALSE(decode_stream_checked(data, "<< /Filter /Fl /DecodeParms << "s + parms + " >> >>", nullptr, out));
  }
  // A row as wide as the data still works: 64 bytes = 1 row of 63 + type byte.
  Bytes out;
  EXPECT_TRUE(decode_stream_checked(data, "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 63 >> >>", nullptr, out));
  EXPECT_EQ(out, Bytes(63, 0));
}

// has_flate_filter matches fixed spellings in the text: /FlateDecode as a name, alone or in an
// array, and /Fl only in "/Filter /Fl" or "/Filter[/Fl". Other spacing around the short name is
// not recognized.
TEST(StreamFilters, HasFlateFilter) {
  const struct {
    const char* dict;
    bool flate;
  } cases[] = {
      {"<< /Filter /FlateDecode >>", true},
      {"<< /Filter [/AHx /FlateDecode] >>", true},
      {"<< /Filter /Fl >>", true},
      {"<< /Filter[/Fl] >>", true},
      {"<< /Filter/Fl >>", false},
      {"<< /Filter [/Fl] >>", false},
      {"<< /Filter /LZWDecode >>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TolPdfDocument::has_flate_filter(c.dict), c.flate) << c.dict;
}

// The head of a stream, decoded without the rest: the prefix of what the
// whole chain gives, and the raw prefix when the chain cannot be decoded.
TEST(StreamFilters, DecodedPrefix) {
  std::string text;
  // Over 4 MiB of content, so a 4096-byte prefix is only a small head of each encoding.
  for (int k = 0; text.size() < (4u << 20); ++k) text += "BT /F1 12 Tf (line " + std::to_string(k) + ") Tj ET\n";
  const std::string deflated = deflate_bytes(text);
  std::string hex;
  // The hex digits of the deflated bytes, with the '>' added below, feed the chain of ASCIIHex
  // then Flate.
  for (const unsigned char c : deflated) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  // Rows of 1 + 4 bytes, PNG type 2 (up): each row adds the one above.
  std::string rows;
  // 3000 rows of a type byte and four 1s decode to 12000 bytes, each row one higher than the last.
  // The prefix must equal the first 4096 bytes of the whole decode, so row state must carry across
  // the cut.
  for (int r = 0; r < 3000; ++r) rows += std::string("\x02\x01\x01\x01\x01", 5);
  struct Case {
    const char* name;
    std::string raw, dict, expected;
  };
  // An unsupported filter, or data that is not Deflate, gives the raw prefix, and input shorter
  // than the limit is returned whole.
  const Case cases[] = {
      {"no filter", text, "<< >>", text.substr(0, 4096)},
      {"flate", deflated, "<< /Filter /FlateDecode >>", text.substr(0, 4096)},
      {"hex then flate", hex + ">", "<< /Filter [/AHx /Fl] >>", text.substr(0, 4096)},
      {"unsupported", text, "<< /Filter /DCTDecode >>", text.substr(0, 4096)},
      {"not deflate data", text, "<< /Filter /FlateDecode >>", text.substr(0, 4096)},
      {"short", "BT ET", "<< >>", "BT ET"},
  };
  for (const auto& c : cases) {
    const Bytes got = decode_stream_prefix(to_bytes(c.raw), c.dict, nullptr, 4096);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.expected) << c.name;
  }
  const std::string parms = "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>";
  const Bytes whole = decode_stream(to_bytes(deflate_bytes(rows)), parms, nullptr);
  const Bytes predicted = decode_stream_prefix(to_bytes(deflate_bytes(rows)), parms, nullptr, 4096);
  ASSERT_EQ(whole.size(), 12000u);
  EXPECT_EQ(predicted, Bytes(whole.begin(), whole.begin() + 4096));
}

TEST(DeferredBytes, MadeOnceWhateverTheCopiesAndThreads) {
  std::atomic<int> made{0};
  // deferred wraps a generator that copies share. Eight threads calling get() on separate copies
  // must see a single call of the generator and the same Bytes address.
  const DeferredBytes deferred = DeferredBytes::deferred(
      [&made] {
        ++made;
        return Bytes{1, 2, 3};
      },
      false);
  // Whether there are bytes is known without making them.
  EXPECT_FALSE(deferred.empty());
  EXPECT_EQ(made.load(), 0);
  std::vector<DeferredBytes> copies(8, deferred);
  std::vector<const Bytes*> seen(copies.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < copies.size(); ++k)
    threads.emplace_back([&, k] { seen[k] = copies[k].get().get(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (const Bytes* p : seen) EXPECT_EQ(p, deferred.get().get());
  EXPECT_EQ(*deferred, (Bytes{1, 2, 3}));

  // A default DeferredBytes is empty and compares equal to nullptr. A pointer to empty Bytes is
  // empty too, and a generator passed with true as the second argument reports empty.
  EXPECT_TRUE(DeferredBytes().empty());
  EXPECT_TRUE(DeferredBytes() == nullptr);
  EXPECT_TRUE(DeferredBytes(std::make_shared<const Bytes>()).empty());
  EXPECT_FALSE(DeferredBytes(std::make_shared<const Bytes>(Bytes{7})).empty());
  EXPECT_TRUE(DeferredBytes::deferred([] { return Bytes{}; }, true).empty());
}

TEST(StreamFilters, DecodesToNothingOnDamagedFlate) {
  // Damaged Flate data gives its decoded head, cut to whole predictor rows:
  // whether that is nothing is told as decoding all of it would, for every
  // cut of a stream, with and without rows. The runs of the second stream
  // are long matches, which end a decoded head short of the bytes asked for.
  Bytes runs;
  // Byte k repeats 300 + 7k times (300, 307, 314 and so on) until there are at least 6000 bytes.
  for (int k = 0; runs.size() < 6000; ++k) runs.insert(runs.end(), 300 + k * 7, static_cast<std::uint8_t>(k));
  int nothing = 0;
  for (const Bytes& good : {flate(varied_text(4000, 7)), flate(runs)}) {
    for (const std::string dict : {"<< /Filter /Fl >>", "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 999 >> >>",
                                   "<< /Filter /Fl /DecodeParms << /Predictor 2 /Columns 700 >> >>"}) {
      const std::vector<StreamFilterStep> steps = read_filter_chain(dict, nullptr);
      // Every cut up to 64 bytes, then every 37th byte, through to the end of the stream.
      for (std::size_t cut = 1; cut <= good.size(); cut += cut < 64 ? 1 : 37) {
        SCOPED_TRACE(dict + " cut at " + std::to_string(cut) + " of " + std::to_string(good.size()));
        const Bytes raw(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes decoded = decode_stream_or_raw(raw, dict, nullptr);
        nothing += decoded.empty();
        // The flag computed from the steps must agree with a full decode, and the decode from the
        // steps must give the same bytes.
        EXPECT_EQ(decodes_to_nothing(raw, steps), decoded.empty());
        EXPECT_EQ(decode_stream_steps_or_raw(raw, steps), decoded);
      }
    }
  }
  // Prints how many cuts decoded to nothing, so a run shows whether that case was reached at all.
  std::printf("%d cuts decode to nothing\n", nothing);
}
