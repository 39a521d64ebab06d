// lorkctl: the LORK protocol client from the command line. Reads the desktop program's
// INI file, opens a session, runs one command (or listens), closes the session, and
// prints the lines the desktop program would log, without their time stamps.

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ClientBusName.h"
#include "app/Journal.h"
#include "app/JournalTime.h"
#include "app/LORKActions.h"
#include "app/LORKDMCore.h"
#include "app/LORKSession.h"
#include "app/Outbox.h"
#include "app/StoredPassword.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "net/HTTPClient.h"
#include "support/AuxProj.h"
#include "support/AuxStr.h"
#include "support/CmdLine.h"
#include "support/IniFile.h"
#include "support/LocalFile.h"
#include "tools/CtlBulk.h"
#include "tools/CtlCommandLine.h"
#include "tools/CtlConsole.h"
#include "tools/CtlSecretStore.h"
#include "tools/CtlViaClient.h"
#include "tools/ToolsConsts.h"

using namespace lork;

namespace {

constexpr int ExitOK = CtlExitOK;
constexpr int ExitFailed = CtlExitFailed;
constexpr int ExitUsage = CtlExitUsage;
constexpr int ExitNoSession = CtlExitNoSession;
constexpr int ExitQueued = CtlExitQueued;
constexpr std::size_t MaxLogFailuresShown = 8;

// The MMS description as the window's editor hands it over: its lines joined with CR LF.
std::string ReadContent(const std::string& aFileName) {
  std::string raw;
  if (aFileName == "-") {
    raw.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    try {
      if (!ReadRegularFile(aFileName, MaxContentFileSize, raw)) throw ECtlUsage(Format(SCtlCannotRead, aFileName));
    } catch (const EFileError& e) {
      throw ECtlUsage(e.Message());
    }
  }
  TStringList lines;
  lines.SetText(raw);
  std::string content;
  for (int i = 0; i < lines.Count(); ++i) content += (i ? "\r\n" : "") + lines[i];
  return content;
}

// While lorkctl listens, a stop signal also ends the exchange in progress: a keep-alive
// that the platform answers a byte at a time would otherwise hold the stop for the whole
// answer's deadline. The signal is left pending for the listening loop to take; once that
// loop has ended, exchanges go out again, so that the logout still reaches the platform.
class TStopWatcher {
public:
  TStopWatcher(int aSignalFd, THTTPClient& aClient) : FClient(aClient) {
    if (aSignalFd < 0 || ::pipe2(FWake, O_CLOEXEC) != 0) return;
    FThread = std::thread([this, aSignalFd] {
      pollfd p[2] = {{aSignalFd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      for (;;) {
        const int rc = ::poll(p, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || p[1].revents != 0) return;
        if (p[0].revents & POLLIN) {
          FClient.Abort();
          return;
        }
      }
    });
  }
  ~TStopWatcher() {
    if (FThread.joinable()) {
      const char c = 0;
      while (::write(FWake[1], &c, 1) < 0 && errno == EINTR) {
      }
      FThread.join();
    }
    for (const int fd : FWake)
      if (fd >= 0) ::close(fd);
    FClient.Resume();
  }
  TStopWatcher(const TStopWatcher&) = delete;
  TStopWatcher& operator=(const TStopWatcher&) = delete;

private:
  THTTPClient& FClient;
  int FWake[2] = {-1, -1};
  std::thread FThread;
};

// Lets the session's maintenance tick run until the time is up or SIGINT/SIGTERM arrives.
void Listen(TLORKSession& aSession, int aSignalFd, int aSeconds) {
  TStopWatcher watcher(aSignalFd, *aSession.Core().LORKClient().HTTPClient());
  aSession.Core().SetReady(true);
  const std::uint32_t start = GetTickCount();
  const std::int64_t limit = static_cast<std::int64_t>(aSeconds) * 1000;
  for (;;) {
    int wait = -1;
    if (aSeconds > 0) {
      const std::int64_t left = limit - TickDistance(GetTickCount(), start);
      if (left <= 0) break;
      wait = static_cast<int>(left);
    }
    pollfd p{aSignalFd, POLLIN, 0};
    const int rc = poll(&p, 1, wait);
    if (rc > 0 && (p.revents & POLLIN)) break;
    if (rc < 0 && errno != EINTR) break;
  }
  // No tick from here on; one in progress ends (an aborted exchange fails at once) before
  // exchanges may go out again for the logout.
  aSession.Core().SetReady(false);
  aSession.Post([](TLORKActions&) { return true; }).wait();
}

// One message of the history as a line; its text as typed (a binary message in
// hexadecimal digits, an MMS by its size).
std::string HistoryLine(const TJournalRow& aRow) {
  std::string text = aRow.Kind == TJournalKind::BinarySMS ? StrToHexStr(aRow.Content) : aRow.Content;
  if (aRow.Kind == TJournalKind::MMS && text.empty() && aRow.ContentSize > 0)
    text = Format(SCtlHistoryContent, aRow.ContentSize);
  std::string line = Format(SCtlHistoryLine, IsoDateTime(aRow.Created), JournalName(aRow.Direction),
                            JournalName(aRow.Kind), JournalName(aRow.State), aRow.Number, text);
  std::string code = aRow.Code ? IntToStr(*aRow.Code) : std::string();
  if (!aRow.CodeText.empty()) code += (code.empty() ? "" : " ") + aRow.CodeText;
  if (!code.empty()) line += Format(SCtlHistoryCode, code);
  return ConsoleText(line);
}

// history: the journal only, no session. A settings file that does not exist names the
// default journal.
int History(const TCtlArgs& aArgs, const std::string& aIniName) {
  std::string fileName;
  try {
    fileName = JournalFileName(TMemIniFile(aIniName));
  } catch (const std::exception& e) {
    PrintError(e.what());
    return ExitNoSession;
  }
  if (JournalIsOff(fileName)) {
    PrintError(Format(SCtlJournalOff, aIniName));
    return ExitNoSession;
  }
  std::unique_ptr<TJournal> journal;
  try {
    TJournalOptions options;
    options.Mode = TJournalOptions::Read;
    journal = std::make_unique<TJournal>(fileName, options);
  } catch (const EJournalError& e) {
    PrintError(e.Message());
    return ExitNoSession;
  }
  TJournalFilter filter;
  filter.Number = aArgs.Number;
  filter.State = JournalStateOf(aArgs.State);
  filter.Since = aArgs.Since;
  try {
    if (aArgs.Csv) {
      journal->ExportCsv(filter, std::cout);
      std::cout.flush();
      return ExitOK;
    }
    // A page at a time, so that a journal of any size prints without being held whole.
    filter.Limit = 500;
    for (;;) {
      const std::vector<TJournalRow> rows = journal->Query(filter);
      for (const TJournalRow& row : rows) {
        const std::string line = HistoryLine(row) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return ExitFailed; // output closed
      }
      if (static_cast<int>(rows.size()) < filter.Limit) break;
      filter.BeforeId = rows.back().Id;
    }
    std::fflush(stdout);
  } catch (const EJournalError& e) {
    std::fflush(stdout);
    PrintError(e.Message());
    return ExitFailed;
  }
  return ExitOK;
}

int Run(const TCtlArgs& aArgs, int aSignalFd) {
  const std::string iniName = aArgs.HasIniFile ? aArgs.IniFile : lork::CtlDefaultIniFile(ParamStr(0));
  if (aArgs.Command == TCtlCommand::History) return History(aArgs, iniName);
  switch (aArgs.Command) {
  case TCtlCommand::OutboxList:
  case TCtlCommand::OutboxPause:
  case TCtlCommand::OutboxResume:
  case TCtlCommand::OutboxCancel: return OutboxCommand(aArgs, iniName);
  default: break;
  }
  try {
    std::string probe;
    // Only "no such file" is "not found"; a refused, looping or odd path says what it is.
    if (!ReadRegularFile(iniName, MaxIniFileSize, probe)) {
      PrintError(Format(SCtlNoSettings, iniName));
      return ExitNoSession;
    }
  } catch (const EFileError& e) {
    PrintError(e.Message());
    return ExitNoSession;
  }
  // Everything the command needs from outside is checked before a session is opened.
  std::string content;
  TBulkPlan bulk;
  if (aArgs.Command == TCtlCommand::SendBulk) {
    const int code = PrepareBulk(aArgs, aSignalFd, bulk);
    if (code != ExitOK) return code;
  }
  try {
    switch (aArgs.Command) {
    case TCtlCommand::SendSMS:
    case TCtlCommand::Credit:
    case TCtlCommand::NickList:
      TLORKActions::CheckNumber(aArgs.Number);
      break;
    case TCtlCommand::SendMMS:
      TLORKActions::CheckNumber(aArgs.Number);
      content = ReadContent(aArgs.ContentFile);
      break;
    case TCtlCommand::NickAdd:
    case TCtlCommand::NickDelete:
    case TCtlCommand::ScoreGet:
    case TCtlCommand::ScoreSet:
      TLORKActions::CheckNumber(aArgs.Number);
      TLORKActions::CheckNick(aArgs.Nick);
      break;
    case TCtlCommand::NickModify:
      TLORKActions::CheckNumber(aArgs.Number);
      TLORKActions::CheckNick(aArgs.Nick, true, aArgs.NewNick);
      break;
    default:
      break;
    }
  } catch (const std::exception& e) {
    PrintError(std::string(e.what()) + ".");
    return ExitUsage;
  }
  // The client that runs with these settings sends it in its own session.
  if (aArgs.ViaClient)
    return RunViaClient(aArgs, ClientBusName(aArgs.HasIniFile ? aArgs.IniFile : std::string()), content,
                        {PrintLine, PrintError});

  std::unique_ptr<TMemIniFile> ini;
  try {
    ini = std::make_unique<TMemIniFile>(iniName);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return ExitNoSession;
  }

  TFileLogger httpLogger;
  TFileLogger logger;
  TLORKClient client;
  TLORKDMCore dm(client, logger, httpLogger, *ini);
  // Each failure is shown once (a log that cannot be written fails at every line); each log
  // names its file in its message, so a refused application log and a refused trace are
  // both shown.
  std::mutex logFailureLock;
  std::set<std::string> logFailuresShown;
  dm.OnLogLine = [](Byte, const std::string& aText) { PrintLine(aText); };
  dm.OnLogFailure = [&](const std::string& aMessage) {
    {
      std::lock_guard<std::mutex> guard(logFailureLock);
      if (logFailuresShown.size() >= MaxLogFailuresShown || !logFailuresShown.insert(aMessage).second) return;
    }
    PrintError(Format(SCtlLogFailed, aMessage));
  };
  // The journal's failures on standard error, each once (a full disk fails every callback).
  std::set<std::string> journalFailuresShown;
  dm.Events().Subscribe([&](const TSessionEvent& aEvent) {
    const auto* failure = std::get_if<TEvJournalFailure>(&aEvent);
    if (!failure) return;
    {
      std::lock_guard<std::mutex> guard(logFailureLock);
      if (journalFailuresShown.size() >= MaxLogFailuresShown || !journalFailuresShown.insert(failure->Message).second)
        return;
    }
    PrintError(failure->Message);
  });
  dm.OpenJournal();
  if ((aArgs.Command == TCtlCommand::OutboxSend || aArgs.Command == TCtlCommand::SendBulk) && !dm.Outbox()) {
    PrintError(Format(SCtlOutboxOff, iniName));
    return ExitNoSession;
  }
  dm.StopRequested = [aSignalFd] {
    // a pending stop signal is seen without being taken: Listen takes it
    pollfd p{aSignalFd, POLLIN, 0};
    return aSignalFd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  };
  dm.OnStoredPassword = [](const std::string& aIniFileName, const std::string& aUser) {
    std::string error;
    std::string password = lork::LookupSecret(lork::SecretService, lork::SecretKey(aIniFileName, aUser), &error);
    if (!error.empty()) PrintError(Format(SCtlNoSecretStore, error));
    return password;
  };
  // The session thread runs every exchange; its tick works only while listening.
  dm.SetReady(false);
  TLORKSession session(dm);
  const auto run = [&session](TLORKSession::TRequest aRequest) { return session.Post(std::move(aRequest)).get(); };
  if (aArgs.Command == TCtlCommand::SendBulk) return SendBulk(aArgs, bulk, session, aSignalFd);

  // A failure's message is an event line (the action logs it, then "Failed"): it is
  // printed once, on standard output with the other lines; the exit status tells it.
  // send-sms and send-mms keep their message in the outbox when there is one.
  const bool keeps = (aArgs.Command == TCtlCommand::SendSMS || aArgs.Command == TCtlCommand::SendMMS) && dm.Outbox();
  if (!run([](TLORKActions& a) { return a.Connect(); }) && !keeps) return ExitNoSession;

  bool ok = true;
  bool queued = false;
  switch (aArgs.Command) {
  case TCtlCommand::Inquire:
    // The open has just printed "Connected": the keep-alive's answer is the exit status,
    // not a second "Connected" (or a "Disconnected" before the close's own).
    ok = run([&client](TLORKActions&) { return client.InquireLink(); });
    if (!ok) PrintError(SCtlNoKeepAlive);
    break;
  case TCtlCommand::SendSMS: {
    TTransmitFields f;
    f.Number = aArgs.Number;
    f.Binary = aArgs.Hex;
    f.Message = aArgs.Hex ? HexStrToStr(aArgs.Text) : aArgs.Text;
    f.DeliveryReport = aArgs.Report;
    f.VPHours = aArgs.VPHours;
    f.DCSIndex = aArgs.MessageClass;
    f.BillKey = aArgs.BillKey;
    f.EventBill = aArgs.EventBill;
    ok = run([f, &queued](TLORKActions& a) {
      const bool sent = a.Transmit(f);
      queued = a.Queued();
      return sent;
    });
    if (queued) PrintLine(Format(SCtlQueued, static_cast<int>(dm.Outbox()->Length())));
    break;
  }
  case TCtlCommand::OutboxSend: {
    TOutboxDrainResult totals;
    run([&totals](TLORKActions& a) {
      a.DrainOutbox();
      totals = a.OutboxTotals();
      return true;
    });
    const std::int64_t left = dm.Outbox()->Length();
    PrintLine(Format(SCtlOutboxSent, totals.Sent, totals.Refused, totals.Unknown, static_cast<int>(left)));
    ok = left == 0;
    break;
  }
  case TCtlCommand::SendMMS:
    ok = run([&](TLORKActions& a) {
      const bool sent = a.SendMMS(aArgs.Number, aArgs.EventBill, aArgs.BillKey, content);
      queued = a.Queued();
      return sent;
    });
    if (queued) PrintLine(Format(SCtlQueued, static_cast<int>(dm.Outbox()->Length())));
    break;
  case TCtlCommand::NickAdd: ok = run([&](TLORKActions& a) { return a.AddNick(aArgs.Number, aArgs.Nick); }); break;
  case TCtlCommand::NickDelete:
    ok = run([&](TLORKActions& a) { return a.DeleteNick(aArgs.Number, aArgs.Nick); });
    break;
  case TCtlCommand::NickModify:
    ok = run([&](TLORKActions& a) { return a.ModifyNick(aArgs.Number, aArgs.Nick, aArgs.NewNick); });
    break;
  case TCtlCommand::NickList: ok = run([&](TLORKActions& a) { return a.RetrieveNicks(aArgs.Number); }); break;
  case TCtlCommand::ScoreGet: ok = run([&](TLORKActions& a) { return a.GetScore(aArgs.Number, aArgs.Nick); }); break;
  case TCtlCommand::ScoreSet:
    ok = run([&](TLORKActions& a) { return a.SetScore(aArgs.Number, aArgs.Nick, aArgs.Score, aArgs.Absolute); });
    break;
  case TCtlCommand::Credit: ok = run([&](TLORKActions& a) { return a.Credit(aArgs.Number, aArgs.EventBill); }); break;
  case TCtlCommand::Listen: Listen(session, aSignalFd, aArgs.Seconds); break;
  default: break;
  }
  if (aArgs.Wait > 0 && session.Active()) Listen(session, aSignalFd, aArgs.Wait);

  try {
    run([](TLORKActions& a) {
      a.Disconnect();
      return true;
    });
  } catch (const std::exception&) {
    // the logout is optional; the session ends with the process
  }
  session.Stop();
  if (queued) return ExitQueued;
  return ok ? ExitOK : ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  SetProgramParams(argc, argv);

  TCtlArgs args;
  try {
    args = ParseCtlArgs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ECtlUsage& e) {
    PrintError(e.Message());
    std::fprintf(stderr, "\n%s", CtlUsage().c_str());
    return ExitUsage;
  }
  if (args.Command == TCtlCommand::Help) {
    std::fputs(CtlUsage().c_str(), stdout);
    return ExitOK;
  }
  if (args.Command == TCtlCommand::Version) {
    std::fputs(Format(SToolVersion, "lorkctl", LORK_VERSION).c_str(), stdout);
    return ExitOK;
  }

  int signalFd = -1;
  if (args.Command == TCtlCommand::Listen || args.Command == TCtlCommand::SendBulk || (args.Wait > 0 && !args.ViaClient)) {
    // Blocked before any thread exists, so that only the main thread takes them, through
    // the descriptor: the listening loop, and send-bulk between two messages.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
      PrintError(SysErrorMessage(errno));
      return ExitFailed;
    }
  }
  const int code = Run(args, signalFd);
  if (signalFd >= 0) close(signalFd);
  return code;
}
