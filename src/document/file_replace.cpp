#include "document/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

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
// loop, after as many links as the system itself follows, with errno set.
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
    if (n < 0) return false;
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string next(buffer, static_cast<std::size_t>(n));
    current = next.front() == '/' ? next : folder_of(current) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

// Owner and group of the replaced file, as far as this process may set them;
// where it may not, the new file stays the writer's, as a created one would.
void keep_owner(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
  if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return;
}

// False with errno set when a write fails.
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

FileReplaceResult refuse(FileReplaceResult result, std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return result;
}

}  // namespace

std::string not_regular_file_reason(unsigned mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

FileReplaceResult replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes,
                                        std::string* reason) {
  using enum FileReplaceResult;
  if (path.empty()) return refuse(kCannotOpen, reason, "empty path");
  // The system would take the name only up to a NUL: another file.
  if (path.find('\0') != std::string::npos) return refuse(kCannotOpen, reason, "the path holds a NUL byte");
  std::string target;
  if (!resolve_target(path, target)) return refuse(kCannotOpen, reason, std::strerror(errno));

  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // Only regular files are replaced: a rename would swap out a device node.
  if (exists && !S_ISREG(existing.st_mode)) {
    return refuse(kCannotOpen, reason, not_regular_file_reason(existing.st_mode));
  }
  if (exists && ::access(target.c_str(), W_OK) != 0) return refuse(kCannotOpen, reason, std::strerror(errno));

  std::string temp_path;
  const int fd = create_temporary(target, temp_path);
  if (fd < 0) return refuse(kCannotOpen, reason, std::strerror(errno));

  bool ok = write_all(fd, bytes);
  if (ok && exists) {
    // The mode after the owner: a change of owner clears set-id bits.
    keep_owner(fd, existing);
    ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  }
  if (ok) ok = ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp_path.c_str());
    return refuse(kWriteFailed, reason, std::strerror(error));
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temp_path.c_str());
    return refuse(kCannotOpen, reason, std::strerror(error));
  }
  return kOk;
}

}  // namespace TolExtract
