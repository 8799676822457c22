/*
 * Checks replace_file_contents, which writes a byte buffer as the whole new contents of a path.
 * Each test works in a folder of its own under the system temp folder, made in SetUp and removed
 * in TearDown. Entries counts what the folder holds afterwards, so a test can see that no
 * temporary file was left behind. The tests cover creating and shrinking a file, keeping its
 * permission bits and owner, writing through symbolic links, and refusing targets with a given
 * reason text.
 */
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
    // The process id keeps test processes that run at the same time apart. remove_all clears
    // anything a run with the same id left behind.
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
    // The pointer and size come from the string, so embedded NUL bytes reach the file.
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
  // The explicit length of 13 keeps the NUL and the bytes after it. The empty write that follows
  // checks that a longer file is truncated.
  ASSERT_EQ(Replace(target, std::string("second\0longer", 13)), FileReplaceResult::kOk);
  EXPECT_EQ(Read(target), std::string("second\0longer", 13));
  ASSERT_EQ(Replace(target, ""), FileReplaceResult::kOk);
  EXPECT_EQ(Read(target), "");
  // Only out.pdf remains after three replacements.
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileReplace, KeepsPermissionBitsOfAReplacedFile) {
  const fs::path target = dir_ / "out.pdf";
  // Each round rewrites the file and sets a new mode, so every mode is checked against a file that
  // already existed.
  for (const mode_t mode : {0640, 0600, 0755, 0604}) {
    Write(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    ASSERT_EQ(Replace(target, "new"), FileReplaceResult::kOk);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(FileReplace, KeepsOwnerAndGroupWhereAllowed) {
  // Giving a file to another user needs root, so the test runs only as root.
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const fs::path target = dir_ / "out.pdf";
  Write(target, "old");
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(target.c_str(), 0664), 0);
  ASSERT_EQ(Replace(target, "new"), FileReplaceResult::kOk);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(FileReplace, FollowsSymbolicLinks) {
  fs::create_directories(dir_ / "sub");
  Write(dir_ / "sub" / "real.pdf", "old");
  fs::create_symlink(dir_ / "sub" / "real.pdf", dir_ / "absolute.pdf");
  // A relative link resolves against the folder that holds it (sub), not against the working
  // folder.
  fs::create_symlink("real.pdf", dir_ / "sub" / "relative.pdf");
  // Resolving this one takes two links, through sub/relative.pdf.
  fs::create_symlink("sub/relative.pdf", dir_ / "chain.pdf");
  fs::create_symlink("sub/new.pdf", dir_ / "dangling.pdf");
  const struct {
    const char* link;
    const char* target;
  } cases[] = {
      {"absolute.pdf", "sub/real.pdf"},
      {"sub/relative.pdf", "sub/real.pdf"},
      {"chain.pdf", "sub/real.pdf"},
      // A link to a file that does not exist yet creates that file.
      {"dangling.pdf", "sub/new.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string text = std::string("written through ") + c.link;
    ASSERT_EQ(Replace(dir_ / c.link, text), FileReplaceResult::kOk);
    // Writing through a link replaces the file it points to and leaves the link itself in place.
    EXPECT_TRUE(fs::is_symlink(dir_ / c.link));
    EXPECT_EQ(Read(dir_ / c.target), text);
  }
  // sub holds only real.pdf, relative.pdf and the new.pdf made through the dangling link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator()), 3);

}

TEST_F(FileReplace, RefusesTargetsItCannotReplaceAndSaysWhy) {
  fs::create_directories(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("loop-b.pdf", dir_ / "loop-a.pdf");
  fs::create_symlink("loop-a.pdf", dir_ / "loop-b.pdf");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {(dir_ / "missing" / "out.pdf").string(), "No such file or directory"},
      {"", "empty path"},
      {(dir_ / "folder").string(), "Is a directory"},
      {"/dev/null", "not a regular file (a character device)"},
      {(dir_ / "fifo").string(), "not a regular file (a FIFO)"},
      {(dir_ / "loop-a.pdf").string(), "Too many levels of symbolic links"},
      // The system would take the name up to the NUL: out.pdf is not created.
      {(dir_ / "out.pdf").string() + std::string("\0.bak", 5), "the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string reason;
    // Every refusal gives kCannotOpen. The reason string tells the cases apart.
    EXPECT_EQ(replace_file_contents(c.path, {}, &reason), FileReplaceResult::kCannotOpen);
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(fs::status(dir_ / "fifo").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop-a.pdf"));
  // The four entries are folder, fifo and the two loop links, so neither out.pdf nor any temporary
  // file was created.
  EXPECT_EQ(Entries(), 4u);
}

TEST_F(FileReplace, LeavesAReadOnlyFileAlone) {
  // Root bypasses permission bits, so the refusal can only be seen as another user.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const fs::path target = dir_ / "out.pdf";
  Write(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  std::string reason;
  EXPECT_EQ(replace_file_contents(target.string(), {}, &reason), FileReplaceResult::kCannotOpen);
  EXPECT_EQ(reason, "Permission denied");
  // A refused write leaves the old contents in place.
  EXPECT_EQ(Read(target), "old");
}

}  // namespace
