#include "document/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace TolExtract {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that writing to path would reach: a symbolic link is resolved.
std::string resolve_target(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string resolved(real);
      std::free(real);
      return resolved;
    }
  }
  return path;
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
  if (path.empty()) return FileReplaceResult::kCannotOpen;
  const std::string target = resolve_target(path);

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
  if (ok && exists) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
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
