/*
 * Opens the program's small local files so that no open can wait on a FIFO or a device, judges the
 * opened descriptor by fstat rather than by its name, and reads a regular file whole under a byte
 * limit. OpenLocalFile reports every problem in TLocalFile instead of throwing; ReadRegularFile
 * builds on it and turns each failure except a missing file into EFileError.
 */
#include "support/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/SupportConsts.h"
#include "support/SysUtils.h"

namespace lork {

namespace {

[[noreturn]] void Fail(const std::string& aFileName, const std::string& aReason) {
  throw EFileError(Format(SFOpenErrorEx, aFileName, aReason));
}

// The null device, known by its device number, whatever name leads to it.
bool IsNullDevice(const struct stat& aInfo) {
  // Computed once, on first use: the device number found at /dev/null when that is a character
  // device, else a fixed fallback number.
  static const dev_t nullDevice = [] {
    struct stat st {};
    return ::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : makedev(1, 3);
  }();
  return S_ISCHR(aInfo.st_mode) && aInfo.st_rdev == nullDevice;
}

} // namespace

TLocalFile OpenLocalFile(const std::string& aFileName, int aFlags, bool aNullDeviceToo, mode_t aMode) {
  TLocalFile file;
  const int fd = ::open(aFileName.c_str(), aFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, aMode);
  if (fd < 0) {
    file.Error = errno;
    // A FIFO without a reader, a socket or a device without a driver: none is a file.
    file.Reason = errno == ENXIO ? SNotRegularFile : SysErrorMessage(errno);
    return file;
  }
  file.Handle = TFileHandle(fd);
  const struct stat& st = file.Info;
  if (::fstat(fd, &file.Info) != 0) {
    file.Reason = SysErrorMessage(errno);
  } else if (S_ISDIR(st.st_mode)) {
    file.Reason = SysErrorMessage(EISDIR);
  } else if (!S_ISREG(st.st_mode) && !(aNullDeviceToo && IsNullDevice(st))) {
    file.Reason = SNotRegularFile;
  }
  // The descriptor is closed but Error stays 0, since the open itself succeeded, so a caller such
  // as ReadRegularFile reports Reason instead of taking the file for missing.
  if (!file.Reason.empty()) file.Handle.Close();
  return file;
}

bool ReadRegularFile(const std::string& aFileName, std::size_t aMaxSize, std::string& aContent) {
  aContent.clear();
  TLocalFile file = OpenLocalFile(aFileName, O_RDONLY);
  if (!file.Handle.IsOpen()) {
    // ENOTDIR means a component of the path is not a folder, so the file cannot exist either.
    if (file.Error == ENOENT || file.Error == ENOTDIR) return false;
    Fail(aFileName, file.Reason);
  }
  const int fd = file.Handle.Get();
  const struct stat& st = file.Info;
  // The size from fstat is checked before anything is read, so an oversized file costs no memory.
  if (static_cast<unsigned long long>(st.st_size) > aMaxSize) Fail(aFileName, Format(SFileTooLarge, std::to_string(aMaxSize)));
  aContent.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal only repeats the read; any other error ends with EFileError.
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
