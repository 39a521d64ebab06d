#pragma once
// lorkctl's command line: one command with its operands and options, checked before
// anything is opened, so that a mistake costs no session.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/SysUtils.h"

namespace lork {

// A command line lorkctl cannot run; the message says what is wrong.
// Limits of the main window's fields, which the command line keeps too.
inline constexpr std::size_t MaxTextSMS = 160;   // characters of a text message
inline constexpr std::size_t MaxBinarySMS = 140; // bytes of a binary message (--hex)
inline constexpr int MinScore = -32768;          // a relative score change
inline constexpr int MaxScore = 32767;

// lorkctl's exit status (the usage text tells them).
inline constexpr int CtlExitOK = 0;
inline constexpr int CtlExitFailed = 1;
inline constexpr int CtlExitUsage = 2;
inline constexpr int CtlExitNoSession = 3;
inline constexpr int CtlExitQueued = 4; // the message, or the rest of a batch, waits in the outbox
// A stop signal ended send-bulk: 128 and the signal's number, as a shell reports it.
inline constexpr int CtlExitSignalBase = 128;

class ECtlUsage : public Exception {
public:
  using Exception::Exception;
};

enum class TCtlCommand {
  Help,
  Version,
  Inquire,
  SendSMS,
  SendMMS,
  NickAdd,
  NickDelete,
  NickModify,
  NickList,
  ScoreGet,
  ScoreSet,
  Credit,
  Listen,
  History,
  OutboxSend,
  OutboxList,
  OutboxPause,
  OutboxResume,
  OutboxCancel,
  SendBulk,
};

struct TCtlArgs {
  TCtlCommand Command = TCtlCommand::Help;
  std::string IniFile;     // the "-I:" value; empty when none was given
  bool HasIniFile = false;

  std::string Number;
  // send-sms: the text as typed; with --hex its hexadecimal digits
  std::string Text;
  bool Hex = false;
  bool Report = false;
  int VPHours = 0;
  int MessageClass = 0;
  std::string BillKey;
  std::string EventBill;
  // send-mms: the MMS description; send-bulk: the recipients file
  std::string ContentFile;
  // send-bulk (Text: the message template, empty for each row's own text)
  bool Yes = false;  // no question before the batch is queued
  std::string Name;  // the batch's name; empty: the file's base name
  // outbox pause, resume and cancel
  std::int64_t Batch = 0;
  // nick and score
  std::string Nick;
  std::string NewNick;
  int Score = 0;
  bool Absolute = false;
  // listen: 0 runs until a signal
  int Seconds = 0;
  // other commands: seconds to stay connected afterwards for the platform's callbacks
  int Wait = 0;
  // send-sms, send-mms: through the running lork-client's messaging interface
  bool ViaClient = false;
  // history (Number: part of the number; empty for all)
  std::string State;         // a state's name, as typed
  std::int64_t Since = 0;    // milliseconds since 1970; 0 for no bound
  bool Csv = false;
};

// Parses the parameters after the program name. ECtlUsage on anything it cannot run.
TCtlArgs ParseCtlArgs(const std::vector<std::string>& aArgs);

// The usage text printed by --help and after a bad command line.
std::string CtlUsage();

// The desktop program's executable name: lorkctl reads that program's settings file.
inline constexpr const char* DesktopProgramName = "lork-client";
// The settings file lorkctl reads without "-I:": the desktop program's, found by the same
// rule, as lork-client beside lorkctl (both install to one folder).
std::string CtlDefaultIniFile(const std::string& aProgramPath);
} // namespace lork
