/*
 * Reads the paged JSON requests of the insertion methods and converts task members into drawing
 * values. ParseRequest feeds the library's SAX parser into RequestBuilder, which builds the value
 * while tracking page, task and member, so that duplicate keys, excess nesting and parse errors
 * are refused with their place. ForEachRequestPage then turns each top-level key or index into a
 * page number and passes that page's tasks on. The Request* readers each convert one member and
 * throw RequestError through refuse; BriefJson and quote_text keep every value a message quotes
 * short and printable.
 */
#include "insert_text/page_requests.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "document/pdf_format.h"
#include "document/safety_limits.h"

namespace Tolvane {

namespace {

// Values quoted in messages are cut to this many bytes.
constexpr std::size_t kQuotedValueBytes = 60;

// Compact dump; the replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so any
// bytes can be quoted.
std::string quote_text(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// given is null when the member is absent, so the message ends at what was expected, e.g.
// "\"rect\" must be a list of four numbers".
[[noreturn]] void refuse(const char* member, const char* expected, const Json* given) {
  std::string message = std::string("\"") + member + "\" must be " + expected;
  if (given != nullptr) message += ", not " + BriefJson(*given);
  throw RequestError(message);
}

// The pointer refers into task; on a value that is no object the library's find returns end, so
// this gives null rather than throwing.
const Json* member_of(const Json& task, const char* member) {
  const auto at = task.find(member);
  return at == task.end() ? nullptr : &*at;
}

// The pointers refer into item, which must outlive the returned vector; a scalar such as a string
// becomes one task.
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

// A number in single precision; false for a value that is no number.
bool single_number(const Json& value, bool allow_booleans, const char* member, float& out) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (allow_booleans && value.is_boolean()) {
    number = value.get<bool>() ? 1 : 0;
  } else {
    return false;
  }
  // The negated test also refuses NaN; a double such as 1e39 is beyond FLT_MAX and is refused
  // rather than cast to infinity.
  if (!(std::fabs(number) <= FLT_MAX))
    throw RequestError(std::string("\"") + member + "\" holds " + BriefJson(value) + ", beyond single precision");
  out = static_cast<float>(number);
  return true;
}

// Length of the UTF-8 sequence at text[p], 0 when none starts there.
std::size_t utf8_sequence(std::string_view text, std::size_t p) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned b0 = byte(p);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // Leads 0x80..0xC1 and above 0xF4 leave length 0. The narrowed second-byte ranges refuse
  // overlong forms after E0 and F0, surrogates after ED and code points beyond U+10FFFF after F4:
  // "ED A0 80" fails since A0 > 9F.
  unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
  else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
  // A sequence cut off by the end of the text counts as none; p < size, so the subtraction cannot
  // wrap.
  if (length == 0 || length > text.size() - p) return 0;
  if (byte(p + 1) < low || byte(p + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(p + i) & 0xC0) != 0x80) return 0;
  return length;
}

// Builds the request's value as the parser reads it, tracking where it is
// (page, task, member) so that every refusal can say so: a member given
// twice in one object (the library would keep the last silently), nesting
// deeper than limits::kMaxRequestNesting, and the parser's own errors.
class RequestBuilder {
 public:
  using string_t = Json::string_t;

  Json take() { return std::move(root_); }

