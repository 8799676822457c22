// The JSON requests of the insertion methods share one outer shape: an object
// keyed by page number as text, or an array indexed by page, each item listing
// the tasks of its page. This reader walks that shape and leaves each task
// value to the caller; the member readers convert task members the same way
// for both requests, and every error names the page, the task and the member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tolvane {

using Json = nlohmann::json;

// A request that cannot be read; its message names what is wrong.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The page a key names: a plain non-negative decimal integer within int
// range ("02" is page 2); anything else ("1e3", "+1", " 2", "0x", "")
// raises RequestError naming the key.
int PageOfKey(std::string_view key);

// "page \"key\", task n": how errors name a task; "page \"key\"" for
// task SIZE_MAX.
std::string TaskLabel(std::string_view page_key, std::size_t task);

// The request text parsed as strict JSON. Refused with RequestError naming
// where (page, task, member): a member given twice in one object, arrays
// and objects nested deeper than limits::kMaxRequestNesting, and the
// parser's own errors (the parser's message follows the place).
Json ParseRequest(std::string_view text);

// Every item of the top-level value, in order: an object's members in key
// order (byte order), an array's elements with their index as the key text,
// nothing for null; any other value raises RequestError. The item's tasks
// are an object's member values or an array's elements, none for null, and
// any other value as one task. Two keys naming one page ("2" and "02") are
// refused; an item without tasks still creates its page.
using RequestPageVisitor = std::function<void(int page, std::string_view key, std::vector<const Json*> tasks)>;
void ForEachRequestPage(const Json& top, const RequestPageVisitor& visit);

// Text that is valid UTF-8: bytes of no valid sequence written as "\xNN".
std::string ValidUtf8(std::string_view text);

// A value as messages quote it: JSON text, cut short when long.
std::string BriefJson(const Json& value);

// "[x0, y0, x1, y1]" as messages write a rectangle.
std::string RectText(double x0, double y0, double x1, double y1);

// The request text parsed (ParseRequest) and read into tasks by page with
// read_task. Every failure, the parser's, read_task's (prefixed with the
// task's label) and the page key's, and a page at or beyond page_count,
// becomes std::runtime_error "JSON parse error: " + its message.
template <class Task, class ReadTask>
std::map<int, std::vector<Task>> ReadPagedRequest(std::string_view text, ReadTask&& read_task,
                                                  std::size_t page_count = SIZE_MAX) {
  try {
    const Json top = ParseRequest(text);
    std::map<int, std::vector<Task>> out;
    ForEachRequestPage(top, [&](int page, std::string_view key, std::vector<const Json*> values) {
      if (static_cast<std::size_t>(page) >= page_count)
        throw RequestError(TaskLabel(key, SIZE_MAX) + " is out of range: the document has " +
                           std::to_string(page_count) + (page_count == 1 ? " page" : " pages"));
      std::vector<Task> tasks;
      tasks.reserve(values.size());
      for (const Json* value : values) {
        try {
          tasks.push_back(read_task(*value));
        } catch (const std::exception& e) {
          throw RequestError(TaskLabel(key, tasks.size()) + ": " + e.what());
        }
      }
      out[page] = std::move(tasks);
    });
    return out;
  } catch (const std::exception& e) {
    throw std::runtime_error("JSON parse error: " + ValidUtf8(e.what()));
  }
}

// The members of a task, each read or refused with RequestError naming the
// member ("\"color\" must be a list of three numbers", followed by the value
// given when there is one).

// Refuses a task value that is no object.
void RequireTaskObject(const Json& task);

// The required "rect": four numbers x0, y0, x1, y1 (integers or floating
// values; booleans as 1 and 0 when allow_booleans), elements after the
// fourth ignored, every value within single precision.
std::array<float, 4> RequestRectCorners(const Json& task, bool allow_booleans);
// An optional number, fallback when the member is absent.
float RequestNumberOr(const Json& task, const char* member, float fallback, bool allow_booleans);
// Optional boolean and string members.
bool RequestBoolOr(const Json& task, const char* member, bool fallback);
std::string RequestStringOr(const Json& task, const char* member, std::string fallback);

// The required "color": three components, each held to 0..255 (integers as
// they are, floating values truncated toward zero, true as 1, false as 0).
std::array<std::uint32_t, 3> RequestColour(const Json& task);

// Rectangle corners in either order, as drawn: x0 <= x1 and y0 <= y1.
struct RequestRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
RequestRect NormalizedRect(const std::array<float, 4>& corners);

// A colour component of 0..255 as drawn: divided by 255 in single precision.
float ColourFraction(std::uint32_t component);

}  // namespace Tolvane
