#pragma once
// Reading the small local files the program is given (its INI file, an MMS description):
// only a regular file is read, and only up to a size limit, so that a FIFO, a device or
// a huge file can neither block the program nor exhaust its memory.

#include <cstddef>
#include <string>

namespace lork {

// INI files of the program are a few kilobytes; an MMS description goes out in one
// request, which the platform's own server limits.
inline constexpr std::size_t MaxIniFileSize = 1024u * 1024u;
inline constexpr std::size_t MaxContentFileSize = 8u * 1024u * 1024u;

// Reads aFileName whole into aContent. False when there is no such file (nothing, or a
// path through something that is not a folder); any other failure raises EFileError
// with "Cannot open file ..." and the reason: the system's ("Permission denied", "Too
// many levels of symbolic links"), not a regular file, or larger than aMaxSize bytes.
bool ReadRegularFile(const std::string& aFileName, std::size_t aMaxSize, std::string& aContent);

} // namespace lork
