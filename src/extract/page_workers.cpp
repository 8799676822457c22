#include "extract/page_workers.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace TolExtract {

namespace {

// What the workers of one run share besides the result list.
struct RunState {
  std::atomic<int> next_page{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  int failed_page = INT_MAX;
  std::string page_failure;
  bool start_failed = false;
  std::string start_failure;

  void page_failed(int page, std::string message) {
    std::lock_guard lock(failure_lock);
    if (page < failed_page) {
      failed_page = page;
      page_failure = std::move(message);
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

// Pages are handed out in increasing order and every page taken is finished,
// so once a page fails every earlier page has run too: the first failure in
// page order is the same whatever the number of workers.
void run_worker(const PageWork& work, int page_count, RunState& state, std::vector<std::string>& results) {
  while (!state.stop.load()) {
    const int page = state.next_page.fetch_add(1);
    if (page < 0 || page >= page_count) return;
    try {
      results[static_cast<std::size_t>(page)] = work(page);
    } catch (...) {
      state.page_failed(page, ExceptionText(std::current_exception()));
      return;
    }
  }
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

int PageWorkerCount(int page_count, int requested) {
  if (page_count <= 0) return 0;
  int n = requested;
  if (n <= 0) {
    const unsigned hardware = std::thread::hardware_concurrency();
    n = hardware > 0 ? static_cast<int>(std::min<unsigned>(hardware, INT_MAX)) : 4;
  }
  return std::min(n, page_count);
}

std::vector<std::string> RunPageWorkers(int page_count, int requested_workers, const PageWork& work,
                                        const WorkerStarter& start) {
  const int workers = PageWorkerCount(page_count, requested_workers);
  std::vector<std::string> results(static_cast<std::size_t>(std::max(page_count, 0)));
  if (workers == 0) return results;

  RunState state;
  {
    JoiningThreads threads(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) {
      // Each worker owns a copy of the work, and with it whatever the work
      // holds (the document's shared reference).
      std::function<void()> body = [work, page_count, &state, &results] {
        run_worker(work, page_count, state, results);
      };
      try {
        threads.add(start ? start(std::move(body)) : std::thread(std::move(body)));
      } catch (...) {
        std::lock_guard lock(state.failure_lock);
        state.start_failed = true;
        state.start_failure = ExceptionText(std::current_exception());
        state.stop = true;
        break;
      }
    }
    threads.join();
  }

  if (state.start_failed)
    throw std::runtime_error("could not start a worker thread: " + state.start_failure);
  if (state.failed_page != INT_MAX)
    throw std::runtime_error("page " + std::to_string(state.failed_page) + ": " + state.page_failure);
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
