#include "insert_text/page_requests.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace Tolvane {

namespace {

const Json& null_json() {
  static const Json null_value;
  return null_value;
}

std::vector<const Json*> task_values(const Json& item) {
  std::vector<const Json*> values;
  if (item.is_object() || item.is_array()) {
    values.reserve(item.size());
    for (const Json& value : item) values.push_back(&value);
  } else if (!item.is_null()) {
    values.push_back(&item);
  }
  return values;
}

}  // namespace

void ForEachRequestPage(const Json& top, const std::function<void(int, std::vector<const Json*>)>& visit) {
  if (top.is_object()) {
    for (const auto& [key, item] : top.items()) visit(std::stoi(key), task_values(item));
  } else if (top.is_array()) {
    for (std::size_t i = 0; i < top.size(); ++i) visit(std::stoi(std::to_string(i)), task_values(top[i]));
  } else if (!top.is_null()) {
    visit(std::stoi(std::string()), task_values(top));
  }
}

const Json& RequestElement(const Json& member, std::size_t i) {
  if (member.is_null()) return null_json();
  // The library's own operator[] raises its type error for non-arrays.
  if (!member.is_array()) return member[i];
  return i < member.size() ? member[i] : null_json();
}

const Json& RequestMember(const Json& task, const char* key) {
  const auto at = task.find(key);
  return at == task.end() ? null_json() : *at;
}

float RequestFloat(const Json& value) {
  const double number = value.get<double>();
  if (!(std::fabs(number) <= FLT_MAX))
    throw std::out_of_range("number out of single-precision range: " + value.dump());
  return static_cast<float>(number);
}

float RequestNumber(const Json& value) {
  if (value.is_boolean()) throw Json::type_error::create(302, "type must be number, but is boolean", &value);
  return RequestFloat(value);
}

std::uint32_t RequestColourComponent(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<std::uint32_t>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double t = std::trunc(value.get<double>());
    if (!(t > 0)) return 0;
    if (t >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(t);
  }
  return value.get<std::uint32_t>();  // booleans; other types raise the library's type error
}

float ColourFraction(std::uint32_t component) {
  int v = static_cast<int>(component);
  v = v < 0 ? 0 : (v > 255 ? 255 : v);
  return static_cast<float>(v) / 255.0f;
}

}  // namespace Tolvane
