#include "tools/GPSimCommandLine.h"

#include <climits>
#include <functional>
#include <utility>

#include "lork/LORKValues.h"
#include "tools/CliSupport.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

// "NUMBER:TEXT" of --mo and --wap.
bool SplitInbound(const std::string& aValue, TGPSimInbound& aInbound) {
  const size_t colon = aValue.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  aInbound = {aValue.substr(0, colon), aValue.substr(colon + 1)};
  return true;
}

// A check that also keeps what it has read: aRead returns false for a value it refuses.
CLI::Validator Reading(const char* aMessage, std::function<bool(const std::string&)> aRead) {
  return CLI::Validator(
      [aMessage, aRead](std::string& aValue) { return aRead(aValue) ? std::string() : Format(aMessage, aValue); }, "");
}

} // namespace

std::string GPSimUsage() { return SSimUsage; }

TGPSimArgs ParseGPSimArgs(const std::vector<std::string>& aArgs, const std::string& aPasswordDefault) {
  TGPSimArgs r;
  TGPSimOptions& p = r.Platform;
  TGPSimServerOptions& s = r.Server;
  CLI::App app("lork-gpsim");
  app.set_help_flag(); // our usage text; a plain flag, so that a wrong option is still told
  app.allow_extras();
  app.add_flag("-h,--help", r.Help);
  app.add_flag("--version", r.Version);
  app.add_option("--listen")->check(Reading(SSimBadListen, [&](const std::string& v) {
    return v.find(';') == std::string::npos && v.find(':') != std::string::npos &&
           ParseAddress(v, s.ListenHost, s.ListenPort);
  }));
  app.add_option("--path", s.Path)->check(Reading(SSimBadPath, [](const std::string& v) {
    return !v.empty() && v[0] == '/';
  }));
  CLI::Option* user = app.add_option("--user", p.User);
  CLI::Option* password = app.add_option("--password", p.Password);
  app.add_option("--session-id", p.SessionId)->transform(CliNumber(1, LLONG_MAX / 2));
  CLI::Option* callback = app.add_option("--callback")->check(Reading(SSimBadCallback, [&](const std::string& v) {
    return ParseCallbackURL(v, s.CallbackHost, s.CallbackPort, s.CallbackPath);
  }));
  app.add_flag("--echo", p.Echo);
  app.add_option("--nak-every", p.NakEvery)->transform(CliNumber(1, INT_MAX));
  // Repeatable, one message each: "[a,b]" is a text, not a list.
  for (const auto& option : {std::pair{"--mo", &p.MO}, std::pair{"--wap", &p.WAP}}) {
    auto* list = option.second;
    app.add_option(option.first)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->check(Reading(SSimBadInbound, [list](const std::string& v) {
          TGPSimInbound inbound;
          if (!SplitInbound(v, inbound)) return false;
          list->push_back(inbound);
          return true;
        }));
  }
  app.add_option("--mo-every", s.MOEvery)->transform(CliNumber(1, INT_MAX));
  app.add_option("--credit", p.Credit)->transform(CliNumber(INT_MIN, INT_MAX));
  app.add_option("--free", p.FreeEvents)->transform(CliNumber(INT_MIN, INT_MAX));
  app.add_option("--app-addr", p.AppAddr);
  app.add_option("--protocol-version", p.Version);
  app.add_option("--timeout", s.Timeout)->transform(CliNumber(1, INT_MAX));

  std::vector<std::string> args = CliPrepare<EGPSimUsage>(app, aArgs);
  // CLI11 checks the values after it has read every argument; an argument it does not
  // know is told first.
  std::string valueError;
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    valueError = e.what();
  }
  if (const auto left = app.remaining(); !left.empty()) throw EGPSimUsage(Format(SSimUnknownOption, left.front()));
  CliCheckRepeats<EGPSimUsage>(app);
  if (!valueError.empty()) throw EGPSimUsage(valueError);

  if (r.Help || r.Version) return r;
  // Checked here rather than by CLI11: --help needs none of them, and the password may come
  // from the environment.
  if (password->count() == 0) p.Password = aPasswordDefault;
  if (user->count() == 0 || p.User.empty()) throw EGPSimUsage(Format(SSimRequired, "--user"));
  if (p.Password.empty()) throw EGPSimUsage(Format(SSimRequired, "--password"));
  if (callback->count() == 0) throw EGPSimUsage(Format(SSimRequired, "--callback"));
  return r;
}

} // namespace lork