  // SAX callbacks: returning true lets parsing go on, and errors are thrown instead of returning
  // false so that their message can carry the place.
  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return scalar(Json(v)); }
  bool string(string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return scalar(Json(Json::binary_t(std::move(v)))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The check runs before the key is stored, so a repeated key is refused while the object still
  // holds the first member. items counts members begun, which location turns into a task index.
  bool key(string_t& k) {
    Level& level = levels_.back();
    if (level.value->contains(k)) throw RequestError(twice(k));
    level.key = std::move(k);
    level.in_item = true;
    ++level.items;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // Outside any item, e.g. an error before the first page value begins, the parser's message
    // stands alone.
    const std::string where = location(true);
    throw RequestError(where.empty() ? std::string(e.what()) : where + ": " + e.what());
  }

 private:
  // One per open container, pointing into root_. The pointers stay valid because only the
  // innermost container grows, and no parent is appended to while its child is open.
  struct Level {
    Json* value = nullptr;
    std::size_t items = 0;  // members or elements begun
    bool in_item = false;   // inside the last of them
    std::string key;        // an object's current member
  };

  // Where the parser is, as far as it is inside an item: 'page "0", task 1'
  // and, with member, ': "text"' for a member of a task.
  std::string location(bool member) const {
    std::string out;
    // Depth 0 is the pages, depth 1 a page's task list, depth 2 a task's members; deeper levels
    // are not named. Example: the first task of the second array element, inside "text", gives
    // 'page "1", task 0: "text"'. items - 1 is used because items counts the current one.
    for (std::size_t depth = 0; depth < levels_.size() && depth < 3; ++depth) {
      const Level& level = levels_[depth];
      if (!level.in_item) break;
      const bool object = level.value->is_object();
      if (depth == 0) {
        out = TaskLabel(object ? level.key : std::to_string(level.items - 1), SIZE_MAX);
      } else if (depth == 1) {
        out += ", task " + std::to_string(level.items - 1);
      } else if (member && object) {
        out += ": " + quote_text(level.key);
      }
    }
    return out;
  }

  // The object whose key repeats is the innermost one. For a task's member this gives e.g. 'page
  // "0", task 1: "text" is given twice'.
  std::string twice(const std::string& k) const {
    const std::size_t depth = levels_.size() - 1;
    if (depth == 0) return "page key " + quote_text(k) + " is given twice";
    const std::string where = location(depth > 2);
    if (depth == 2) return where + ": " + quote_text(k) + " is given twice";
    return where + ": member " + quote_text(k) + " is given twice";
  }

  // The value's place in the open container, or the root.
  Json* place(Json&& value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Level& level = levels_.back();
    // Array elements are counted here; object members are counted in key.
    if (level.value->is_array()) {
      ++level.items;
      level.in_item = true;
      level.value->push_back(std::move(value));
      return &level.value->back();
    }
    auto& members = level.value->get_ref<Json::object_t&>();
    // Duplicates were refused in key, so this emplace always inserts.
    return &members.emplace(level.key, std::move(value)).first->second;
  }

  // A finished value takes its parent out of that item, so location stops naming it.
  void item_done() {
    if (!levels_.empty()) levels_.back().in_item = false;
  }

  bool scalar(Json&& value) {
    place(std::move(value));
    item_done();
    return true;
  }

  bool open(Json&& container) {
    // levels_.size() counts the containers already open, so the check runs before this one is
    // placed.
    if (levels_.size() >= TolExtract::limits::kMaxRequestNesting) {
      const std::string where = location(true);
      throw RequestError((where.empty() ? std::string("the request") : where) + " nests deeper than " +
                         std::to_string(TolExtract::limits::kMaxRequestNesting) + " levels");
    }
    Json* value = place(std::move(container));
    levels_.push_back(Level{value, 0, false, {}});
    return true;
  }

  bool close() {
    // Popping first makes item_done clear the parent's flag, not the closed container's.
    levels_.pop_back();
    item_done();
    return true;
  }

  Json root_;
  std::vector<Level> levels_;
};

}  // namespace

std::string BriefJson(const Json& value) {
  // Written as the compact dump writes it, but without recursion and only
  // until the quote is long enough: a value of any depth or size costs no
  // more than its first bytes.
  std::string text;
  // A stack of open containers, each with the iterator of its next child, replaces recursion.
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  const auto write = [&](const Json& v) {
    if (v.is_object() || v.is_array()) {
      text += v.is_object() ? '{' : '[';
      open.push_back({&v, v.cbegin()});
    } else if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      // Strings are cut before quoting. A cut that splits a UTF-8 sequence is shown as U+FFFD by
      // quote_text.
      text += quote_text(std::string_view(s).substr(0, kQuotedValueBytes));
    } else {
      text += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  };
  write(value);
  // Containers still open when the text grows too long are never closed, since the text is cut
  // anyway.
  while (!open.empty() && text.size() <= kQuotedValueBytes) {
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      text += top.container->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) text += ',';
    if (top.container->is_object()) text += quote_text(top.next.key()) + ':';
    const Json& child = *top.next;
    ++top.next;
    write(child);
  }
  // A 100-byte text becomes its first 57 bytes plus "...", 60 bytes in all.
  if (text.size() > kQuotedValueBytes) text = text.substr(0, kQuotedValueBytes - 3) + "...";
  return text;
}

std::string RectText(double x0, double y0, double x1, double y1) {
  return "[" + FormatPdfText("%g", x0) + ", " + FormatPdfText("%g", y0) + ", " + FormatPdfText("%g", x1) + ", " +
         FormatPdfText("%g", y1) + "]";
}

void RequireTaskObject(const Json& task) {
  if (!task.is_object()) throw RequestError("a task must be an object, not " + BriefJson(task));
}

int PageOfKey(std::string_view key) {
  // The digit check comes first, so signs, spaces, exponents and the empty key are refused before
  // any value is read.
  const bool digits =
      !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw RequestError("page key " + quote_text(key) + " is not a page number (a non-negative decimal integer)");
  long long page = 0;
  for (const char c : key) {
    // The limit is checked after each digit, so the long long never exceeds INT_MAX * 10 + 9.
    // "2147483648" is refused, and "007" gives 7.
    page = page * 10 + (c - '0');
    if (page > INT_MAX) throw RequestError("page key " + quote_text(key) + " is out of range");
  }
  return static_cast<int>(page);
}

