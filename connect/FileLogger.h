#pragma once
// The file logger: appends the stream logger's output to the file named by LogFile, one
// write per message. While it holds the file open, other programs may read it, but a second
// writer through this class (another instance or process) is kept out by an advisory lock.
// "NUL" names the null device. A log is a regular file or the null device: a directory,
// a FIFO, a socket or another device is refused at once ("Not a regular file"), without
// waiting for a reader.

#include <string>

#include "connect/StreamLogger.h"

namespace lork {

// The log file did not exist and could not be created.
class EFCreateError : public EFileError {
public:
  using EFileError::EFileError;
};

// The log file could not be opened for writing, is no regular file, or another logger is
// writing it.
class EFOpenError : public EFileError {
public:
  using EFileError::EFileError;
};

// A log file written through its descriptor; closing it also drops its lock.
class TFileLogStream : public TLogStream {
public:
  TFileLogStream() = default;
  ~TFileLogStream() override { Close(); }
  TFileLogStream(const TFileLogStream&) = delete;
  TFileLogStream& operator=(const TFileLogStream&) = delete;

  bool IsOpen() const { return FHandle >= 0; }
  void Attach(int aHandle); // takes over an open descriptor
  void Close();

  // The file is opened for appending, so every write lands at its end anyway, even after
  // another program has truncated it.
  void SeekToEnd() override {}
  void Write(std::string_view aData) override;

private:
  int FHandle = -1;
};

// The null device: what is written to it is gone, so nothing needs opening.
class TNullLogStream : public TLogStream {
public:
  void SeekToEnd() override {}
  void Write(std::string_view) override {}
};

class TFileLogger : public TStreamLogger {
public:
  explicit TFileLogger(TComponent* aOwner = nullptr);
  ~TFileLogger() override;

  std::string LogFile() const;
  // On an active logger, closes the old file and opens the new one; an empty name leaves
  // the logger inactive; the current name changes nothing.
  void SetLogFile(const std::string& aValue);

protected:
  void DoOpen() override;
  void DoClose() override;

private:
  std::string FLogFile;
  TFileLogStream FFile;
  TNullLogStream FNull;
};

} // namespace lork
