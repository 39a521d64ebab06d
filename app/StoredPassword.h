#pragma once
// The login password kept in the user's secret store instead of the settings file. The
// desktop program stores it through QtKeychain and lorkctl reads it through libsecret;
// both name the item the same way, so either finds what the other wrote.

#include <string>
#include <string_view>

namespace lork {

// The secret store's service name of every LORK login.
inline constexpr const char* SecretService = "lork";

// The item's key: the settings file's full path, ":" and the user name, so that two
// settings files (or two users of one platform) keep their own passwords. The key is UTF-8,
// which is all the store takes: the path and the user name each go in by SecretKeyName.
std::string SecretKey(const std::string& aIniFileName, const std::string& aUser);

// A name as the key holds it: valid UTF-8 as it stands; any other bytes (a name in an 8-bit
// code page) each as its Latin-1 character, in UTF-8. It is the text the settings dialog
// shows for such a name.
std::string SecretKeyName(std::string_view aBytes);

} // namespace lork
