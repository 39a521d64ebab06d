#pragma once
// lorkctl's bulk send and the outbox's batches: send-bulk reads and checks its recipients
// file and asks before anything is queued, queues the batch in one transaction, then sends
// it at the outbox's rate and shows its progress; outbox list, pause, resume and cancel work
// on the journal alone.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/BulkFile.h"
#include "tools/CtlCommandLine.h"

namespace lork {

class TLORKSession;

// "30 recipients, 2 duplicate lines left out, read as Latin-1".
std::string BulkSummary(const TBulkList& aList);
// Whether an answer to the question means yes: "y" or "yes" in any letter case, with
// blanks and the line break around it. Anything else, an empty line too, is no.
bool BulkConfirmed(const std::string& aAnswer);
// The batch's name when --name gives none: the file's name without its folders.
std::string BulkBatchName(const std::string& aFileName);

// The progress of a batch on standard error. On a terminal one line that is written over
// (a carriage return, the line and "clear to the end of the line"), at most ten times a
// second; elsewhere (a file, a pipe) a line of its own for each change, at most one a
// second, so that a log holds a readable trace. The last line is always shown.
class TCtlProgress {
public:
  using TWrite = std::function<void(const std::string& aText)>;
  using TClock = std::function<std::int64_t()>; // steady milliseconds
  TCtlProgress(bool aTerminal, TWrite aWrite, TClock aClock);
  void Show(const std::string& aLine);
  // The final line, and the end of the terminal's line.
  void Finish(const std::string& aLine);

private:
  bool FTerminal;
  TWrite FWrite;
  TClock FClock;
  std::string FShown;
  std::int64_t FShownAt = 0;
  bool FAny = false;
};

// The stop signal (SIGINT, SIGTERM) waiting on lorkctl's signal descriptor, taken from it;
// 0 when none waits.
int TakeStopSignal(int aSignalFd);

// What send-bulk queues: the batch's name and each recipient with its message.
struct TBulkPlan {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Recipients;
};

// Reads and checks the recipients file, prints its problems (CtlExitUsage) or its summary,
// and asks on standard error unless --yes (CtlExitFailed when not confirmed, 128 + the
// signal when a stop signal on aSignalFd ends the question). CtlExitOK: go on with aPlan.
int PrepareBulk(const TCtlArgs& aArgs, int aSignalFd, TBulkPlan& aPlan);
// Queues the batch, opens the session, sends until the batch is done, the platform cannot
// be reached or a stop signal comes (the message on its way is finished), closes the
// session and stops it. Returns the exit status.
int SendBulk(const TCtlArgs& aArgs, const TBulkPlan& aPlan, TLORKSession& aSession, int aSignalFd);

// outbox list, pause, resume, cancel: the journal of the settings file aIniName, no session.
int OutboxCommand(const TCtlArgs& aArgs, const std::string& aIniName);

} // namespace lork
