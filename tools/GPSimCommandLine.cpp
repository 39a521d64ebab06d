#include "tools/GPSimCommandLine.h"

#include <climits>

#include "lork/LORKValues.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

long long Number(const std::string& aName, const std::string& aValue, long long aMin, long long aMax) {
  long long v = 0;
  if (!TryStrToInt(aValue, v) || v < aMin || v > aMax)
    throw EGPSimUsage(Format(SSimBadNumber, aName, aValue, aMin, aMax));
  return v;
}

TGPSimInbound Inbound(const std::string& aName, const std::string& aValue) {
  const size_t colon = aValue.find(':');
  if (colon == std::string::npos || colon == 0) throw EGPSimUsage(Format(SSimBadInbound, aName, aValue));
  return {aValue.substr(0, colon), aValue.substr(colon + 1)};
}

} // namespace

std::string GPSimUsage() { return SSimUsage; }

TGPSimArgs ParseGPSimArgs(const std::vector<std::string>& aArgs, const std::string& aPasswordDefault) {
  TGPSimArgs r;
  bool hasUser = false, hasPassword = false, hasCallback = false;
  for (size_t i = 0; i < aArgs.size(); ++i) {
    std::string name = aArgs[i];
    std::string value;
    bool hasValue = false;
    if (const size_t eq = name.find('='); name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto next = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= aArgs.size()) throw EGPSimUsage(Format(SSimMissingValue, name));
      return aArgs[++i];
    };
    auto flag = [&] {
      if (hasValue) throw EGPSimUsage(Format(SSimNoValue, name));
    };
    if (name == "--help" || name == "-h") {
      flag();
      r.Help = true;
    } else if (name == "--listen") {
      const std::string v = next();
      if (v.find(';') != std::string::npos || v.find(':') == std::string::npos ||
          !ParseAddress(v, r.Server.ListenHost, r.Server.ListenPort))
        throw EGPSimUsage(Format(SSimBadListen, v));
    } else if (name == "--path") {
      r.Server.Path = next();
      if (r.Server.Path.empty() || r.Server.Path[0] != '/') throw EGPSimUsage(Format(SSimBadPath, r.Server.Path));
    } else if (name == "--user") {
      r.Platform.User = next();
      hasUser = true;
    } else if (name == "--password") {
      r.Platform.Password = next();
      hasPassword = true;
    } else if (name == "--session-id") {
      r.Platform.SessionId = Number(name, next(), 1, LLONG_MAX / 2);
    } else if (name == "--callback") {
      const std::string v = next();
      if (!ParseCallbackURL(v, r.Server.CallbackHost, r.Server.CallbackPort, r.Server.CallbackPath))
        throw EGPSimUsage(Format(SSimBadCallback, v));
      hasCallback = true;
    } else if (name == "--echo") {
      flag();
      r.Platform.Echo = true;
    } else if (name == "--nak-every") {
      r.Platform.NakEvery = static_cast<int>(Number(name, next(), 1, INT_MAX));
    } else if (name == "--mo") {
      r.Platform.MO.push_back(Inbound(name, next()));
    } else if (name == "--mo-every") {
      r.Server.MOEvery = static_cast<int>(Number(name, next(), 1, INT_MAX));
    } else if (name == "--wap") {
      r.Platform.WAP.push_back(Inbound(name, next()));
    } else if (name == "--credit") {
      r.Platform.Credit = static_cast<int>(Number(name, next(), INT_MIN, INT_MAX));
    } else if (name == "--free") {
      r.Platform.FreeEvents = static_cast<int>(Number(name, next(), INT_MIN, INT_MAX));
    } else if (name == "--app-addr") {
      r.Platform.AppAddr = next();
    } else if (name == "--protocol-version") {
      r.Platform.Version = next();
    } else if (name == "--timeout") {
      r.Server.Timeout = static_cast<int>(Number(name, next(), 1, INT_MAX));
    } else {
      throw EGPSimUsage(Format(SSimUnknownOption, aArgs[i]));
    }
  }
  if (r.Help) return r;
  if (!hasPassword && !aPasswordDefault.empty()) {
    r.Platform.Password = aPasswordDefault;
    hasPassword = true;
  }
  if (!hasUser || r.Platform.User.empty()) throw EGPSimUsage(Format(SSimRequired, "--user"));
  if (!hasPassword || r.Platform.Password.empty()) throw EGPSimUsage(Format(SSimRequired, "--password"));
  if (!hasCallback) throw EGPSimUsage(Format(SSimRequired, "--callback"));
  return r;
}

} // namespace lork
