#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "document/pdf_document.h"

namespace TolExtract {

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this == &other) return *this;
  release();
  address_ = other.address_;
  length_ = other.length_;
  descriptor_ = other.descriptor_;
  error_ = std::move(other.error_);
  other.address_ = nullptr;
  other.length_ = 0;
  other.descriptor_ = -1;
  return *this;
}

void MappedFile::release() {
  if (address_ != nullptr && length_ != 0)
    munmap(const_cast<std::uint8_t*>(address_), static_cast<std::size_t>(length_));
  if (descriptor_ != -1) close(descriptor_);
  address_ = nullptr;
  length_ = 0;
  descriptor_ = -1;
}

MappedFile MappedFile::map(const std::string& path) {
  MappedFile f;
  // The system would open the name cut at its first NUL: another file.
  if (path.find('\0') != std::string::npos) {
    f.error_ = std::string("open: ") + std::strerror(ENOENT);
    return f;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no effect
  // on reads of a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    f.error_ = std::string("open: ") + std::strerror(errno);
    return f;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    f.error_ = std::string("fstat: ") + std::strerror(errno);
    close(fd);
    return f;
  }
  // Directories, FIFOs and devices have no meaningful size: refuse them.
  if (!S_ISREG(st.st_mode)) {
    f.error_ = std::string("open: ") + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    close(fd);
    return f;
  }
  f.descriptor_ = fd;
  if (st.st_size <= 0) return f;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  void* addr = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd, 0);
  if (addr == MAP_FAILED) {
    f.error_ = std::string("mmap: ") + std::strerror(errno);
    return f;
  }
  madvise(addr, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
  f.address_ = static_cast<const std::uint8_t*>(addr);
  f.length_ = length;
  return f;
}

}  // namespace TolExtract
