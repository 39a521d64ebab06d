#include "tools/CtlCommandLine.h"

#include "support/AuxProj.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <optional>

#include "tools/ToolsConsts.h"

namespace lork {

namespace {

struct TOptionDef {
  const char* Name;
  bool TakesValue;
  std::vector<TCtlCommand> Commands;
};

const std::vector<TOptionDef>& OptionDefs() {
  using C = TCtlCommand;
  static const std::vector<TOptionDef> defs = {
      {"hex", false, {C::SendSMS}},
      {"report", false, {C::SendSMS}},
      {"vp", true, {C::SendSMS}},
      {"class", true, {C::SendSMS}},
      {"bill-key", true, {C::SendSMS, C::SendMMS}},
      {"event-bill", true, {C::SendSMS, C::SendMMS}},
      {"absolute", false, {C::ScoreSet}},
      {"seconds", true, {C::Listen}},
      {"wait", true, {C::Inquire, C::SendSMS, C::SendMMS, C::NickAdd, C::NickDelete, C::NickModify, C::NickList,
                      C::ScoreGet, C::ScoreSet, C::Credit}},
  };
  return defs;
}

struct TOption {
  const TOptionDef* Def;
  std::string Value;
};

bool IsIniSwitch(const std::string& aArg) {
  return aArg.size() >= 3 && (aArg[0] == '-' || aArg[0] == '/') && (aArg[1] == 'I' || aArg[1] == 'i') &&
         aArg[2] == ':';
}

// "-5" is a value (a score change), not an option.
bool LooksNumeric(const std::string& aArg) {
  return aArg.size() > 1 && aArg[0] == '-' &&
         std::all_of(aArg.begin() + 1, aArg.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

int IntOption(const std::string& aName, const std::string& aValue, int aMin, int aMax) {
  long long v = 0;
  if (!TryStrToInt(aValue, v) || v < aMin || v > aMax)
    throw ECtlUsage(Format(SCtlBadNumber, aName, aValue, aMin, aMax));
  return static_cast<int>(v);
}

bool IsHexDigits(const std::string& aText) {
  return std::all_of(aText.begin(), aText.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string CommandName(TCtlCommand aCommand) {
  switch (aCommand) {
  case TCtlCommand::Help: return "--help";
  case TCtlCommand::Inquire: return "inquire";
  case TCtlCommand::SendSMS: return "send-sms";
  case TCtlCommand::SendMMS: return "send-mms";
  case TCtlCommand::NickAdd: return "nick add";
  case TCtlCommand::NickDelete: return "nick delete";
  case TCtlCommand::NickModify: return "nick modify";
  case TCtlCommand::NickList: return "nick list";
  case TCtlCommand::ScoreGet: return "score get";
  case TCtlCommand::ScoreSet: return "score set";
  case TCtlCommand::Credit: return "credit";
  case TCtlCommand::Listen: return "listen";
  }
  return std::string();
}

} // namespace

std::string CtlUsage() { return SCtlUsage; }

TCtlArgs ParseCtlArgs(const std::vector<std::string>& aArgs) {
  TCtlArgs result;
  std::vector<std::string> operands;
  std::vector<TOption> options;
  bool help = false;
  bool endOfOptions = false;

  for (size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& arg = aArgs[i];
    if (endOfOptions) {
      operands.push_back(arg);
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (IsIniSwitch(arg)) {
      if (arg.size() == 3) throw ECtlUsage(SCtlIniEmpty);
      if (!result.HasIniFile) { // the first one counts
        result.HasIniFile = true;
        result.IniFile = arg.substr(3);
      }
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      if (const size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      auto def = std::find_if(OptionDefs().begin(), OptionDefs().end(),
                              [&](const TOptionDef& d) { return name == d.Name; });
      if (def == OptionDefs().end()) throw ECtlUsage(Format(SCtlUnknownOption, arg));
      if (def->TakesValue && !value) {
        if (i + 1 >= aArgs.size()) throw ECtlUsage(Format(SCtlMissingValue, "--" + name));
        value = aArgs[++i];
      }
      if (!def->TakesValue && value) throw ECtlUsage(Format(SCtlNoValue, "--" + name));
      options.push_back({&*def, value.value_or(std::string())});
    } else if (arg.size() > 1 && arg[0] == '-' && !LooksNumeric(arg)) {
      throw ECtlUsage(Format(SCtlUnknownOption, arg));
    } else {
      operands.push_back(arg);
    }
  }
  if (help) {
    result.Command = TCtlCommand::Help;
    return result;
  }
  if (operands.empty()) throw ECtlUsage(SCtlNoCommand);

  // The command, then its operands.
  const std::string verb = operands.front();
  operands.erase(operands.begin());
  auto sub = [&](const char* aVerb) -> std::string {
    if (operands.empty()) throw ECtlUsage(Format(SCtlMissingSub, aVerb));
    std::string s = operands.front();
    operands.erase(operands.begin());
    return s;
  };
  size_t minOperands = 0;
  size_t maxOperands = 0;
  if (verb == "inquire") {
    result.Command = TCtlCommand::Inquire;
  } else if (verb == "send-sms") {
    result.Command = TCtlCommand::SendSMS;
    minOperands = maxOperands = 2;
  } else if (verb == "send-mms") {
    result.Command = TCtlCommand::SendMMS;
    minOperands = maxOperands = 2;
  } else if (verb == "nick") {
    const std::string s = sub("nick");
    if (s == "add") result.Command = TCtlCommand::NickAdd, minOperands = maxOperands = 2;
    else if (s == "delete") result.Command = TCtlCommand::NickDelete, minOperands = maxOperands = 2;
    else if (s == "modify") result.Command = TCtlCommand::NickModify, minOperands = maxOperands = 3;
    else if (s == "list") result.Command = TCtlCommand::NickList, minOperands = maxOperands = 1;
    else throw ECtlUsage(Format(SCtlUnknownSub, "nick", s));
  } else if (verb == "score") {
    const std::string s = sub("score");
    if (s == "get") result.Command = TCtlCommand::ScoreGet, minOperands = maxOperands = 2;
    else if (s == "set") result.Command = TCtlCommand::ScoreSet, minOperands = maxOperands = 3;
    else throw ECtlUsage(Format(SCtlUnknownSub, "score", s));
  } else if (verb == "credit") {
    result.Command = TCtlCommand::Credit;
    minOperands = 1;
    maxOperands = 2;
  } else if (verb == "listen") {
    result.Command = TCtlCommand::Listen;
  } else {
    throw ECtlUsage(Format(SCtlUnknownCommand, verb));
  }
  const std::string name = CommandName(result.Command);
  if (operands.size() < minOperands) throw ECtlUsage(Format(SCtlTooFewOperands, name));
  if (operands.size() > maxOperands) throw ECtlUsage(Format(SCtlTooManyOperands, name, operands[maxOperands]));

  for (const TOption& o : options) {
    const auto& allowed = o.Def->Commands;
    if (std::find(allowed.begin(), allowed.end(), result.Command) == allowed.end())
      throw ECtlUsage(Format(SCtlOptionNotFor, std::string("--") + o.Def->Name, name));
    const std::string opt = o.Def->Name;
    if (opt == "hex") result.Hex = true;
    else if (opt == "report") result.Report = true;
    else if (opt == "vp") result.VPHours = IntOption("--vp", o.Value, 0, 255);
    else if (opt == "class") result.MessageClass = IntOption("--class", o.Value, 0, 3);
    else if (opt == "bill-key") result.BillKey = o.Value;
    else if (opt == "event-bill") result.EventBill = o.Value;
    else if (opt == "absolute") result.Absolute = true;
    else if (opt == "seconds") result.Seconds = IntOption("--seconds", o.Value, 1, INT_MAX);
    else if (opt == "wait") result.Wait = IntOption("--wait", o.Value, 1, INT_MAX);
  }

  auto operand = [&](size_t i) { return i < operands.size() ? operands[i] : std::string(); };
  switch (result.Command) {
  case TCtlCommand::SendSMS:
    result.Number = operand(0);
    result.Text = operand(1);
    if (result.Hex) {
      if (result.Text.size() % 2 != 0 || !IsHexDigits(result.Text)) throw ECtlUsage(SCtlBadHex);
      if (result.Text.size() > 2 * MaxBinarySMS) throw ECtlUsage(Format(SCtlBinaryTooLong, MaxBinarySMS));
    } else if (result.Text.size() > MaxTextSMS) {
      throw ECtlUsage(Format(SCtlTextTooLong, MaxTextSMS));
    }
    break;
  case TCtlCommand::SendMMS:
    result.Number = operand(0);
    result.ContentFile = operand(1);
    break;
  case TCtlCommand::NickAdd:
  case TCtlCommand::NickDelete:
  case TCtlCommand::ScoreGet:
    result.Number = operand(0);
    result.Nick = operand(1);
    break;
  case TCtlCommand::NickModify:
    result.Number = operand(0);
    result.Nick = operand(1);
    result.NewNick = operand(2);
    break;
  case TCtlCommand::NickList:
    result.Number = operand(0);
    break;
  case TCtlCommand::ScoreSet:
    result.Number = operand(0);
    result.Nick = operand(1);
    result.Score = result.Absolute ? IntOption("VALUE", operand(2), 0, MaxScore)
                                   : IntOption("VALUE", operand(2), MinScore, MaxScore);
    break;
  case TCtlCommand::Credit:
    result.Number = operand(0);
    result.EventBill = operand(1);
    break;
  case TCtlCommand::Help:
  case TCtlCommand::Inquire:
  case TCtlCommand::Listen:
    break;
  }
  return result;
}

std::string CtlDefaultIniFile(const std::string& aProgramPath) {
  const std::size_t slash = aProgramPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : aProgramPath.substr(0, slash + 1);
  return DefaultIniFileName(dir + DesktopProgramName);
}
} // namespace lork
