#pragma once
// The small local files the program is given (its INI file, an MMS description, its log
// files): only a regular file is used (the log files may also be the null device), and what
// is read is read only up to a size limit, so that a FIFO, a device or a huge file can
// neither block the program nor exhaust its memory.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "support/FileHandle.h"

namespace lork {

// INI files of the program are a few kilobytes; an MMS description goes out in one
// request, which the platform's own server limits.
inline constexpr std::size_t MaxIniFileSize = 1024u * 1024u;
inline constexpr std::size_t MaxContentFileSize = 8u * 1024u * 1024u;

// A file opened by OpenLocalFile, or why it was not.
struct TLocalFile {
  TFileHandle Handle; // open when the file may be used
  int Error = 0;      // errno of an open that failed (ENOENT: no such file); 0 for a refused file
  std::string Reason; // why not, for the message: the system's text or "Not a regular file"
  struct stat Info {}; // of the open file
};

// Opens aFileName with aFlags (and aMode when they hold O_CREAT) without ever waiting:
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC are added, so that a FIFO nobody serves cannot block
// the caller and a terminal cannot become the program's. Then the opened descriptor (not
// the name, which may have changed meanwhile) must be a regular file, or the null device
// when aNullDeviceToo; a directory, a FIFO, a socket or any other device is refused. The
// descriptor keeps O_NONBLOCK, which changes nothing for what is admitted.
TLocalFile OpenLocalFile(const std::string& aFileName, int aFlags, bool aNullDeviceToo = false, mode_t aMode = 0600);

// Reads aFileName whole into aContent. False when there is no such file (nothing, or a
// path through something that is not a folder); any other failure raises EFileError
// with "Cannot open file ..." and the reason: the system's ("Permission denied", "Too
// many levels of symbolic links"), not a regular file, or larger than aMaxSize bytes.
bool ReadRegularFile(const std::string& aFileName, std::size_t aMaxSize, std::string& aContent);

} // namespace lork
