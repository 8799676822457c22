// Opens each PDF named on the command line, counts its pages and reads every
// page's decoded content through the core library, `repeat` times over.
// Prints one line per file: seconds of the fastest pass, pages, content bytes.
//
//   open_content_bench REPEAT FILE...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/pdf_document.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPEAT FILE...\n", argv[0]);
    return 2;
  }
  const int repeat = std::max(1, std::atoi(argv[1]));
  for (int a = 2; a < argc; ++a) {
    std::size_t pages = 0;
    std::size_t bytes = 0;
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const auto doc = TolExtract::TolPdfDocument::open(argv[a]);
      if (!doc) break;
      pages = doc->count_pages();
      bytes = 0;
      for (std::size_t i = 0; i < pages; ++i) bytes += doc->get_page_content(static_cast<int>(i)).size();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    if (best > 1e299) best = 0;  // could not be opened
    std::printf("%.9f\t%zu\t%zu\t%s\n", best, pages, bytes, argv[a]);
  }
  return 0;
}
