// send-bulk before anything is queued: the recipients file read and checked, its summary,
// the question; and the progress line that the send shows.

#include "tools/CtlBulk.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>

#include "support/LocalFile.h"
#include "support/SysUtils.h"
#include "tools/CtlConsole.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

constexpr std::int64_t TerminalInterval = 100; // ms between two updates of the terminal's line
constexpr std::int64_t LogInterval = 1000;     // ms between two lines elsewhere

// One line from standard input, or a stop signal: the question must not hold off Ctrl-C,
// which lorkctl receives through aSignalFd. False at the end of the input or on a signal
// (aSignal says which).
bool ReadAnswer(int aSignalFd, std::string& aAnswer, int& aSignal) {
  aSignal = 0;
  for (;;) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {aSignalFd, POLLIN, 0}};
    const int rc = ::poll(p, aSignalFd >= 0 ? 2 : 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (aSignalFd >= 0 && (p[1].revents & POLLIN)) {
      aSignal = TakeStopSignal(aSignalFd);
      if (aSignal != 0) return false;
    }
    if (p[0].revents == 0) continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    // A line is a word; what goes past any sane answer is not yes anyway.
    if (aAnswer.size() < 64) aAnswer += c;
  }
}

} // namespace

int TakeStopSignal(int aSignalFd) {
  if (aSignalFd < 0) return 0;
  pollfd p{aSignalFd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return 0;
  signalfd_siginfo info{};
  if (::read(aSignalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

std::string BulkSummary(const TBulkList& aList) {
  const std::size_t n = aList.Recipients.size();
  std::string text = n == 1 ? std::string(SCtlBulkRecipient) : Format(SCtlBulkRecipients, static_cast<std::int64_t>(n));
  if (aList.Duplicates == 1) text += SCtlBulkDuplicate;
  else if (aList.Duplicates > 1) text += Format(SCtlBulkDuplicates, aList.Duplicates);
  if (aList.Latin1) text += SCtlBulkLatin1;
  return text;
}

bool BulkConfirmed(const std::string& aAnswer) {
  const std::size_t first = aAnswer.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  std::string word = aAnswer.substr(first, aAnswer.find_last_not_of(" \t\r\n") - first + 1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes";
}

std::string BulkBatchName(const std::string& aFileName) {
  const std::size_t slash = aFileName.rfind('/');
  return slash == std::string::npos ? aFileName : aFileName.substr(slash + 1);
}

TCtlProgress::TCtlProgress(bool aTerminal, TWrite aWrite, TClock aClock)
    : FTerminal(aTerminal), FWrite(std::move(aWrite)), FClock(std::move(aClock)) {}

void TCtlProgress::Show(const std::string& aLine) {
  if (FAny && aLine == FShown) return;
  const std::int64_t now = FClock();
  if (FAny && now - FShownAt < (FTerminal ? TerminalInterval : LogInterval)) return;
  FWrite(FTerminal ? "\r" + aLine + "\x1b[K" : aLine + "\n");
  FShown = aLine;
  FShownAt = now;
  FAny = true;
}

void TCtlProgress::Finish(const std::string& aLine) {
  if (FTerminal) FWrite("\r" + aLine + "\x1b[K\n");
  else if (!FAny || aLine != FShown) FWrite(aLine + "\n");
  FShown = aLine;
  FAny = true;
}

int PrepareBulk(const TCtlArgs& aArgs, int aSignalFd, TBulkPlan& aPlan) {
  const std::string& file = aArgs.ContentFile;
  std::string content;
  try {
    if (!ReadRegularFile(file, MaxBulkFileSize, content)) {
      PrintError(Format(SCtlCannotRead, file));
      return CtlExitUsage;
    }
  } catch (const EFileError& e) {
    PrintError(e.Message());
    return CtlExitUsage;
  }
  TBulkOptions options;
  options.Text = aArgs.Text;
  TBulkList list;
  {
    std::istringstream in(std::move(content));
    list = ReadBulkFile(in, options);
  }
  if (!list.Problems.empty()) {
    for (const TBulkProblem& problem : list.Problems)
      PrintError(Format(SCtlBulkProblem, file, BulkProblemText(problem)));
    return CtlExitUsage;
  }
  if (list.Recipients.empty()) {
    PrintError(Format(SCtlBulkNone, file));
    return CtlExitUsage;
  }
  PrintLine(BulkSummary(list));
  if (!aArgs.Yes) {
    PrintRaw(Format(SCtlBulkQuestion, static_cast<std::int64_t>(list.Recipients.size())));
    std::string answer;
    int signal = 0;
    const bool line = ReadAnswer(aSignalFd, answer, signal);
    if (!line) PrintRaw("\n"); // the question's line was not ended by an answer
    if (signal != 0) return CtlExitSignalBase + signal;
    if (!line || !BulkConfirmed(answer)) {
      PrintError(SCtlBulkNotConfirmed);
      return CtlExitFailed;
    }
  }
  aPlan.Name = aArgs.Name.empty() ? BulkBatchName(file) : aArgs.Name;
  aPlan.Recipients.clear();
  aPlan.Recipients.reserve(list.Recipients.size());
  for (TBulkRecipient& r : list.Recipients) aPlan.Recipients.emplace_back(std::move(r.Number), std::move(r.Text));
  return CtlExitOK;
}

} // namespace lork
