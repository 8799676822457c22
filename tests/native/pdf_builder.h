// A small PDF writer for test fixtures.
//
// Objects are given as text; the builder lays out the header, the objects,
// optional object streams, and a classic table, a cross-reference stream, both
// (hybrid) or no cross-reference data at all. An update can be appended to an
// earlier file, which makes a /Prev chain.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_test {

inline std::string deflate_bytes(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK)
    throw std::runtime_error("compress failed");
  out.resize(size);
  return out;
}

// Body of a stream object with a correct /Length.
inline std::string stream_object(std::string_view data, std::string_view extra_dict = "",
                                 bool compress = false) {
  std::string raw = compress ? deflate_bytes(data) : std::string(data);
  std::string dict = "<< /Length " + std::to_string(raw.size()) + " ";
  if (compress) dict += "/Filter /FlateDecode ";
  dict += std::string(extra_dict) + ">>";
  return dict + "\nstream\n" + raw + "\nendstream";
}

inline std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string dump_fixture(std::string file) {
  const char* dir = std::getenv("TOLVANE_FIXTURE_DUMP");
  if (dir == nullptr || *dir == '\0') return file;
  char name[32];
  std::snprintf(name, sizeof name, "/%016zx.pdf", std::hash<std::string>{}(file));
  if (std::FILE* f = std::fopen((std::string(dir) + name).c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  return file;
}

class PdfBuilder {
 public:
  enum class Xref { Table, Stream, Hybrid, None };

  struct Options {
    Xref xref = Xref::Table;
    int root = 1;                // 0 leaves /Root out
    std::string trailer_extra;   // more trailer entries
    std::string base;            // earlier revision to append to (makes /Prev)
    bool compress_xref = true;   // Flate on the cross-reference stream
  };

  // A direct object written at its own offset.
  void add(int num, std::string body) { objects_[num] = std::move(body); }
  // A member of the object stream stream_num (written when the file is built).
  void add_compressed(int num, std::string body, int stream_num) {
    members_[stream_num].emplace_back(num, std::move(body));
  }
  // Entries written first in an object stream's dictionary, so that they
  // win over the builder's own /Length, /N and /First.
  void set_object_stream_extra(int stream_num, std::string entries) {
    stream_extra_[stream_num] = std::move(entries);
  }
  int next_id() const {
    int top = 0;
    for (const auto& [n, _] : objects_) top = std::max(top, n);
    for (const auto& [s, list] : members_) {
      top = std::max(top, s);
      for (const auto& [n, _] : list) top = std::max(top, n);
    }
    return top + 1;
  }

  // Byte offsets of the direct objects in the last built file.
  const std::map<int, std::uint64_t>& offsets() const { return offsets_; }

  // The file; also written to $TOLVANE_FIXTURE_DUMP when that is set, where
  // make fuzz-seeds collects the tests' fixtures as seeds for the fuzzer.
  std::string build(const Options& opt) { return dump_fixture(lay_out(opt)); }

  std::string lay_out(const Options& opt) {
    std::string out = opt.base.empty() ? std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : opt.base;
    const long prev = opt.base.empty() ? -1 : last_startxref(opt.base);
    offsets_.clear();
    std::map<int, std::pair<int, int>> in_stream;  // member -> (stream, index)

    auto write_object = [&](int num, const std::string& body) {
      offsets_[num] = out.size();
      out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (const auto& [num, body] : objects_) write_object(num, body);
    for (const auto& [stream_num, list] : members_) {
      std::string header, payload;
      for (std::size_t k = 0; k < list.size(); ++k) {
        header += std::to_string(list[k].first) + " " + std::to_string(payload.size()) + " ";
        payload += list[k].second + "\n";
        in_stream[list[k].first] = {stream_num, static_cast<int>(k)};
      }
      const std::string extra = "/Type /ObjStm /N " + std::to_string(list.size()) + " /First " +
                                std::to_string(header.size()) + " ";
      const auto custom = stream_extra_.find(stream_num);
      std::string body = stream_object(header + payload, extra, true);
      if (custom != stream_extra_.end()) body.insert(3, custom->second + " ");
      write_object(stream_num, body);
    }

    int size = 1;
    for (const auto& [n, _] : offsets_) size = std::max(size, n + 1);
    for (const auto& [n, _] : in_stream) size = std::max(size, n + 1);
    if (!opt.base.empty()) {
      const std::size_t at = opt.base.rfind("/Size");
      if (at != std::string::npos) size = std::max(size, std::atoi(opt.base.c_str() + at + 5));
    }
    if (opt.xref == Xref::Stream) ++size;  // the stream's own number
    std::string trailer_entries = "/Size " + std::to_string(size) + " ";
    if (opt.root > 0) trailer_entries += "/Root " + std::to_string(opt.root) + " 0 R ";
    if (prev >= 0) trailer_entries += "/Prev " + std::to_string(prev) + " ";
    trailer_entries += opt.trailer_extra;

    if (opt.xref == Xref::None) {
      out += "trailer\n<< " + trailer_entries + " >>\n%%EOF\n";
      return out;
    }
    if (opt.xref == Xref::Stream) {
      const int xnum = size - 1;
      const std::uint64_t xoff = out.size();
      offsets_[xnum] = xoff;
      out += std::to_string(xnum) + " 0 obj\n" +
             xref_stream_body(0, xnum + 1, in_stream, trailer_entries, opt.compress_xref, true) +
             "\nendobj\nstartxref\n" + std::to_string(xoff) + "\n%%EOF\n";
      return out;
    }
    std::string hybrid_entry;
    if (opt.xref == Xref::Hybrid) {
      // The stream lists only the compressed members; the table lists the rest.
      const int xnum = size;
      const std::uint64_t xoff = out.size();
      out += std::to_string(xnum) + " 0 obj\n" +
             xref_stream_body(0, size, in_stream, "/Size " + std::to_string(size) + " ", opt.compress_xref,
                              false) +
             "\nendobj\n";
      hybrid_entry = "/XRefStm " + std::to_string(xoff) + " ";
    }
    const std::uint64_t xoff = out.size();
    out += "xref\n";
    if (opt.base.empty()) {
      out += "0 " + std::to_string(size) + "\n0000000000 65535 f \n";
      for (int n = 1; n < size; ++n) out += entry_line(n);
    } else {
      // An update lists only its own objects, one subsection each.
      for (const auto& [n, off] : offsets_) out += std::to_string(n) + " 1\n" + entry_line(n);
    }
    out += "trailer\n<< " + trailer_entries + hybrid_entry + ">>\nstartxref\n" + std::to_string(xoff) +
           "\n%%EOF\n";
    return out;
  }

  std::string build() { return build(Options{}); }

  static long last_startxref(std::string_view file) {
    const std::size_t at = file.rfind("startxref");
    if (at == std::string_view::npos) return -1;
    return std::strtol(std::string(file.substr(at + 9, 24)).c_str(), nullptr, 10);
  }

 private:
  std::string entry_line(int n) const {
    char line[32];
    const auto it = offsets_.find(n);
    if (it == offsets_.end())
      std::snprintf(line, sizeof line, "0000000000 00000 f \n");
    else
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(it->second));
    return line;
  }

  std::string xref_stream_body(int first, int count, const std::map<int, std::pair<int, int>>& in_stream,
                               const std::string& dict_entries, bool compress, bool with_offsets) const {
    std::string rows;
    auto put = [&rows](std::uint64_t v, int width) {
      for (int k = width - 1; k >= 0; --k) rows.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    for (int n = first; n < first + count; ++n) {
      const auto direct = offsets_.find(n);
      const auto member = in_stream.find(n);
      if (with_offsets && direct != offsets_.end()) {
        put(1, 1), put(direct->second, 4), put(0, 2);
      } else if (member != in_stream.end()) {
        put(2, 1), put(static_cast<std::uint64_t>(member->second.first), 4),
            put(static_cast<std::uint64_t>(member->second.second), 2);
      } else {
        put(0, 1), put(0, 4), put(0, 2);
      }
    }
    std::string data = compress ? deflate_bytes(rows) : rows;
    std::string extra = "/Type /XRef /W [1 4 2] /Index [" + std::to_string(first) + " " +
                        std::to_string(count) + "] " + dict_entries;
    if (compress) extra += "/Filter /FlateDecode ";
    return "<< /Length " + std::to_string(data.size()) + " " + extra + ">>\nstream\n" + data + "\nendstream";
  }

  std::map<int, std::string> objects_;
  std::map<int, std::vector<std::pair<int, std::string>>> members_;
  std::map<int, std::uint64_t> offsets_;
  std::map<int, std::string> stream_extra_;
};

}  // namespace tolvane_test
