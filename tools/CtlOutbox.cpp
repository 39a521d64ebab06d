// send-bulk's batch, queued and sent through the session, and the outbox's batches listed,
// paused, resumed and cancelled in the journal.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "app/Journal.h"
#include "app/JournalTime.h"
#include "app/LORKSession.h"
#include "app/Outbox.h"
#include "app/SettingsSchema.h"
#include "lork/LORKClient.h"
#include "support/IniFile.h"
#include "tools/CtlBulk.h"
#include "tools/CtlConsole.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

// The timeout of each poll in SendBulk's loop: the progress is re-read and the signal descriptor
// checked at least this often.
constexpr int ProgressPollMs = 100;
// Keys longer than this are cut to their first 255 bytes before queuing.
constexpr std::size_t MaxBillKey = 255;

// The clock TCtlProgress compares against; only differences between two readings matter, so the
// steady clock's epoch does not.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Logs out and ends the session thread; the logout is optional.
void CloseSession(TLORKSession& aSession) {
  // Any exception from posting or from the future is dropped, so that Stop below runs in every
  // case.
  try {
    aSession
        .Post([](TLORKActions& a) {
          a.Disconnect();
          return true;
        })
        .get();
  } catch (const std::exception&) {
  }
  aSession.Stop();
}

// Why the batch is not done, and the status that tells it.
int LeftOver(std::int64_t aBatch, const TOutboxProgress& aProgress, int aSignal) {
  // A signal wins over the batch's state and gives 128 plus its number; paused, no queued rows and
  // still queued each print their own line but all return CtlExitQueued.
  const std::int64_t left = aProgress.Left();
  if (aSignal != 0) {
    PrintLine(Format(SCtlBulkStopped, aBatch, left));
    return CtlExitSignalBase + aSignal;
  }
  if (aProgress.Counts.State == TJournalBatchState::Paused)
    PrintLine(Format(SCtlBulkPaused, aBatch, left, aBatch));
  else if (aProgress.Counts.Queued == 0)
    PrintLine(Format(SCtlBulkOthers, aBatch, left));
  else
    PrintLine(Format(SCtlBulkStaysQueued, aBatch, left));
  return CtlExitQueued;
}

} // namespace

