#pragma once
// The session-bus name of a running lork-client, shared by its automation server (which
// takes the name) and lorkctl (which finds the client by it).

#include <string>

namespace lork {

// The bus name of the client started without "I:".
inline constexpr const char* ClientDefaultBusName = "org.lork.Client";

// "org.lork.Client" for the default INI file, and for an INI file named with "I:"
// "org.lork.Client.I" followed by 16 hexadecimal digits made from the file's absolute path,
// so that instances with different settings do not compete for one name. aIniSwitch: the
// value of the "I:" switch, empty when it was not given.
std::string ClientBusName(const std::string& aIniSwitch);

} // namespace lork
