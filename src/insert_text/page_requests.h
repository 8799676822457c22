// The JSON requests of the insertion methods share one outer shape: an object
// keyed by page index as text, or an array indexed by page, each item listing
// the tasks of its page. This reader walks that shape and leaves each task
// value to the caller; the number readers convert task members the same way
// for both requests.
#pragma once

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

// Every item of the top-level value, in order: an object's members in key
// order (byte order), an array's elements with their index as the key text,
// nothing for null, and any other value as one item with an empty key text.
// The key text becomes the page by std::stoi (leading blanks and a sign
// accepted, trailing text ignored), which throws for no digits or a value out
// of int range. The item's tasks are an object's member values or an array's
// elements, none for null, and any other value as one task. A later item
// naming the same page replaces an earlier one; an item without tasks still
// creates its page.
void ForEachRequestPage(const Json& top, const std::function<void(int page, std::vector<const Json*> tasks)>& visit);

// The request text parsed (strict JSON) and read into tasks by page with
// read_task. Every failure, the parser's, read_task's and the page key's,
// becomes std::runtime_error "JSON parse error: " + its message.
template <class Task, class ReadTask>
std::map<int, std::vector<Task>> ReadPagedRequest(std::string_view text, ReadTask&& read_task) {
  try {
    const Json top = Json::parse(text);
    std::map<int, std::vector<Task>> out;
    ForEachRequestPage(top, [&](int page, std::vector<const Json*> values) {
      std::vector<Task> tasks;
      tasks.reserve(values.size());
      for (const Json* value : values) tasks.push_back(read_task(*value));
      out[page] = std::move(tasks);
    });
    return out;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("JSON parse error: ") + e.what());
  }
}

// Element i of a member that should be an array: null (which fails as a
// number) when the member is null or shorter; a member of another type fails
// with the library's "cannot use operator[] with a numeric argument with ...".
const Json& RequestElement(const Json& member, std::size_t i);

// The member of a task object, or null when it is absent.
const Json& RequestMember(const Json& task, const char* key);

// A number member: integer, unsigned, floating or boolean (true is 1); any
// other type fails with the library's "type must be number, but is ...".
// Single precision is checked: a value whose magnitude float cannot hold fails.
float RequestFloat(const Json& value);

// As RequestFloat, refusing booleans with the library's "type must be
// number, but is boolean".
float RequestNumber(const Json& value);

// A colour component: integers keep their low 32 bits, booleans are 0 or 1,
// floating values are truncated toward zero and held to 0 .. 2^32 - 1.
std::uint32_t RequestColourComponent(const Json& value);

// A colour component as drawn: the value taken as a signed int, held to
// 0 .. 255, divided by 255 in single precision.
float ColourFraction(std::uint32_t component);

}  // namespace Tolvane
