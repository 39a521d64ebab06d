#include "connect/FileLogger.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "connect/ConnectConsts.h"
#include "support/LocalFile.h"

namespace lork {

namespace {

constexpr const char* NullDeviceName = "NUL";

} // namespace

void TFileLogStream::Attach(int aHandle) {
  Close();
  FHandle = aHandle;
}

void TFileLogStream::Close() {
  if (FHandle < 0) return;
  // The lock belongs to the open file, which another process may hold for a moment (one
  // forked to run a program, one reading /proc/<pid>/fd): a close alone would leave the lock
  // with it until it lets go, and this or the next logger's open of the file would be
  // refused. Unlocked first, the file is free when Close returns.
  ::flock(FHandle, LOCK_UN);
  ::close(FHandle);
  FHandle = -1;
}

void TFileLogStream::Write(std::string_view aData) {
  if (FHandle < 0) throw EWriteError(SWriteError);
  const char* p = aData.data();
  std::size_t left = aData.size();
  // One write normally takes the whole message; one cut short by a signal is finished
  // rather than leaving half a message in the file.
  while (left > 0) {
    ssize_t n = ::write(FHandle, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError(SWriteError);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

TFileLogger::TFileLogger(TComponent* aOwner) : TStreamLogger(aOwner) {}

TFileLogger::~TFileLogger() { CloseOnDestroy(); }

std::string TFileLogger::LogFile() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FLogFile;
}

void TFileLogger::SetLogFile(const std::string& aValue) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (Loading()) {
    FLogFile = aValue;
    return;
  }
  if (aValue == FLogFile) return;
  const bool wasActive = Active();
  if (wasActive) {
    DoClose();
    SetActiveFlag(false);
  }
  FLogFile = aValue;
  if (!FLogFile.empty()) SetActive(wasActive);
}

void TFileLogger::DoOpen() {
  if (Designing()) return;
  if (SameText(FLogFile, NullDeviceName)) {
    // Messages to the null device are formatted (the line state carries over to the next
    // file) but not written: no descriptor is opened for them, which spares an AutoOpen
    // logger two system calls per message.
    SetStream(&FNull);
    TStreamLogger::DoOpen();
    return;
  }
  // Only a regular file or the null device is a log: a FIFO nobody reads, a terminal or
  // another device would block or swallow the writes of whichever thread logs (the window's
  // among them), so it is refused at once, with the file's name.
  constexpr int flags = O_WRONLY | O_APPEND;
  TLocalFile file = OpenLocalFile(FLogFile, flags, true);
  if (!file.Handle.IsOpen() && file.Error == ENOENT) {
    file = OpenLocalFile(FLogFile, flags | O_CREAT, true, 0600); // the logs hold subscribers' numbers and texts
    if (!file.Handle.IsOpen()) throw EFCreateError(Format(SFCreateError, FLogFile, file.Reason));
  } else if (!file.Handle.IsOpen()) {
    throw EFOpenError(Format(SFOpenError, FLogFile, file.Reason));
  }
  const int handle = file.Handle.Get();
  const bool regular = S_ISREG(file.Info.st_mode);
  FFile.Attach(file.Handle.Release());
  // Linux has no share modes: loggers agree through an exclusive advisory lock that only
  // one writes a file at a time. The null device is shared freely, so a lock held on it is
  // no refusal; nor is a file system without locks.
  if (::flock(handle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && regular) {
    FFile.Close();
    throw EFOpenError(Format(SFOpenError, FLogFile, SFileLocked));
  }
  SetStream(&FFile);
  TStreamLogger::DoOpen();
}

void TFileLogger::DoClose() {
  SetStream(nullptr);
  FFile.Close();
}

} // namespace lork