int SendBulk(const TCtlArgs& aArgs, const TBulkPlan& aPlan, TLORKSession& aSession, int aSignalFd) {
  TLORKDMCore& dm = aSession.Core();
  TOutbox& outbox = *dm.Outbox();
  TJournalOutbound message;
  message.Kind = TJournalKind::SMS;
  message.Report = aArgs.Report;
  message.MessageClass = aArgs.MessageClass;
  message.ValidityHours = aArgs.VPHours;
  message.BillKey = aArgs.BillKey.substr(0, MaxBillKey);
  message.EventBill = aArgs.EventBill;
  std::int64_t batch = 0;
  try {
    // On failure nothing was connected, so the session is only stopped, with no logout.
    batch = outbox.QueueBatch(aPlan.Name, message, aPlan.Recipients);
  } catch (const std::exception& e) {
    PrintError(e.what());
    aSession.Stop();
    return CtlExitFailed;
  }
  PrintLine(Format(SCtlBulkQueued, batch, static_cast<std::int64_t>(aPlan.Recipients.size())));
  // Tells the session's listeners the outbox's new length, now including the batch.
  dm.Events().Publish(TEvOutboxChanged{outbox.Length()});

  const double rate = outbox.Rate();
  // Overwritten lines only when standard error is a terminal; PrintRaw passes the carriage return
  // and clear-to-end sequence through unescaped.
  TCtlProgress progress(::isatty(STDERR_FILENO) == 1, PrintRaw, SteadyMs);
  const auto line = [&] { return outbox.Progress(batch); };
  std::atomic<bool> stop{false};
  int signal = 0;
  TOutboxProgress now;
  try {
    // A failed open still reports what is left and takes any signal already waiting, so the status
    // tells a stop apart from an unreachable platform.
    if (!aSession.Post([](TLORKActions& a) { return a.Connect(); }).get()) {
      now = line();
      const int code = LeftOver(batch, now, TakeStopSignal(aSignalFd));
      CloseSession(aSession);
      return code;
    }
    // The drain after the open has begun already; this one takes over with a stop of its own.
    std::future<bool> drain = aSession.Post([&stop](TLORKActions& a) {
      // The drain checks the shared flag; setting stop and waking the outbox ends it without
      // waiting out the rate's interval.
      a.DrainOutbox([&stop] { return stop.load(); });
      return true;
    });
    for (;;) {
      pollfd p{aSignalFd, POLLIN, 0};
      // With no signal descriptor, poll watches zero descriptors and just sleeps ProgressPollMs.
      const int rc = ::poll(&p, aSignalFd >= 0 ? 1 : 0, ProgressPollMs);
      // Only the first signal is taken; after it the loop keeps polling until the drain returns.
      if (rc > 0 && signal == 0) {
        // The message on its way is finished; the wait for the next one's slot is not.
        signal = TakeStopSignal(aSignalFd);
        stop = true;
        outbox.Wake();
      }
      now = line();
      // Checking stop first means the outbox is woken once, not on every pass after the batch
      // empties.
      if (now.Left() == 0 && !stop) {
        // Done: messages queued after the batch are no business of this command.
        stop = true;
        outbox.Wake();
      }
      // The loop breaks before Show, so the final state is written by Finish below and not
      // throttled away.
      if (drain.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      progress.Show(Format(SCtlBatchProgress, batch, now.Line(rate)));
    }
    // Rethrows an exception thrown inside the drain, which lands in the catch below.
    drain.get();
  } catch (const std::exception& e) {
    // The journal failed: the drain, which goes on posted, ends before the session closes.
    stop = true;
    outbox.Wake();
    PrintError(e.what());
  }
  now = line();
  progress.Finish(Format(SCtlBatchProgress, batch, now.Line(rate)));
  // A signal that came after the loop still sets the status, unless nothing is left.
  if (signal == 0) signal = TakeStopSignal(aSignalFd);
  // For example a batch with 0 left returns CtlExitOK even when a signal arrived.
  const int code = now.Left() == 0 ? CtlExitOK : LeftOver(batch, now, signal);
  CloseSession(aSession);
  return code;
}

// Reads the journal's file name and rate from the settings file; any failure there, or a journal
// turned off or not opened, gives CtlExitNoSession.
int OutboxCommand(const TCtlArgs& aArgs, const std::string& aIniName) {
  std::string fileName;
  double rate = OutboxDefaultRate;
  try {
    const TMemIniFile ini(aIniName);
    fileName = JournalFileName(ini);
    // The integer setting is stored in a double, the type the outbox's rate takes.
    rate = TSettingsSchema::ReadInt(ini, OutboxRateKey);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return CtlExitNoSession;
  }
  if (JournalIsOff(fileName)) {
    PrintError(Format(SCtlOutboxOff, aIniName));
    return CtlExitNoSession;
  }
  std::unique_ptr<TJournal> journal;
  try {
    TJournalOptions options;
    options.Mode = TJournalOptions::Read; // an existing journal, nothing pruned
    journal = std::make_unique<TJournal>(fileName, options);
  } catch (const EJournalError& e) {
    PrintError(e.Message());
    return CtlExitNoSession;
  }
  try {
    TOutboxOptions options;
    options.Owner = OutboxOwner("lorkctl");
    options.Rate = rate;
    TOutbox outbox(*journal, std::move(options));
    if (aArgs.Command == TCtlCommand::OutboxList) {
      PrintLine(Format(SCtlOutboxWaiting, outbox.Length()));
      for (const TJournalBatch& b : journal->Batches(true))
        PrintLine(Format(SCtlBatchLine, b.Id, b.Name, IsoDateTime(b.Created), outbox.Progress(b.Id).Line(rate)));
      return CtlExitOK;
    }
    bool known = false;
    // A batch number unknown to Batches(false) is refused before pause, resume or cancel touch the
    // journal.
    for (const TJournalBatch& b : journal->Batches(false)) known = known || b.Id == aArgs.Batch;
    if (!known) {
      PrintError(Format(SCtlNoBatch, aArgs.Batch));
      return CtlExitFailed;
    }
    switch (aArgs.Command) {
    case TCtlCommand::OutboxPause:
    case TCtlCommand::OutboxResume: {
      const bool pause = aArgs.Command == TCtlCommand::OutboxPause;
      // Pause or Resume returning false is reported as the batch having been cancelled.
      if (!(pause ? outbox.Pause(aArgs.Batch) : outbox.Resume(aArgs.Batch))) {
        PrintError(Format(SCtlBatchIsCancelled, aArgs.Batch));
        return CtlExitFailed;
      }
      PrintLine(Format(pause ? SCtlBatchPaused : SCtlBatchResumed, aArgs.Batch));
      break;
    }
    default:
      // Prints the count that Cancel returns together with the batch number.
      PrintLine(Format(SCtlBatchCancelled, aArgs.Batch, outbox.Cancel(aArgs.Batch)));
      break;
    }
    // Each change ends with the batch's progress line as it stands afterwards.
    PrintLine(Format(SCtlBatchProgress, aArgs.Batch, outbox.Progress(aArgs.Batch).Line(rate)));
  } catch (const std::exception& e) {
    PrintError(e.what());
    return CtlExitFailed;
  }
  return CtlExitOK;
}

} // namespace lork
