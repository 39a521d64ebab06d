#pragma once
// lorkctl's reading of the user's secret store (the Secret Service on the session bus,
// through libsecret). The desktop program writes the login password with QtKeychain; this
// reads the same item by the attributes QtKeychain gives it, so both programs share it.

#include <string>

namespace lork {

// The secret stored for (aService, aKey); empty when there is none. When the store does
// not answer (no session bus, no secret service, a locked keyring that stays locked),
// the result is empty too and aError (when given) receives the store's message.
std::string LookupSecret(const std::string& aService, const std::string& aKey, std::string* aError = nullptr);

} // namespace lork
