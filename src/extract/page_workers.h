// Pages of one document spread over worker threads: each worker takes the
// next page index from a shared counter until none is left, so a slow page
// holds back no other. Results come back in page order.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace TolExtract {

// The work of one page: its result text. Runs on a worker thread, several
// pages at once, so it may touch only what is safe to share.
using PageWork = std::function<std::string(int page_index)>;

// Starts one worker thread; the default is std::thread itself. Throwing
// (std::system_error, as std::thread does) counts as a failed start.
using WorkerStarter = std::function<std::thread(std::function<void()> body)>;

// Workers for page_count pages: requested when above 0, else the hardware
// thread count (4 when none is reported); never more than the pages.
int PageWorkerCount(int page_count, int requested);

// Runs work for every page from 0 to page_count - 1 on PageWorkerCount
// threads and returns the texts by page. Every thread started is joined,
// also when a later one fails to start. When a page's work throws, no
// further page is handed out and, once all are joined, std::runtime_error
// names the first failing page in page order with its message; a failed
// start raises the same way. Nothing escapes a worker thread.
std::vector<std::string> RunPageWorkers(int page_count, int requested_workers, const PageWork& work,
                                        const WorkerStarter& start = {});

// The message of a caught exception: what() of a std::exception, else
// "unknown error".
std::string ExceptionText(const std::exception_ptr& failure);

// prefix, the texts with separator between two, then suffix; built in one
// allocation.
std::string JoinPageTexts(const std::vector<std::string>& texts, std::string_view separator,
                          std::string_view prefix = {}, std::string_view suffix = {});

}  // namespace TolExtract
