// Every page's plain text of each PDF named on the command line, on WORKERS
// threads (0: one per hardware thread), `repeat` times over. The document is
// opened anew for each pass, so its caches start empty as for a user's first
// call. Prints one line per file: seconds of the fastest pass (opening
// included), pages, text bytes, and the largest growth of the resident set
// over a pass in KiB (the peak since the pass began minus the resident set
// before it), the file name.
//
// With --apart, what the machine gives N threads that share nothing: in
// each of REPEAT rounds one thread makes a pass alone (one worker), then N
// threads make one pass each at once, each on a document of its own. Prints
// per file the median CPU seconds of a pass alone and of a pass among the
// N, and the file name. Their ratio bounds what N workers on one document
// can gain here, whatever they share.
//
//   all_text_bench WORKERS REPEAT FILE...
//   all_text_bench --apart N REPEAT FILE...

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// Every page's text of path, opened anew; false when it does not open.
bool extract_all(const char* path, int workers, std::size_t& pages, std::size_t& bytes) {
  const auto doc = TolExtract::TolPdfDocument::open(path);
  if (!doc) return false;
  pages = doc->count_pages();
  bytes = TolExtract::AllPagesPlainText(doc, workers).size();
  return true;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of one pass on this thread; negative when it fails.
double pass_cpu(const char* path) {
  const double start = thread_cpu_seconds();
  std::size_t pages = 0;
  std::size_t bytes = 0;
  try {
    if (!extract_all(path, 1, pages, bytes)) return -1;
  } catch (const std::exception&) {
    return -1;
  }
  return thread_cpu_seconds() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

int run_apart(int threads, int repeat, int argc, char** argv) {
  for (int a = 0; a < argc; ++a) {
    std::vector<double> alone;
    std::vector<double> among;
    bool failed = false;
    for (int r = 0; r < repeat && !failed; ++r) {
      const double one = pass_cpu(argv[a]);
      failed = one < 0;
      alone.push_back(one);
      std::vector<double> each(static_cast<std::size_t>(threads), -1);
      std::vector<std::thread> running;
      for (int t = 0; t < threads; ++t)
        running.emplace_back([&each, t, path = argv[a]] { each[static_cast<std::size_t>(t)] = pass_cpu(path); });
      for (std::thread& t : running) t.join();
      for (const double c : each) failed = failed || c < 0;
      among.insert(among.end(), each.begin(), each.end());
    }
    std::printf("%.9f\t%.9f\t%s\n", failed ? -1 : median(alone), failed ? -1 : median(among), argv[a]);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--apart")
    return run_apart(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])), argc - 4, argv + 4);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WORKERS REPEAT FILE...\n       %s --apart N REPEAT FILE...\n", argv[0], argv[0]);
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
        if (!extract_all(argv[a], workers, pages, bytes)) {
          failed = true;
          break;
        }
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
