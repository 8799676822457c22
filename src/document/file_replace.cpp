#include "document/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace TolExtract {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that writing to path would reach: symbolic links are followed, also
// to a target that does not exist yet (writing creates it there). False for a
// loop, after as many links as the system itself follows.
bool resolve_target(const std::string& path, std::string& target) {
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = current;
      return true;
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    const std::string next(buffer, static_cast<std::size_t>(n));
    current = next.front() == '/' ? next : folder_of(current) + "/" + next;
  }
  return false;
}

// Owner and group of the replaced file, as far as this process may set them;
// where it may not, the new file stays the writer's, as a created one would.
void keep_owner(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
  if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates a new file beside target; the name is unique within this process and
// O_EXCL guards against other processes.
int create_temporary(const std::string& target, std::string& temp_path) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = folder_of(target) + "/.tolvane-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

FileReplaceResult replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The system would take the name only up to a NUL: another file.
  if (path.empty() || path.find('\0') != std::string::npos) return FileReplaceResult::kCannotOpen;
  std::string target;
  if (!resolve_target(path, target)) return FileReplaceResult::kCannotOpen;

  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // Only regular files are replaced: a rename would swap out a device node.
  if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0)) {
    return FileReplaceResult::kCannotOpen;
  }

  std::string temp_path;
  const int fd = create_temporary(target, temp_path);
  if (fd < 0) return FileReplaceResult::kCannotOpen;

  bool ok = write_all(fd, bytes);
  if (ok && exists) {
    // The mode after the owner: a change of owner clears set-id bits.
    keep_owner(fd, existing);
    ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(temp_path.c_str());
    return FileReplaceResult::kWriteFailed;
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    ::unlink(temp_path.c_str());
    return FileReplaceResult::kCannotOpen;
  }
  return FileReplaceResult::kOk;
}

}  // namespace TolExtract
