// Pages on worker threads: results in page order for any number of workers,
// the first failing page in page order reported after every worker is
// joined, a thread that cannot start, and weighed pages handed out
// heaviest first.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "extract/page_workers.h"

namespace {

using namespace TolExtract;

// The processors the calling thread may run on.
int affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

TEST(PageWorkers, CountFollowsRequestAffinityAndPages) {
  const int all = affinity_count() > 0 ? affinity_count() : 4;
  EXPECT_EQ(PageWorkerCount(0, 8), 0);
  EXPECT_EQ(PageWorkerCount(3, 8), 3);
  EXPECT_EQ(PageWorkerCount(100, 2), 2);
  EXPECT_EQ(PageWorkerCount(1000, 0), all);
  EXPECT_EQ(PageWorkerCount(1, 0), 1);

  // A process held to one processor (taskset) gets one worker, whatever the
  // hardware has.
  int pinned = -1;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = PageWorkerCount(1000, 0);
  }).join();
  if (pinned < 0) GTEST_SKIP() << "affinity cannot be set here";
  EXPECT_EQ(pinned, 1);
}

TEST(PageWorkers, OneWorkerRunsOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  int started = 0;
  const WorkerStarter start = [&](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  };
  std::vector<int> order;
  const WorkerRun run = RunWorkers(
      4, 1,
      [&](int job) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(job);
        if (job == 2) throw std::runtime_error("stop");
      },
      start);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));  // nothing handed out after a failure
  EXPECT_EQ(run.failed_job, 2);
  EXPECT_EQ(ExceptionText(run.failure), "stop");
  EXPECT_FALSE(run.start_failed);
}

TEST(PageWorkers, ResultsComeInPageOrder) {
  for (int pages : {0, 1, 2, 57}) {
    for (int workers : {0, 1, 2, 8}) {
      std::atomic<int> calls{0};
      const std::vector<std::string> texts = RunPageWorkers(pages, workers, [&](int page) {
        ++calls;
        return std::string(static_cast<std::size_t>(page % 3), 'x') + std::to_string(page);
      });
      ASSERT_EQ(texts.size(), static_cast<std::size_t>(pages));
      EXPECT_EQ(calls.load(), pages);
      for (int i = 0; i < pages; ++i)
        EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::string(static_cast<std::size_t>(i % 3), 'x') + std::to_string(i));
    }
  }
  EXPECT_EQ(JoinPageTexts({}, "\f"), "");
  EXPECT_EQ(JoinPageTexts({"a", "", "b"}, "\f"), "a\f\fb");
  EXPECT_EQ(JoinPageTexts({"{}"}, ",", "[", "]"), "[{}]");
  EXPECT_EQ(JoinPageTexts({}, ",", "[", "]"), "[]");
}

TEST(PageWorkers, FirstFailingPageIsReportedWhateverTheWorkers) {
  struct NotAnException {};
  for (int workers : {1, 2, 8}) {
    std::atomic<int> running{0};
    try {
      RunPageWorkers(200, workers, [&](int page) -> std::string {
        ++running;
        std::this_thread::yield();
        --running;
        if (page == 41) throw NotAnException{};
        if (page == 17) throw std::length_error("too long");
        if (page == 90) throw std::bad_alloc();
        return {};
      });
      FAIL() << "no error with " << workers << " workers";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "page 17: too long") << workers << " workers";
    }
    EXPECT_EQ(running.load(), 0);  // every worker was done before the error came back
  }
  try {
    RunPageWorkers(5, 2, [](int page) -> std::string {
      if (page == 3) throw 7;
      return {};
    });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "page 3: unknown error");
  }
}

// Weight of a page in the tests below: page 5 is the heaviest, then 30,
// then the rest alike.
std::uint64_t test_weight(int page) { return page == 5 ? 100 : page == 30 ? 50 : 1; }

// Runs each worker's whole body as it is started, so that jobs run one after
// another in the order they are handed out.
std::thread run_at_start(std::function<void()> body) {
  body();
  return std::thread([] {});
}

