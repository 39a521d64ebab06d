#include "tools/CtlCommandLine.h"

#include "support/AuxProj.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <utility>

#include "app/JournalConsts.h"
#include "app/JournalStates.h"
#include "app/JournalTime.h"
#include "tools/CliSupport.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

using C = TCtlCommand;

bool IsIniSwitch(const std::string& aArg) {
  return aArg.size() >= 3 && (aArg[0] == '-' || aArg[0] == '/') && (aArg[1] == 'I' || aArg[1] == 'i') &&
         aArg[2] == ':';
}

bool IsHexDigits(const std::string& aText) {
  return std::all_of(aText.begin(), aText.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// One runnable command: the subcommand that reads its operands and the name messages give it.
struct TCommand {
  TCtlCommand Command;
  std::string Name;
  CLI::App* App;
  CLI::Option* Extra = nullptr; // the first operand too many
};

// lorkctl's command line as CLI11 reads it. Every option is the main program's, so that it may
// stand before or after the command; the commands it applies to are checked after parsing.
class TCtlParser {
public:
  explicit TCtlParser(TCtlArgs& aResult) : FArgs(aResult) {
    FApp.set_help_flag(); // our usage text, answered before CLI11 reads anything
    // Inherited by every command: the main program's options reach them, and one command
    // (one sub-command of nick and score) is taken.
    FApp.fallthrough();
    FApp.require_subcommand(0, 1);

    const std::vector<C> messages = {C::SendSMS, C::SendMMS, C::SendBulk};
    const std::vector<C> texts = {C::SendSMS, C::SendBulk};
    const std::vector<C> waiting = {C::Inquire,    C::SendSMS,  C::SendMMS,  C::NickAdd,  C::NickDelete, C::NickModify,
                                    C::NickList,   C::ScoreGet, C::ScoreSet, C::Credit};
    CLI::Option* hex = Scoped(FApp.add_flag("--hex", FArgs.Hex), {C::SendSMS});
    Scoped(FApp.add_flag("--report", FArgs.Report), texts);
    Scoped(FApp.add_option("--vp", FArgs.VPHours)->transform(CliNumber(0, 255)), texts);
    Scoped(FApp.add_option("--class", FArgs.MessageClass)->transform(CliNumber(0, 3)), texts);
    Scoped(FApp.add_option("--bill-key", FArgs.BillKey), messages);
    Scoped(FApp.add_option("--event-bill", FArgs.EventBill), messages);
    CLI::Option* absolute = Scoped(FApp.add_flag("--absolute", FArgs.Absolute), {C::ScoreSet});
    Scoped(FApp.add_option("--seconds", FArgs.Seconds)->transform(CliNumber(1, INT_MAX)), {C::Listen});
    Scoped(FApp.add_option("--wait", FArgs.Wait)->transform(CliNumber(1, INT_MAX)), waiting);
    Scoped(FApp.add_option("--state", FArgs.State)->check(CLI::Validator(
               [](std::string& aName) {
                 return JournalStateOf(aName) ? std::string() : Format(SJournalBadState, aName, JournalStateList());
               },
               "STATE")),
           {C::History});
    Scoped(FApp.add_option("--since", FSinceText)->check(CLI::Validator(
               [this](std::string& aDate) {
                 return ParseIsoDateTime(aDate, FArgs.Since) ? std::string() : Format(SJournalBadDate, aDate);
               },
               "DATE")),
           {C::History});
    Scoped(FApp.add_flag("--csv", FArgs.Csv), {C::History});
    Scoped(FApp.add_flag("--yes", FArgs.Yes), {C::SendBulk});
    Scoped(FApp.add_option("--name", FArgs.Name), {C::SendBulk});
    // Taken by every command, so that the others can say why they do not go through the client.
    FApp.add_flag("--via-client", FArgs.ViaClient);

    Command(&FApp, "inquire", C::Inquire);
    CLI::App* sms = Command(&FApp, "send-sms", C::SendSMS);
    Operand(sms, "NUMBER", FArgs.Number);
    Operand(sms, "TEXT", FArgs.Text)->check(CLI::Validator(
        [hex](std::string& aText) -> std::string {
          if (hex->count() == 0) return aText.size() > MaxTextSMS ? Format(SCtlTextTooLong, MaxTextSMS) : "";
          if (aText.size() % 2 != 0 || !IsHexDigits(aText)) return SCtlBadHex;
          return aText.size() > 2 * MaxBinarySMS ? Format(SCtlBinaryTooLong, MaxBinarySMS) : "";
        },
        "TEXT"));
    CLI::App* mms = Command(&FApp, "send-mms", C::SendMMS);
    Operand(mms, "NUMBER", FArgs.Number);
    Operand(mms, "CONTENT-FILE", FArgs.ContentFile);

    auto numberAndNick = [this](CLI::App* aCommand) {
      Operand(aCommand, "NUMBER", FArgs.Number);
      Operand(aCommand, "NICK", FArgs.Nick);
      return aCommand;
    };
    CLI::App* nick = Group("nick");
    numberAndNick(Command(nick, "add", C::NickAdd));
    numberAndNick(Command(nick, "delete", C::NickDelete));
    Operand(numberAndNick(Command(nick, "modify", C::NickModify)), "NEW", FArgs.NewNick);
    Operand(Command(nick, "list", C::NickList), "NUMBER", FArgs.Number);

    CLI::App* score = Group("score");
    numberAndNick(Command(score, "get", C::ScoreGet));
    CLI::App* set = numberAndNick(Command(score, "set", C::ScoreSet));
    // --absolute is read before the operands are checked, wherever it stands.
    Operand(set, "VALUE", FArgs.Score)->transform(CLI::Validator(
        [absolute](std::string& aValue) {
          return CliNumber(absolute->count() > 0 ? 0 : MinScore, MaxScore)(aValue);
        },
        "VALUE"));

    CLI::App* credit = Command(&FApp, "credit", C::Credit);
    Operand(credit, "NUMBER", FArgs.Number);
    Operand(credit, "EVENT-BILL", FArgs.EventBill, false);
    Command(&FApp, "listen", C::Listen);
    Operand(Command(&FApp, "history", C::History), "NUMBER", FArgs.Number, false);
    // The template's length is checked per recipient, once its placeholders are filled in.
    CLI::App* bulk = Command(&FApp, "send-bulk", C::SendBulk);
    Operand(bulk, "RECIPIENTS-FILE", FArgs.ContentFile);
    Operand(bulk, "TEXT", FArgs.Text, false);

    CLI::App* outbox = Group("outbox");
    Command(outbox, "send", C::OutboxSend);
    Command(outbox, "list", C::OutboxList);
    for (const auto& [word, command] : {std::pair{"pause", C::OutboxPause}, std::pair{"resume", C::OutboxResume},
                                        std::pair{"cancel", C::OutboxCancel}})
      Operand(Command(outbox, word, command), "BATCH", FArgs.Batch)->transform(CliNumber(1, INT64_MAX));

    // Declared last, after the operands, so that it takes what follows them; with it
    // "--" ends the options inside a command that has all its operands too.
    for (TCommand& c : FCommands) c.Extra = c.App->add_option("EXTRA");
    // Not inherited: what no command takes stays with the main program, and after a word
    // that is no command nothing more is read, as in "nick rename 601 --wait 2".
    FApp.allow_extras();
    FApp.prefix_command();
  }

  void Parse(const std::vector<std::string>& aArgs) {
    bool help = false;
    bool version = false;
    std::vector<std::string> args = CliPrepare<ECtlUsage>(FApp, aArgs, [&](const std::string& aArg) {
      if (IsIniSwitch(aArg)) {
        if (aArg.size() == 3) throw ECtlUsage(SCtlIniEmpty);
        if (!FArgs.HasIniFile) { // the first one counts
          FArgs.HasIniFile = true;
          FArgs.IniFile = aArg.substr(3);
        }
        return true;
      }
      if (aArg == "--version") {
        version = true;
        return true;
      }
      if (aArg != "--help" && aArg != "-h") return false;
      help = true;
      return true;
    });
    if (help || version) {
      FArgs.Command = help ? C::Help : C::Version;
      return;
    }
    // CLI11 checks the values after it has read every argument; what is wrong with the
    // command line as a whole is told first.
    std::string valueError;
    try {
      FApp.parse(args);
    } catch (const CLI::ParseError& e) {
      valueError = e.what();
    }
    const TCommand& command = CheckStructure();
    CliCheckRepeats<ECtlUsage>(FApp);
    for (const auto& [option, commands] : FScoped) {
      if (option->count() > 0 && std::find(commands.begin(), commands.end(), command.Command) == commands.end())
        throw ECtlUsage(Format(SCtlOptionNotFor, option->get_name(), command.Name));
    }
    if (!valueError.empty()) throw ECtlUsage(valueError);
    if (FArgs.ViaClient && command.Command != C::SendSMS && command.Command != C::SendMMS)
      throw ECtlUsage(Format(SCtlNotViaClient, command.Name));
    FArgs.Command = command.Command;
  }

private:
  TCtlArgs& FArgs;
  std::string FSinceText; // read into FArgs.Since
  CLI::App FApp{"lorkctl"};
  std::vector<TCommand> FCommands;
  std::vector<CLI::App*> FGroups;
  std::vector<std::pair<CLI::Option*, std::vector<C>>> FScoped;

  CLI::Option* Scoped(CLI::Option* aOption, std::vector<C> aCommands) {
    FScoped.emplace_back(aOption, std::move(aCommands));
    return aOption;
  }

  CLI::App* Group(const char* aWord) {
    FGroups.push_back(FApp.add_subcommand(aWord));
    return FGroups.back();
  }

  CLI::App* Command(CLI::App* aParent, const char* aWord, C aCommand) {
    const std::string name = aParent == &FApp ? aWord : aParent->get_name() + " " + aWord;
    FCommands.push_back({aCommand, name, aParent->add_subcommand(aWord)});
    return FCommands.back().App;
  }

  template <class T>
  static CLI::Option* Operand(CLI::App* aCommand, const char* aName, T& aTarget, bool aRequired = true) {
    return aCommand->add_option(aName, aTarget)->required(aRequired);
  }

  // The words CLI11 took as commands, and what it left over, against lorkctl's rules.
  const TCommand& CheckStructure() const {
    const std::vector<std::string> left = FApp.remaining();
    const std::string first = left.empty() ? std::string() : left.front();
    // "--" before any command word: what follows it cannot be read as it stands.
    if (first == "--") throw ECtlUsage(SCtlCommandAfterEnd);
    if (CliLooksLikeOption(first)) throw ECtlUsage(Format(SCtlUnknownOption, first));

    const auto parsed =
        std::find_if(FCommands.begin(), FCommands.end(), [](const TCommand& c) { return c.App->parsed(); });
    if (parsed == FCommands.end()) {
      const auto group = std::find_if(FGroups.begin(), FGroups.end(), [](const CLI::App* g) { return g->parsed(); });
      if (group == FGroups.end()) {
        if (left.empty()) throw ECtlUsage(SCtlNoCommand);
        throw ECtlUsage(Format(SCtlUnknownCommand, first));
      }
      const CLI::App* g = *group;
      if (left.empty()) throw ECtlUsage(Format(SCtlMissingSub, g->get_name()));
      // A sub-command's own word left over came after "--" ("nick -- add").
      if (!g->get_subcommands([&](const CLI::App* aSub) { return aSub->get_name() == first; }).empty())
        throw ECtlUsage(SCtlCommandAfterEnd);
      throw ECtlUsage(Format(SCtlUnknownSub, g->get_name(), first));
    }
    const TCommand& c = *parsed;
    for (const CLI::Option* operand : c.App->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
      if (operand->get_required() && operand->count() == 0) throw ECtlUsage(Format(SCtlTooFewOperands, c.Name));
    }
    const std::string extra = c.Extra->count() > 0 ? c.Extra->results().front() : first;
    if (c.Extra->count() > 0 || !left.empty()) throw ECtlUsage(Format(SCtlTooManyOperands, c.Name, extra));
    return c;
  }
};

} // namespace

std::string CtlUsage() { return SCtlUsage; }

TCtlArgs ParseCtlArgs(const std::vector<std::string>& aArgs) {
  TCtlArgs result;
  TCtlParser(result).Parse(aArgs);
  return result;
}

std::string CtlDefaultIniFile(const std::string& aProgramPath) {
  const std::size_t slash = aProgramPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : aProgramPath.substr(0, slash + 1);
  return DefaultIniFileName(dir + DesktopProgramName);
}
} // namespace lork
