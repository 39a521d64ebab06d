/*
 * Writes lorkctl's console output. PrintLine and PrintError escape their text with ConsoleText
 * before taking OutputLock, while PrintRaw writes its text unescaped so a progress line's
 * sequences work. All three hold the one OutputLock while writing, so lines from different threads
 * do not interleave.
 */
#include "tools/CtlConsole.h"

#include <cstdio>
#include <mutex>

#include "support/AuxStr.h"

namespace lork {

namespace {
std::mutex OutputLock;
} // namespace

std::string ConsoleText(const std::string& aText) { return EscapeControls(aText); }

void PrintLine(const std::string& aText) {
  const std::string text = ConsoleText(aText);
  std::lock_guard<std::mutex> guard(OutputLock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& aText) {
  const std::string text = ConsoleText(aText);
  std::lock_guard<std::mutex> guard(OutputLock);
  std::fprintf(stderr, "lorkctl: %s\n", text.c_str());
}

void PrintRaw(const std::string& aText) {
  std::lock_guard<std::mutex> guard(OutputLock);
  std::fwrite(aText.data(), 1, aText.size(), stderr);
  std::fflush(stderr);
}

} // namespace lork