TEST(PageWorkers, WeighedPagesGoOutHeaviestFirstAndComeBackInPageOrder) {
  std::vector<int> expected{5, 30};
  for (int page = 0; page < 40; ++page)
    if (page != 5 && page != 30) expected.push_back(page);
  for (int workers : {2, 4}) {
    std::vector<int> started;
    int weighed = 0;
    const std::vector<std::string> texts = RunPageWorkers(
        40, workers,
        [&](int page) {
          started.push_back(page);
          return std::to_string(page);
        },
        run_at_start,
        [&](int page) {
          ++weighed;
          return test_weight(page);
        });
    EXPECT_EQ(weighed, 40);
    EXPECT_EQ(started, expected) << workers << " workers";
    ASSERT_EQ(texts.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i));
  }
  // On threads of their own, the same texts.
  const std::vector<std::string> texts =
      RunPageWorkers(40, 4, [](int page) { return std::to_string(page); }, {}, test_weight);
  ASSERT_EQ(texts.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(PageWorkers, WeighingLeftOutWhereItCannotHelp) {
  // One worker, no more pages than workers, or many pages per worker.
  for (const auto& [pages, workers] : std::vector<std::pair<int, int>>{{40, 1}, {4, 4}, {400, 2}}) {
    std::atomic<int> weighed{0};
    const std::vector<std::string> texts = RunPageWorkers(
        pages, workers, [](int page) { return std::to_string(page); }, {},
        [&](int) -> std::uint64_t {
          ++weighed;
          return 1;
        });
    EXPECT_EQ(weighed.load(), 0) << pages << " pages, " << workers << " workers";
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(pages));
  }
}

TEST(PageWorkers, WeighedRunsReportTheFirstFailingPageInPageOrder) {
  const auto work = [](int page) -> std::string {
    // The heavy page 30 goes out and fails before page 17, which is the one
    // reported.
    if (page == 30) throw std::bad_alloc();
    if (page == 17) throw std::length_error("too long");
    if (page == 41) throw 7;
    return {};
  };
  for (int workers : {2, 4, 8}) {
    std::atomic<int> running{0};
    try {
      RunPageWorkers(
          60, workers,
          [&](int page) {
            ++running;
            std::this_thread::yield();
            --running;
            return work(page);
          },
          {}, test_weight);
      FAIL() << "no error with " << workers << " workers";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "page 17: too long") << workers << " workers";
    }
    EXPECT_EQ(running.load(), 0);
  }
  // Handed out one after another: after page 17 fails, no later page runs.
  std::vector<int> ran;
  EXPECT_THROW(RunPageWorkers(
                   60, 2,
                   [&](int page) {
                     ran.push_back(page);
                     return work(page);
                   },
                   run_at_start, test_weight),
               std::runtime_error);
  std::vector<int> expected{5, 30};
  for (int page = 0; page <= 17; ++page)
    if (page != 5) expected.push_back(page);
  EXPECT_EQ(ran, expected);
  // A guess that throws leaves its page unweighed; the page still runs.
  const std::vector<std::string> texts = RunPageWorkers(
      10, 2, [](int page) { return std::to_string(page); }, {},
      [](int page) -> std::uint64_t {
        if (page == 3) throw std::runtime_error("unreadable");
        return static_cast<std::uint64_t>(page);
      });
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[3], "3");
}

TEST(PageWorkers, ThreadsStartedBeforeAFailedStartAreJoined) {
  std::atomic<int> finished{0};
  std::atomic<int> pages_done{0};
  int started = 0;
  const WorkerStarter start = [&](std::function<void()> body) {
    if (started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    return std::thread([body = std::move(body), &finished] {
      body();
      ++finished;
    });
  };
  try {
    RunPageWorkers(
        100, 8,
        [&](int) {
          ++pages_done;
          return std::string();
        },
        start);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("could not start a worker thread: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
