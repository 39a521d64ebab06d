#pragma once
// The login password kept in the user's secret store instead of the settings file. The
// desktop program stores it through QtKeychain and lorkctl reads it through libsecret;
// both name the item the same way, so either finds what the other wrote.

#include <string>

namespace lork {

// The secret store's service name of every LORK login.
inline constexpr const char* SecretService = "lork";

// The item's key: the settings file's full path, ":" and the user name, so that two
// settings files (or two users of one platform) keep their own passwords.
std::string SecretKey(const std::string& aIniFileName, const std::string& aUser);

} // namespace lork
