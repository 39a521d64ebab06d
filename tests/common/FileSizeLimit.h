#pragma once
// A full disk for as long as it lives: writes to regular files past aBytes fail (EFBIG;
// SIGXFSZ is ignored meanwhile), so a real log file can refuse a write. The limit holds for
// the whole process: use it only while no other thread of the test writes files.

#include <sys/resource.h>

#include <csignal>

namespace lork {

class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t aBytes = 0) {
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FSaved;
    limit.rlim_cur = aBytes;
    FActive = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FSavedHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

  bool Active() const { return FActive; }

private:
  rlimit FSaved{};
  void (*FSavedHandler)(int) = nullptr;
  bool FActive = false;
};

} // namespace lork
