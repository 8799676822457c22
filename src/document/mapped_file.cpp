#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "document/file_replace.h"
#include "document/pdf_document.h"

namespace TolExtract {

namespace {

// --- Guard against files shortened while mapped ---------------------------------
//
// A read of a mapped page past the end of a file that shrank raises SIGBUS.
// The handler looks the address up among the live mappings; for one of ours it
// maps zero pages over the rest of the mapping (every later page is past the
// new end too), marks the mapping and returns, so the read goes on. Any other
// SIGBUS goes to the handler that was installed before, or gets the default
// action. The table is read inside the handler, so it is a fixed array of
// atomics.

struct GuardSlot {
  std::atomic<bool> used{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};
};

// Mappings guarded at once; a file opened while all are taken is read whole.
constexpr int kGuardSlots = 4096;
GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous {};
std::uintptr_t g_page_size = 4096;
std::once_flag g_install_once;
bool g_installed = false;

void pass_on(int sig, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
    g_previous.sa_handler(sig);
    return;
  }
  // Default action: a fault repeats when the handler returns; a signal sent
  // by a process is raised again.
  signal(sig, SIG_DFL);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : g_slots) {
      const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
      if (begin == 0 || address < begin || address >= end) continue;
      const std::uintptr_t page = address & ~(g_page_size - 1);
      void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == MAP_FAILED) break;
      slot.lost.store(true, std::memory_order_release);
      return;
    }
  }
  pass_on(sig, info, context);
}

void install_handler() {
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) g_page_size = static_cast<std::uintptr_t>(page);
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  g_installed = sigaction(SIGBUS, &action, &g_previous) == 0;
}

int claim_slot(const void* address, std::uint64_t length) {
  std::call_once(g_install_once, install_handler);
  if (!g_installed) return -1;
  for (int i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true)) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    g_slots[i].lost.store(false);
    g_slots[i].end.store(begin + length, std::memory_order_release);
    g_slots[i].begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void free_slot(int i) {
  g_slots[i].begin.store(0, std::memory_order_release);
  g_slots[i].end.store(0, std::memory_order_release);
  g_slots[i].used.store(false, std::memory_order_release);
}

}  // namespace

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this == &other) return *this;
  release();
  address_ = other.address_;
  length_ = other.length_;
  descriptor_ = other.descriptor_;
  guard_slot_ = other.guard_slot_;
  error_ = std::move(other.error_);
  other.address_ = nullptr;
  other.length_ = 0;
  other.descriptor_ = -1;
  other.guard_slot_ = -1;
  return *this;
}

bool MappedFile::bytes_lost() const {
  return guard_slot_ >= 0 && g_slots[guard_slot_].lost.load(std::memory_order_acquire);
}

void MappedFile::release() {
  // The range leaves the guard table before it is unmapped, so that the
  // handler never maps over an address that another mapping may take.
  if (guard_slot_ >= 0) free_slot(guard_slot_);
  if (address_ != nullptr && length_ != 0)
    munmap(const_cast<std::uint8_t*>(address_), static_cast<std::size_t>(length_));
  if (descriptor_ != -1) close(descriptor_);
  address_ = nullptr;
  length_ = 0;
  descriptor_ = -1;
  guard_slot_ = -1;
}

MappedFile MappedFile::map(const std::string& path) {
  MappedFile f;
  if (path.empty()) {
    f.error_ = "empty path";
    return f;
  }
  // The system would open the name cut at its first NUL: another file.
  if (path.find('\0') != std::string::npos) {
    f.error_ = "the path holds a NUL byte";
    return f;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no effect
  // on reads of a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    f.error_ = std::strerror(errno);
    return f;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    f.error_ = std::strerror(errno);
    close(fd);
    return f;
  }
  // Directories, FIFOs and devices have no meaningful size: refuse them.
  if (!S_ISREG(st.st_mode)) {
    f.error_ = not_regular_file_reason(st.st_mode);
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
  // An unguarded mapping could kill the process: the caller reads the file
  // whole instead.
  const int slot = claim_slot(addr, length);
  if (slot < 0) {
    munmap(addr, static_cast<std::size_t>(length));
    f.error_ = std::string("mmap: ") + std::strerror(EMFILE);
    return f;
  }
  madvise(addr, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
  f.address_ = static_cast<const std::uint8_t*>(addr);
  f.length_ = length;
  f.guard_slot_ = slot;
  return f;
}

}  // namespace TolExtract
