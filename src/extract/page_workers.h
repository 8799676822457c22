// The one worker pool of the system: jobs (pages, for extraction and
// redaction, and the pages of an insertion call) spread over worker threads
// with one rule for the worker count, start failures and the first error.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace TolExtract {

// Starts one worker thread; the default is std::thread itself. Throwing
// (std::system_error, as std::thread does) counts as a failed start.
using WorkerStarter = std::function<std::thread(std::function<void()> body)>;

// Workers for job_count jobs: requested when above 0, else the processors
// this process may run on (its CPU affinity; the hardware thread count when
// that cannot be read, 4 when neither is known); never more than the jobs.
int PageWorkerCount(int job_count, int requested);

// How a run of RunWorkers ended.
struct WorkerRun {
  // A worker thread could not be started, and why.
  bool start_failed = false;
  std::string start_failure;
  // The lowest job index whose job threw, and what it threw; -1 and null
  // when none did.
  int failed_job = -1;
  std::exception_ptr failure;
};

// Runs job(i) for every i from 0 to job_count - 1 on workers threads (the
// calling thread and workers - 1 started ones), each taking the next index from a
// shared counter, so a slow job holds back no other. Every thread started is
// joined before the call returns, also when a later one fails to start.
// Once a job throws or a start fails, no further job is handed out; since
// indexes go out in increasing order and every job taken finishes, the
// failure reported is the first in job order whatever the number of
// workers. Nothing escapes a worker thread.
WorkerRun RunWorkers(int job_count, int workers, const std::function<void(int job)>& job,
                     const WorkerStarter& start = {});

// The work of one page: its result text. Runs on a worker thread, several
// pages at once, so it may touch only what is safe to share.
using PageWork = std::function<std::string(int page_index)>;

// A rough measure of a page's work, comparable between the pages of one
// document; 0 when unknown. Runs on worker threads like PageWork.
using PageWorkGuess = std::function<std::uint64_t(int page_index)>;

// Runs work for every page from 0 to page_count - 1 on PageWorkerCount
// threads and returns the texts by page. A failed start raises
// std::runtime_error "could not start a worker thread: ..."; a page whose
// work throws raises "page N: ..." for the first failing page in page order.
// With guess, and more pages than workers, the pages are first weighed on
// the workers and then handed out heaviest first, so that no long page
// starts last while the other workers have nothing left.
std::vector<std::string> RunPageWorkers(int page_count, int requested_workers, const PageWork& work,
                                        const WorkerStarter& start = {}, const PageWorkGuess& guess = {});

// The message of a caught exception: what() of a std::exception, else
// "unknown error".
std::string ExceptionText(const std::exception_ptr& failure);

// prefix, the texts with separator between two, then suffix; built in one
// allocation.
std::string JoinPageTexts(const std::vector<std::string>& texts, std::string_view separator,
                          std::string_view prefix = {}, std::string_view suffix = {});

}  // namespace TolExtract