std::string TaskLabel(std::string_view page_key, std::size_t task) {
  std::string out = "page " + quote_text(page_key);
  if (task != SIZE_MAX) out += ", task " + std::to_string(task);
  return out;
}

Json ParseRequest(std::string_view text) {
  RequestBuilder builder;
  // The builder throws on every error, so a value is returned only for text that parsed
  // completely.
  Json::sax_parse(text, &builder);
  return builder.take();
}

void ForEachRequestPage(const Json& top, const RequestPageVisitor& visit) {
  if (top.is_object()) {
    // "2" and "02" name one page: a request naming a page twice is refused,
    // as neither list of tasks can be the one meant.
    std::map<int, std::string_view> keys;
    // The library's objects iterate in key order, so pages are visited in byte order of their
    // keys; keys remembers the first key of each page number.
    for (const auto& [key, item] : top.items()) {
      const int page = PageOfKey(key);
      const auto [named, first] = keys.emplace(page, key);
      if (!first)
        throw RequestError("page keys " + quote_text(named->second) + " and " + quote_text(key) + " both name page " +
                           std::to_string(page));
      visit(page, key, task_values(item));
    }
  } else if (top.is_array()) {
    for (std::size_t i = 0; i < top.size(); ++i) {
      // The index as key text always passes PageOfKey's digit test.
      const std::string key = std::to_string(i);
      visit(PageOfKey(key), key, task_values(top[i]));
    }
  } else if (!top.is_null()) {
    throw RequestError("the request must be an object keyed by page number, an array or null, not " + BriefJson(top));
  }
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each bad byte is escaped alone and the scan resumes at the next byte, so a valid sequence
  // after a stray byte is kept: "A\xFF" becomes "A\\xFF". Eight bytes hold the four-character
  // escape and its terminator.
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t length = utf8_sequence(text, p);
    if (length == 0) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[p]));
      out += escape;
      ++p;
      continue;
    }
    out.append(text.substr(p, length));
    p += length;
  }
  return out;
}

std::array<float, 4> RequestRectCorners(const Json& task, bool allow_booleans) {
  constexpr const char* kExpected = "a list of four numbers";
  const Json* rect = member_of(task, "rect");
  if (rect == nullptr) refuse("rect", kExpected, nullptr);
  // Exactly four elements are read; any other count is refused with the list quoted.
  if (!rect->is_array() || rect->size() != 4) refuse("rect", kExpected, rect);
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i)
    if (!single_number((*rect)[i], allow_booleans, "rect", out[i])) refuse("rect", kExpected, rect);
  return out;
}

float RequestNumberOr(const Json& task, const char* member, float fallback, bool allow_booleans) {
  const Json* value = member_of(task, member);
  if (value == nullptr) return fallback;
  float out = 0;
  if (!single_number(*value, allow_booleans, member, out)) refuse(member, "a number", value);
  return out;
}

bool RequestBoolOr(const Json& task, const char* member, bool fallback) {
  const Json* value = member_of(task, member);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) refuse(member, "true or false", value);
  return value->get<bool>();
}

std::string RequestStringOr(const Json& task, const char* member, std::string fallback) {
  const Json* value = member_of(task, member);
  if (value == nullptr) return fallback;
  if (!value->is_string()) refuse(member, "a string", value);
  return value->get<std::string>();
}

std::array<std::uint32_t, 3> RequestColour(const Json& task) {
  constexpr const char* kExpected = "a list of three numbers";
  const Json* colour = member_of(task, "color");
  if (colour == nullptr) refuse("color", kExpected, nullptr);
  // At least three elements; any after the third are ignored.
  if (!colour->is_array() || colour->size() < 3) refuse("color", kExpected, colour);
  std::array<std::uint32_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& v = (*colour)[i];
    if (v.is_number_unsigned()) {
      // Large unsigned values cap at 255, and negative integers clamp to 0.
      out[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 255));
    } else if (v.is_number_integer()) {
      out[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(v.get<std::int64_t>(), 0, 255));
    } else if (v.is_number_float()) {
      // Truncated toward zero: 12.9 gives 12, 300.7 gives 255, and -0.5 gives -0, which fails t >
      // 0 and becomes 0.
      const double t = std::trunc(v.get<double>());
      out[i] = t > 0 ? static_cast<std::uint32_t>(std::min(t, 255.0)) : 0;
    } else if (v.is_boolean()) {
      out[i] = v.get<bool>() ? 1 : 0;
    } else {
      refuse("color", kExpected, colour);
    }
  }
  return out;
}

RequestRect NormalizedRect(const std::array<float, 4>& v) {
  // Corners (10, 50, 0, 20) give x0 0, y0 20, x1 10, y1 50.
  return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

float ColourFraction(std::uint32_t component) {
  // Components above 255 give 1.0; 128 gives about 0.502.
  return static_cast<float>(std::min<std::uint32_t>(component, 255)) / 255.0f;
}

}  // namespace Tolvane
