// Every page's plain text of each PDF named on the command line, on WORKERS
// threads (0: one per hardware thread), `repeat` times over. The document is
// opened anew for each pass, so its caches start empty as for a user's first
// call. Prints one line per file: seconds of the fastest pass (opening
// included), pages, text bytes, and the largest growth of the resident set
// over a pass in KiB (the peak since the pass began minus the resident set
// before it), the file name.
//
// With --rounds, the passes of one worker and of N workers taken in turn,
// and with them N threads that share nothing (one pass each at once, each on
// a document of its own), REPEAT rounds. Prints per file the medians, in
// seconds, of a pass's wall time on one worker and on N, of the CPU time of
// a pass on one worker, on N workers (all threads) and of a thread's pass
// among the N apart, and the file name. On a shared host the fastest pass
// of N threads needs all N to run fast at once, so the medians compare
// worker counts where the fastest passes favour one.
//
//   all_text_bench WORKERS REPEAT FILE...
//   all_text_bench --rounds N REPEAT FILE...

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

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One pass on workers; false when the file fails.
bool pass(const char* path, int workers) {
  std::size_t pages = 0;
  std::size_t bytes = 0;
  try {
    return extract_all(path, workers, pages, bytes);
  } catch (const std::exception&) {
    return false;
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run_rounds(int workers, int repeat, int argc, char** argv) {
  for (int a = 0; a < argc; ++a) {
    const char* path = argv[a];
    std::vector<double> wall_one, wall_many, cpu_one, cpu_many, cpu_apart;
    bool ok = true;
    for (int r = 0; r < repeat && ok; ++r) {
      double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
      double wall = wall_seconds();
      ok = pass(path, 1);
      cpu_one.push_back(cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu);
      wall_one.push_back(wall_seconds() - wall);
      cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
      wall = wall_seconds();
      ok = ok && pass(path, workers);
      cpu_many.push_back(cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu);
      wall_many.push_back(wall_seconds() - wall);
      std::vector<double> each(static_cast<std::size_t>(workers), -1);
      std::vector<std::thread> apart;
      for (int t = 0; t < workers; ++t)
        apart.emplace_back([&each, t, path] {
          const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
          if (pass(path, 1)) each[static_cast<std::size_t>(t)] = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
        });
      for (std::thread& t : apart) t.join();
      for (const double c : each) ok = ok && c >= 0;
      cpu_apart.insert(cpu_apart.end(), each.begin(), each.end());
    }
    if (!ok) {
      std::printf("-1\t-1\t-1\t-1\t-1\t%s\n", path);
    } else {
      std::printf("%.9f\t%.9f\t%.9f\t%.9f\t%.9f\t%s\n", median(wall_one), median(wall_many), median(cpu_one),
                  median(cpu_many), median(cpu_apart), path);
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--rounds")
    return run_rounds(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])), argc - 4, argv + 4);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WORKERS REPEAT FILE...\n       %s --rounds N REPEAT FILE...\n", argv[0], argv[0]);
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
