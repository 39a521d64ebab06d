#include "support/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/FileHandle.h"
#include "support/SupportConsts.h"
#include "support/SysUtils.h"

namespace lork {

namespace {

[[noreturn]] void Fail(const std::string& aFileName, const std::string& aReason) {
  throw EFileError(Format(SFOpenErrorEx, aFileName, aReason));
}

} // namespace

bool ReadRegularFile(const std::string& aFileName, std::size_t aMaxSize, std::string& aContent) {
  aContent.clear();
  // Without O_NONBLOCK opening a FIFO waits for a writer before anything can be checked.
  const int fd = ::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    Fail(aFileName, SysErrorMessage(errno));
  }
  TFileHandle guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(aFileName, SysErrorMessage(errno));
  if (S_ISDIR(st.st_mode)) Fail(aFileName, SysErrorMessage(EISDIR));
  if (!S_ISREG(st.st_mode)) Fail(aFileName, SNotRegularFile);
  if (static_cast<unsigned long long>(st.st_size) > aMaxSize) Fail(aFileName, Format(SFileTooLarge, std::to_string(aMaxSize)));
  aContent.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(aFileName, SysErrorMessage(errno));
    }
    if (n == 0) break;
    // the file may grow while it is read
    if (aContent.size() + static_cast<std::size_t>(n) > aMaxSize) Fail(aFileName, Format(SFileTooLarge, std::to_string(aMaxSize)));
    aContent.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace lork
