// Every page's plain text of each PDF named on the command line, on WORKERS
// threads (0: one per hardware thread), `repeat` times over. The document is
// opened anew for each pass, so its caches start empty as for a user's first
// call. Prints one line per file: seconds of the fastest pass (opening
// included), pages, text bytes, and the largest growth of the resident set
// over a pass in KiB (the peak since the pass began minus the resident set
// before it), the file name.
//
//   all_text_bench WORKERS REPEAT FILE...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "document/pdf_document.h"
#include "extract/all_pages.h"

namespace {

// A field of /proc/self/status in KiB; 0 when absent.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// Sets the peak resident set back to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WORKERS REPEAT FILE...\n", argv[0]);
    return 2;
  }
  const int workers = std::atoi(argv[1]);
  const int repeat = std::max(1, std::atoi(argv[2]));
  for (int a = 3; a < argc; ++a) {
    std::size_t pages = 0;
    std::size_t bytes = 0;
    long growth = 0;
    double best = 1e300;
    bool failed = false;
    for (int r = 0; r < repeat && !failed; ++r) {
      reset_peak();
      const long before = status_kib("VmRSS");
      const auto start = std::chrono::steady_clock::now();
      try {
        const auto doc = TolExtract::TolPdfDocument::open(argv[a]);
        if (!doc) {
          failed = true;
          break;
        }
        pages = doc->count_pages();
        bytes = TolExtract::AllPagesPlainText(doc, workers).size();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[a], e.what());
        failed = true;
        break;
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
      growth = std::max(growth, status_kib("VmHWM") - before);
    }
    if (failed) best = -1;
    std::printf("%.9f\t%zu\t%zu\t%ld\t%s\n", best, pages, bytes, growth, argv[a]);
    std::fflush(stdout);
  }
  return 0;
}
