// Over the corpus: the code points the content interpreter reports for each
// page, run as page analysis runs it (the page's font, colour-space, form and
// image maps, clipped to the media box), against what pdftotext -raw reads
// from that page, white space ignored. Left out, as in the decoded-strings
// comparison: encrypted documents, pages whose annotations show text and
// pages where pdftotext finds no text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document/document.h"
#include "pdftotext_pages.h"
#include "recording_extractor.h"
#include "test_support.h"

using namespace TolExtract;
using namespace tolvane_test;
namespace fs = std::filesystem;

namespace {

TEST(InterpreterCorpus, ReportedCodePointsMatchPdftotext) {
  const auto files = corpus_pdfs();
  ASSERT_FALSE(files.empty()) << "no corpus at " << TOLVANE_CORPUS_DIR;
  if (command_output("command -v pdftotext").value_or("").empty())
    FAIL() << "pdftotext is not installed (tools/setup.sh installs it)";
  // Set to a file name to get every compared page's two texts, for study.
  const char* dump_path = std::getenv("TOLVANE_INTERPRETER_TEXT_DUMP");
  std::ofstream dump;
  if (dump_path != nullptr) dump.open(dump_path);

  std::size_t common = 0;
  std::size_t compared = 0;  // the longer text of each page, summed
  std::vector<std::string> short_pages;
  for (const fs::path& file : files) {
    auto doc = TolPdfDocument::open(file.string());
    if (!doc || doc->is_encrypted()) continue;
    const std::vector<std::string> poppler_pages = pdftotext_pages(file);
    const int pages = static_cast<int>(doc->count_pages());
    for (int page = 0; page < pages && page < static_cast<int>(poppler_pages.size()); ++page) {
      const std::u32string expected = comparable(from_utf8(poppler_pages[static_cast<std::size_t>(page)]));
      if (expected.empty() || annotations_show_text(*doc, page)) continue;
      const std::u32string got = comparable(interpret_page(*doc, page).text());
      const std::size_t same = common_characters(got, expected);
      const std::size_t longer = std::max(got.size(), expected.size());
      common += same;
      compared += longer;
      const double score = static_cast<double>(same) / static_cast<double>(longer);
      if (dump.is_open())
        dump << file.filename().string() << '\t' << page << '\t' << score << '\t' << to_utf8(got) << '\t'
             << to_utf8(expected) << '\n';
      if (score < 0.97)
        short_pages.push_back(file.filename().string() + " page " + std::to_string(page) + ": " +
                              std::to_string(same) + " of " + std::to_string(longer));
    }
  }
  for (const std::string& page : short_pages) std::printf("short of pdftotext: %s\n", page.c_str());
  std::printf("%zu of %zu characters agree\n", common, compared);
  ASSERT_GT(compared, 0u);
  EXPECT_GE(static_cast<double>(common), 0.97 * static_cast<double>(compared));
}

}  // namespace
