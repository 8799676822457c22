// Width maps, vertical metrics and vertical CID metrics of every font of every
// corpus page: well-formed values, and the same maps whether the pages are
// asked for on one thread or on several at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "document/pdf_document.h"
#include "fonts/fonts.h"
#include "test_support.h"

using namespace TolExtract;
using tolvane_test::corpus_pdfs;

namespace {

namespace fs = std::filesystem;

// Everything the three getters give for one page, in a comparable form.
struct PageMetrics {
  // Per font resource name, the width map's (code, width) pairs, sorted in read_page so that two
  // readings compare equal whatever order the map yields them in.
  std::map<std::string, std::vector<std::pair<int, float>>> widths;
  // The ten fields of a vertical-metrics record, in the order read_page copies them, so the
  // defaulted == compares every field.
  std::map<std::string, std::tuple<float, float, std::string, int, float, bool, bool, bool, bool, int>> metrics;
  // Per font name, each vertical CID metric as (cid, w1y, vx, vy), sorted like the widths.
  std::map<std::string, std::vector<std::tuple<int, float, float, float>>> w2;
  bool operator==(const PageMetrics&) const = default;
};

// Calls the three page getters one after another and copies their results into PageMetrics, which
// holds plain values that can be compared with ==.
PageMetrics read_page(TolPdfDocument& doc, int page) {
  PageMetrics out;
  for (const auto& [name, map] : get_page_font_width_map(doc, page)) {
    auto& entries = out.widths[name];
    // A font with a null width map still gets a key, with an empty vector.
    if (map) entries.assign(map->begin(), map->end());
    std::sort(entries.begin(), entries.end());
  }
  for (const auto& [name, m] : get_page_font_vertical_metrics_map(doc, page))
    out.metrics[name] = {m.ascent, m.descent, m.font_name, m.flags, m.weight, m.bold, m.italic, m.serif,
                         m.monospace, m.wmode};
  for (const auto& [name, map] : get_page_font_w2_map(doc, page)) {
    auto& entries = out.w2[name];
    for (const auto& [cid, v] : *map) entries.emplace_back(cid, v.w1y, v.vx, v.vy);
    std::sort(entries.begin(), entries.end());
  }
  return out;
}

}  // namespace

TEST(CorpusFontMetrics, EveryFontOfEveryPage) {
  const auto files = corpus_pdfs();
  ASSERT_FALSE(files.empty()) << "no corpus at " << TOLVANE_CORPUS_DIR;
  int fonts = 0;
  for (const fs::path& path : files) {
    auto doc = TolPdfDocument::open(path.string());
    ASSERT_TRUE(doc) << path;
    for (int page = 0; page < static_cast<int>(doc->count_pages()); ++page) {
      const PageFontNameToId ids = get_page_font_name_to_id(*doc, page);
      const PageFontWidthMap widths = get_page_font_width_map(*doc, page);
      const PageFontVerticalMetricsMap metrics = get_page_font_vertical_metrics_map(*doc, page);
      const PageFontW2Map w2 = get_page_font_w2_map(*doc, page);
      const std::string where = path.filename().string() + " page " + std::to_string(page);
      // Both maps hold one entry per font of the page. The W2 map is not sized against ids because
      // only some fonts have one.
      EXPECT_EQ(widths.size(), ids.size()) << where;
      EXPECT_EQ(metrics.size(), ids.size()) << where;
      for (const auto& [name, id] : ids) {
        ++fonts;
        const auto width = widths.find(name);
        // ASSERT rather than EXPECT, because the loop below dereferences the map.
        ASSERT_TRUE(width != widths.end() && width->second) << where << " " << name;
        for (const auto& [code, value] : *width->second) {
          // Negative keys down to -2 are allowed; another test shows -1 carrying the /DW default
          // width.
          EXPECT_TRUE(code >= -2) << where << " " << name << " key " << code;
          EXPECT_TRUE(std::isfinite(value)) << where << " " << name << " code " << code;
        }
        const auto m = metrics.find(name);
        ASSERT_NE(m, metrics.end()) << where << " " << name;
        // Ascent and descent are fractions of the em: each must be nonzero, have the right sign
        // and be at most three ems in size.
        EXPECT_TRUE(m->second.ascent > 0.01f && m->second.ascent <= 3.0f) << where << " " << name;
        EXPECT_TRUE(m->second.descent >= -3.0f && m->second.descent < -0.01f) << where << " " << name;
        if (const auto v = w2.find(name); v != w2.end()) EXPECT_FALSE(v->second->empty()) << where << " " << name;
      }
    }
  }
  // Fails on a corpus whose pages declare no fonts, where every check above would pass without
  // checking anything.
  EXPECT_GT(fonts, 0);
}

TEST(CorpusFontMetrics, ThreadsAgreeWithOneThread) {
  const auto files = corpus_pdfs();
  ASSERT_FALSE(files.empty()) << "no corpus at " << TOLVANE_CORPUS_DIR;
  constexpr int kThreads = 6;
  constexpr int kRuns = 3;
  for (const fs::path& path : files) {
    auto single = TolPdfDocument::open(path.string());
    ASSERT_TRUE(single) << path;
    const int pages = static_cast<int>(single->count_pages());
    // A page count of zero would make the modulo in the threads divide by zero.
    if (pages == 0) continue;
    std::vector<PageMetrics> expected;
    for (int page = 0; page < pages; ++page) expected.push_back(read_page(*single, page));

    for (int run = 0; run < kRuns; ++run) {
      // A separate document from single, opened again each run, so the threads read from one that
      // no earlier reading has used.
      auto shared = TolPdfDocument::open(path.string());
      // Indexed seen[t][page]: each thread writes only its own row, so the results need no lock.
      std::vector<std::vector<PageMetrics>> seen(kThreads, std::vector<PageMetrics>(static_cast<std::size_t>(pages)));
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          // Each thread walks all pages from its own starting point.
          for (int k = 0; k < pages; ++k) {
            // Staggered start: with 12 pages, thread 2 begins at 2 * 12 / 6 = 4 and reads 4..11,
            // then 0..3. The threads ask for different pages at the same time, yet each reads all
            // of them.
            const int page = (k + t * pages / kThreads) % pages;
            seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(page)] = read_page(*shared, page);
          }
        });
      for (auto& thread : threads) thread.join();
      for (int t = 0; t < kThreads; ++t)
        for (int page = 0; page < pages; ++page)
          ASSERT_TRUE(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(page)] ==
                      expected[static_cast<std::size_t>(page)])
              << path.filename() << " page " << page << " thread " << t << " run " << run;
    }
  }
}
