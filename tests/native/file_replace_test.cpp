#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "document/file_replace.h"

namespace fs = std::filesystem;
using TolExtract::FileReplaceResult;
using TolExtract::replace_file_contents;

namespace {

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-replace-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static FileReplaceResult Replace(const fs::path& p, const std::string& text) {
    return replace_file_contents(p.string(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  // Names in the folder, to see that no temporary file is left behind.
  std::size_t Entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  fs::path dir_;
};

TEST_F(FileReplace, CreatesAndReplacesWithoutLeftovers) {
  const fs::path target = dir_ / "out.pdf";
  ASSERT_EQ(Replace(target, "first"), FileReplaceResult::kOk);
  EXPECT_EQ(Read(target), "first");
  ASSERT_EQ(Replace(target, std::string("second\0longer", 13)), FileReplaceResult::kOk);
  EXPECT_EQ(Read(target), std::string("second\0longer", 13));
  ASSERT_EQ(Replace(target, ""), FileReplaceResult::kOk);
  EXPECT_EQ(Read(target), "");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileReplace, KeepsPermissionBitsOfAReplacedFile) {
  const fs::path target = dir_ / "out.pdf";
  Write(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(Replace(target, "new"), FileReplaceResult::kOk);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileReplace, FollowsASymbolicLink) {
  const fs::path real = dir_ / "real.pdf";
  const fs::path link = dir_ / "link.pdf";
  Write(real, "old");
  fs::create_symlink(real, link);
  ASSERT_EQ(Replace(link, "new"), FileReplaceResult::kOk);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(real), "new");
}

TEST_F(FileReplace, RefusesTargetsItCannotReplace) {
  EXPECT_EQ(Replace(dir_ / "missing" / "out.pdf", "x"), FileReplaceResult::kCannotOpen);
  EXPECT_EQ(Replace("", "x"), FileReplaceResult::kCannotOpen);
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(Replace(dir_ / "folder", "x"), FileReplaceResult::kCannotOpen);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(Replace("/dev/null", "x"), FileReplaceResult::kCannotOpen);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileReplace, LeavesAReadOnlyFileAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const fs::path target = dir_ / "out.pdf";
  Write(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  EXPECT_EQ(Replace(target, "new"), FileReplaceResult::kCannotOpen);
  EXPECT_EQ(Read(target), "old");
}

}  // namespace
