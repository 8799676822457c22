// Every ToUnicode CMap stream of the corpus parses into valid code points, and
// for unencrypted files the maps agree with a plain reading of the CMap text
// that qpdf decodes on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "document/document.h"
#include "fonts/fonts.h"
#include "test_support.h"

using namespace TolExtract;
using namespace tolvane_test;
namespace fs = std::filesystem;

namespace {

// Object numbers of every stream that a /ToUnicode entry refers to.
std::set<int> tounicode_refs(TolPdfDocument& doc) {
  const std::vector<int> ids = doc.object_numbers();
  std::set<int> refs;
  for (int id : ids) {
    const std::string body = doc.read_obj(id).body;
    // Looks at every occurrence, since one object can name several ToUnicode streams, and hands
    // the text after the 10-character key to tv_parse_obj_ref.
    for (std::size_t pos = body.find("/ToUnicode"); pos != std::string::npos;
         pos = body.find("/ToUnicode", pos + 1)) {
      int number = 0, generation = 0;
      // Only entries read as a number and a generation are kept; the generation is not used.
      if (tv_parse_obj_ref(std::string_view(body).substr(pos + 10), number, generation)) refs.insert(number);
    }
  }
  return refs;
}

// Object id's stream data as qpdf decodes it; empty when qpdf gives none.
std::string qpdf_stream(const fs::path& file, int id) {
  // stderr is discarded, and a failed command gives an empty string, which makes the caller skip
  // the comparison.
  return command_output("qpdf --show-object=" + std::to_string(id) + " --filtered-stream-data " +
                        shell_quote(file.string()) + " 2>/dev/null")
      .value_or("");
}

// Reads four hex digits per UTF-16 unit, ignoring a trailing partial unit, and joins a high
// surrogate with the unit after it. Example: D835 DC00 gives 0x10000 + (0x35 << 10) + 0 = 0x1D400.
std::vector<int> utf16_code_points(const std::string& hex) {
  std::vector<int> units, cps;
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) units.push_back(std::stoi(hex.substr(i, 4), nullptr, 16));
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size()) {
      cps.push_back(0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else
      cps.push_back(units[i]);
  }
  return cps;
}

// A plain reading of well-formed bfchar and bfrange blocks with hex strings
// of whole UTF-16 units; false for CMaps outside that shape.
bool reference_map(const std::string& text, TolUnicodeMap& map) {
  // Literal strings after the first bf block, usecmap bases and CID blocks put a CMap outside what
  // this reading handles, so those streams are not compared.
  const std::size_t blocks = text.find("beginbf");
  if (blocks == std::string::npos || text.find('(', blocks) != std::string::npos ||
      text.find("usecmap") != std::string::npos || text.find("begincid") != std::string::npos)
    return false;
  // Tokens are hex strings, array brackets or runs of other non-space characters, so tokens
  // written without spaces between them still split.
  static const std::regex token_re(R"(<[0-9A-Fa-f]*>|\[|\]|[^\s<>\[\]]+)");
  std::vector<std::string> tokens;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token_re); it != std::sregex_iterator(); ++it)
    tokens.push_back(it->str());
  auto hex = [](const std::string& t) { return t.substr(1, t.size() - 2); };
  auto is_hex = [](const std::string& t) { return t.size() >= 2 && t.front() == '<'; };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "beginbfchar") {
      // Entries are read in pairs up to endbfchar; a non-hex token, or a destination that is not
      // whole four-digit units, rejects the whole CMap.
      for (++i; i + 1 < tokens.size() && tokens[i] != "endbfchar"; i += 2) {
        if (!is_hex(tokens[i]) || !is_hex(tokens[i + 1]) || hex(tokens[i + 1]).size() % 4) return false;
        // An empty destination maps the code to no text.
        map[std::stoi(hex(tokens[i]), nullptr, 16)] = utf16_code_points(hex(tokens[i + 1]));
      }
    } else if (tokens[i] == "beginbfrange") {
      for (++i; i + 2 < tokens.size() && tokens[i] != "endbfrange";) {
        const int low = std::stoi(hex(tokens[i]), nullptr, 16), high = std::stoi(hex(tokens[i + 1]), nullptr, 16);
        // The array form gives successive codes from low upward the listed strings in turn, up to
        // the closing bracket.
        if (tokens[i + 2] == "[") {
          i += 3;
          for (int code = low; tokens[i] != "]"; ++i, ++code) map[code] = utf16_code_points(hex(tokens[i]));
          ++i;
          continue;
        }
        if (hex(tokens[i + 2]).size() % 4) return false;
        const std::vector<int> first = utf16_code_points(hex(tokens[i + 2]));
        // Only the last code point moves. Example: low 0x10 with destination 0041 gives 0x41 + 2 =
        // 0x43 at code 0x12.
        for (int code = low; code <= high; ++code) {
          std::vector<int> cps = first;
          cps.back() += code - low;
          map[code] = cps;
        }
        i += 3;
      }
    }
  }
  return true;
}

}  // namespace

TEST(ToUnicodeCorpus, EveryStreamParsesIntoCodePoints) {
  const auto files = corpus_pdfs();
  ASSERT_FALSE(files.empty()) << "no corpus at " << TOLVANE_CORPUS_DIR;
  int streams = 0, compared = 0;
  for (const auto& file : files) {
    auto doc = TolPdfDocument::open(file.string());
    ASSERT_TRUE(doc) << file;
    for (int id : tounicode_refs(*doc)) {
      const TolPdfObject obj = doc->read_obj(id);
      // Objects with no stream data are counted neither as parsed nor as compared.
      if (!obj.has_stream || obj.stream.empty()) continue;
      const std::vector<std::uint8_t> text = decode_stream_or_raw(obj.stream, obj.dict, doc.get());
      const TolUnicodeMap map = parse_tounicode_cmap(text);
      ++streams;
      // Whatever a stream holds, every stored value must lie in 0 to 0x10FFFF.
      for (const auto& [code, cps] : map)
        for (int cp : cps) ASSERT_TRUE(cp >= 0 && cp <= 0x10FFFF) << file << " object " << id << " code " << code;
      // Encrypted files are still parsed and range-checked, but they are not compared with qpdf.
      if (doc->is_encrypted()) continue;

      const std::string qpdf_text = qpdf_stream(file, id);
      TolUnicodeMap expected;
      if (qpdf_text.empty() || !reference_map(qpdf_text, expected)) continue;
      // The bytes are checked first, so a map mismatch that follows matching bytes points at the
      // parser and not at stream decoding.
      EXPECT_EQ(std::string(text.begin(), text.end()), qpdf_text) << file << " object " << id;
      EXPECT_EQ(map, expected) << file << " object " << id;
      ++compared;
    }
  }
  // Both counts must be positive, so the test cannot pass by skipping every stream.
  EXPECT_GT(streams, 0);
  EXPECT_GT(compared, 0);
  std::printf("%d ToUnicode streams parsed, %d compared with qpdf\n", streams, compared);
}
