// Every real PDF of the corpus and every fixture under tests/fixtures goes
// through the whole-document walk, opened from its path and from memory,
// under a watchdog that aborts the run when one file takes too long.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document/pdf_document.h"
#include "document_walk.h"

namespace {

namespace fs = std::filesystem;

// Generous: the sanitizer build walks the largest corpus file in well under
// a minute on an idle machine. TOLVANE_WALK_SECONDS raises it on a busy one.
std::chrono::seconds WalkTimeLimit() {
  const char* text = std::getenv("TOLVANE_WALK_SECONDS");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

// Aborts the process when not disarmed in time; a hang then fails the run
// with the file's name instead of stalling it.
class Watchdog {
 public:
  explicit Watchdog(std::string label) : label_(std::move(label)), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, WalkTimeLimit(), [this] { return done_; })) {
      std::fprintf(stderr, "%s: walk still running after %lld s\n", label_.c_str(),
                   static_cast<long long>(WalkTimeLimit().count()));
      std::abort();
    }
  }

  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct WalkCase {
  std::string name;  // test name: letters, digits and '_' only
  fs::path path;     // empty when the folder has no files
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.path.string(); }

std::string test_name(const fs::path& file) {
  std::string name = file.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::vector<WalkCase> files_in(const fs::path& dir, const std::string& ext) {
  std::vector<WalkCase> cases;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    if (!ext.empty() && entry.path().extension() != ext) continue;
    if (entry.path().filename() == "README.md") continue;
    cases.push_back({test_name(entry.path()), entry.path()});
  }
  std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return cases;
}

// A folder without files gives one case that fails.
std::vector<WalkCase> cases_or_absent(std::vector<WalkCase> cases) {
  if (cases.empty()) return {{"absent", {}}};
  return cases;
}

std::vector<WalkCase> corpus_cases() { return cases_or_absent(files_in(TOLVANE_CORPUS_DIR, ".pdf")); }

std::vector<WalkCase> fixture_cases() {
  return cases_or_absent(files_in(fs::path(TOLVANE_SOURCE_DIR) / "tests/fixtures", ""));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DocumentWalk : public ::testing::TestWithParam<WalkCase> {};

// The same bytes read through the file mapping and from a copy in memory walk
// alike; the copy is sized exactly, so the sanitizer sees any read past the end.
TEST_P(DocumentWalk, WalksFromPathAndFromMemory) {
  const WalkCase& c = GetParam();
  ASSERT_FALSE(c.path.empty()) << "no files in the corpus at " << TOLVANE_CORPUS_DIR << " or in tests/fixtures";
  Watchdog watchdog(c.path.string());

  const auto from_path = TolExtract::TolPdfDocument::open(c.path.string());
  ASSERT_NE(from_path, nullptr);
  const tolvane_walk::WalkSummary mapped = tolvane_walk::walk_document(*from_path);

  const tolvane_walk::WalkSummary copied = tolvane_walk::walk_bytes(read_file(c.path));
  EXPECT_EQ(mapped.objects, copied.objects);
  EXPECT_EQ(mapped.streams, copied.streams);
  EXPECT_EQ(mapped.pages, copied.pages);
  EXPECT_EQ(mapped.content_bytes, copied.content_bytes);
}

std::string case_name(const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Corpus, DocumentWalk, ::testing::ValuesIn(corpus_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Fixtures, DocumentWalk, ::testing::ValuesIn(fixture_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocumentWalk);

}  // namespace
