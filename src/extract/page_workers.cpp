#include "extract/page_workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace TolExtract {

namespace {

// What the workers of one run share.
struct RunState {
  std::atomic<int> next_job{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  WorkerRun result;

  void job_failed(int job, std::exception_ptr error) {
    std::lock_guard lock(failure_lock);
    if (result.failed_job < 0 || job < result.failed_job) {
      result.failed_job = job;
      result.failure = std::move(error);
    }
    stop = true;
  }
};

// Joins every thread it holds when it goes, whichever way the run ends.
class JoiningThreads {
 public:
  explicit JoiningThreads(std::size_t capacity) { threads_.reserve(capacity); }
  ~JoiningThreads() { join(); }
  JoiningThreads(const JoiningThreads&) = delete;
  JoiningThreads& operator=(const JoiningThreads&) = delete;

  void add(std::thread thread) { threads_.push_back(std::move(thread)); }
  void join() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  std::vector<std::thread> threads_;
};

void run_worker(const std::function<void(int)>& job, int job_count, RunState& state) {
  while (!state.stop.load()) {
    const int i = state.next_job.fetch_add(1);
    if (i < 0 || i >= job_count) return;
    try {
      job(i);
    } catch (...) {
      state.job_failed(i, std::current_exception());
      return;
    }
  }
}

// Processors this process may run on; 0 when unknown.
int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::min<unsigned>(hardware, INT_MAX));
}

}  // namespace

std::string ExceptionText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

int PageWorkerCount(int job_count, int requested) {
  if (job_count <= 0) return 0;
  int n = requested;
  if (n <= 0) {
    n = available_processors();
    if (n <= 0) n = 4;
  }
  return std::min(n, job_count);
}

WorkerRun RunWorkers(int job_count, int workers, const std::function<void(int)>& job, const WorkerStarter& start) {
  RunState state;
  if (job_count <= 0 || workers <= 0) return std::move(state.result);
  if (workers == 1) {
    run_worker(job, job_count, state);
    return std::move(state.result);
  }
  {
    // The calling thread is the first worker: it starts the others, then
    // takes jobs beside them.
    JoiningThreads threads(static_cast<std::size_t>(workers - 1));
    for (int i = 1; i < workers; ++i) {
      std::function<void()> body = [&job, job_count, &state] { run_worker(job, job_count, state); };
      try {
        threads.add(start ? start(std::move(body)) : std::thread(std::move(body)));
      } catch (...) {
        std::lock_guard lock(state.failure_lock);
        state.result.start_failed = true;
        state.result.start_failure = ExceptionText(std::current_exception());
        state.stop = true;
        break;
      }
    }
    run_worker(job, job_count, state);
    threads.join();
  }
  return std::move(state.result);
}

namespace {

// Pages are weighed only while each worker has at most this many: the
// order saves at most about one page per worker, and the weighing costs a
// share of every page.
constexpr int kMostPagesPerWorkerWeighed = 32;

// Puts order (the pages in page order) heaviest first; ties keep page
// order. Sorts in place when no buffer can be had, and throws nothing.
void put_heaviest_first(std::vector<int>& order, const std::vector<std::uint64_t>& weight) noexcept {
  std::stable_sort(order.begin(), order.end(), [&weight](int a, int b) {
    return weight[static_cast<std::size_t>(a)] > weight[static_cast<std::size_t>(b)];
  });
}

}  // namespace

std::vector<std::string> RunPageWorkers(int page_count, int requested_workers, const PageWork& work,
                                        const WorkerStarter& start, const PageWorkGuess& guess) {
  std::vector<std::string> results(static_cast<std::size_t>(std::max(page_count, 0)));
  const int workers = PageWorkerCount(page_count, requested_workers);
  const auto fail = [](const WorkerRun& run) {
    if (run.start_failed) throw std::runtime_error("could not start a worker thread: " + run.start_failure);
    if (run.failure)
      throw std::runtime_error("page " + std::to_string(run.failed_job) + ": " + ExceptionText(run.failure));
  };
  // Each page's work runs through its own copy of the work, and with it
  // whatever the work holds (the document's shared reference), held until
  // every worker is joined.
  if (!guess || workers <= 1 || page_count <= workers || page_count / workers > kMostPagesPerWorkerWeighed) {
    fail(RunWorkers(
        page_count, workers,
        [&work, &results](int page) { results[static_cast<std::size_t>(page)] = work(page); }, start));
    return results;
  }
  // One run of the workers: jobs 0 to page_count - 1 weigh the pages; the
  // worker that weighs the last one puts the pages in order, and the page
  // jobs that follow wait for that order. Every weighing job is handed out
  // before the first page job, and none waits on anything, so the order
  // always comes.
  std::vector<std::uint64_t> weight(static_cast<std::size_t>(page_count), 0);
  std::vector<int> order(static_cast<std::size_t>(page_count));
  for (int i = 0; i < page_count; ++i) order[static_cast<std::size_t>(i)] = i;
  std::atomic<int> weighed{0};
  std::atomic<bool> ordered{false};
  // Out of page order, a failure stops only the pages after the first
  // failing one in page order: those before it still run, so that the page
  // reported is the one page order would report.
  std::mutex failure_lock;
  std::atomic<int> first_failed{INT_MAX};
  WorkerRun failed;
  const WorkerRun run = RunWorkers(
      2 * page_count, workers,
      [&](int job) {
        if (job < page_count) {
          try {
            weight[static_cast<std::size_t>(job)] = guess(job);
          } catch (...) {
            // Unweighed: the page's own work meets whatever went wrong.
          }
          if (weighed.fetch_add(1) + 1 == page_count) {
            put_heaviest_first(order, weight);
            ordered = true;
            ordered.notify_all();
          }
          return;
        }
        ordered.wait(false);
        const int page = order[static_cast<std::size_t>(job - page_count)];
        if (page > first_failed.load()) return;
        try {
          results[static_cast<std::size_t>(page)] = work(page);
        } catch (...) {
          std::lock_guard lock(failure_lock);
          if (page < first_failed.load()) {
            first_failed = page;
            failed.failed_job = page;
            failed.failure = std::current_exception();
          }
        }
      },
      start);
  if (run.start_failed) fail(run);
  fail(failed);
  return results;
}

std::string JoinPageTexts(const std::vector<std::string>& texts, std::string_view separator,
                          std::string_view prefix, std::string_view suffix) {
  std::size_t size = prefix.size() + suffix.size();
  for (const std::string& text : texts) size += text.size() + separator.size();
  std::string out;
  out.reserve(size);
  out += prefix;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  out += suffix;
  return out;
}

}  // namespace TolExtract
