// Every stream of the corpus whose filters are all ones this system decodes
// must decode byte for byte as qpdf decodes it.
//
// qpdf runs once per file with JSON output and inline stream data, which
// carries the same filtered bytes that --show-object=N --filtered-stream-data
// writes. A stream that qpdf leaves filtered (its dictionary in the JSON still
// has /Filter) is one qpdf cannot decode: it is listed, not compared.
// Where the results differ because the object reader delimits the raw data
// differently from qpdf (a /Length of 0, for one), qpdf's raw bytes are
// decoded instead, so that the filters are still compared; such streams are
// listed too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "document/stream_filters.h"
#include "test_support.h"

using namespace TolExtract;
using namespace tolvane_test;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct FileResult {
  std::string file;
  int compared = 0;
  std::map<std::string, int> chains;  // filter chain -> streams compared
  std::vector<std::string> mismatches;
  std::vector<std::string> qpdf_cannot_decode;
  std::vector<std::string> raw_differs;
  std::string skipped;  // why the whole file was skipped
};

FileResult check_file(const std::filesystem::path& path) {
  static const std::set<std::string> kDecoded = {"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode",
                                                 "RunLengthDecode"};
  FileResult result;
  result.file = path.filename().string();
  auto doc = TolPdfDocument::open(path.string());
  if (!doc) {
    result.skipped = "cannot be opened";
    return result;
  }
  if (doc->is_encrypted()) {
    result.skipped = "encrypted";
    return result;
  }

  const std::string quoted = shell_quote(path.string());
  const std::optional<std::string> json_text = command_output(
      "qpdf --json --json-key=qpdf --json-stream-data=inline --decode-level=specialized " + quoted + " 2>/dev/null");
  if (!json_text) {
    result.skipped = "qpdf did not run";
    return result;
  }
  const nlohmann::json json = nlohmann::json::parse(*json_text, nullptr, false);
  if (json.is_discarded() || !json.contains("qpdf") || json["qpdf"].size() < 2) {
    result.skipped = "qpdf cannot read it";
    return result;
  }
  // Object number -> the JSON stream record (generation numbers play no part
  // in lookup here either).
  std::map<int, const nlohmann::json*> streams;
  for (const auto& [key, value] : json["qpdf"][1].items()) {
    if (key.rfind("obj:", 0) != 0 || !value.contains("stream")) continue;
    streams[std::atoi(key.c_str() + 4)] = &value["stream"];
  }

  for (const auto& [id, offset] : doc->xref_entries()) {
    (void)offset;
    const TolPdfObject obj = doc->read_obj(id);
    if (!obj.has_stream) continue;
    const auto steps = read_filter_chain(obj.dict, doc.get());
    if (steps.empty() ||
        !std::all_of(steps.begin(), steps.end(), [](const auto& s) { return kDecoded.count(s.name) != 0; }))
      continue;
    const std::string where = result.file + " object " + std::to_string(id);
    const auto it = streams.find(id);
    if (it == streams.end()) {
      result.qpdf_cannot_decode.push_back(where + " (qpdf has no such stream)");
      continue;
    }
    const nlohmann::json& record = *it->second;
    if (record["dict"].contains("/Filter")) {
      result.qpdf_cannot_decode.push_back(where);
      continue;
    }
    const Bytes expected = base64_decode(record["data"].get<std::string>());
    Bytes ours;
    bool ok = decode_stream_checked(obj.stream, obj.dict, doc.get(), ours);
    ++result.compared;
    std::string chain;
    for (const auto& s : steps) chain += (chain.empty() ? "" : " ") + s.name + (s.predictor > 1 ? "+predictor" : "");
    ++result.chains[chain];
    if (!ok || ours != expected) {
      const std::string raw =
          command_output("qpdf --show-object=" + std::to_string(id) + " --raw-stream-data " + quoted + " 2>/dev/null")
              .value_or("");
      if (Bytes(raw.begin(), raw.end()) != obj.stream) {
        result.raw_differs.push_back(where + ": " + std::to_string(obj.stream.size()) + " raw bytes, qpdf " +
                                     std::to_string(raw.size()));
        ok = decode_stream_checked(Bytes(raw.begin(), raw.end()), obj.dict, doc.get(), ours);
      }
    }
    if (!ok || ours != expected) {
      result.mismatches.push_back(where + (ok ? "" : " (failed)") + ": " + std::to_string(ours.size()) +
                                  " bytes, qpdf " + std::to_string(expected.size()) + " bytes");
    }
  }
  return result;
}

}  // namespace

TEST(CorpusStreams, DecodeLikeQpdf) {
  const std::filesystem::path corpus = TOLVANE_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "no corpus at " << corpus;
  if (command_output("qpdf --version 2>/dev/null").value_or("").find("qpdf") == std::string::npos)
    FAIL() << "qpdf is not installed (tools/setup.sh installs it)";

  const std::vector<std::filesystem::path> files = corpus_pdfs();

  // Two files at a time: qpdf and the decoding both keep a core busy.
  std::vector<FileResult> results(files.size());
  for (std::size_t i = 0; i < files.size(); i += 2) {
    auto second = i + 1 < files.size() ? std::async(std::launch::async, check_file, files[i + 1])
                                       : std::future<FileResult>();
    results[i] = check_file(files[i]);
    if (second.valid()) results[i + 1] = second.get();
  }

  int compared = 0;
  std::map<std::string, int> chains;
  for (const FileResult& r : results) {
    compared += r.compared;
    for (const auto& [chain, n] : r.chains) chains[chain] += n;
    if (!r.skipped.empty()) std::cout << "skipped " << r.file << ": " << r.skipped << "\n";
    for (const auto& s : r.qpdf_cannot_decode) std::cout << "qpdf cannot decode " << s << "\n";
    for (const auto& s : r.raw_differs) std::cout << "raw data differs from qpdf's: " << s << "\n";
    for (const auto& m : r.mismatches) ADD_FAILURE() << m;
  }
  std::cout << compared << " streams compared:";
  for (const auto& [chain, n] : chains) std::cout << " [" << chain << "] " << n;
  std::cout << "\n";
  EXPECT_GT(compared, 0);
}
