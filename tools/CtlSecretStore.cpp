#include "tools/CtlSecretStore.h"

#include <libsecret/secret.h>

#include <cstring>

namespace lork {

namespace {

// QtKeychain's schema: "user" holds the key, "server" the service, "type" tells a text
// secret ("plaintext") from binary data kept as base64.
const SecretSchema* KeychainSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "org.qt.keychain";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// One lookup of an item of the given type; false with aError set when the store failed.
bool Lookup(const std::string& aService, const std::string& aKey, const char* aType, std::string& aSecret,
            bool& aFound, std::string* aError) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(KeychainSchema(), nullptr, &error, "user", aKey.c_str(), "server",
                                              aService.c_str(), "type", aType, nullptr);
  if (error) {
    if (aError) *aError = error->message;
    g_error_free(error);
    return false;
  }
  aFound = secret != nullptr;
  if (secret) {
    aSecret = secret;
    secret_password_free(secret);
  }
  return true;
}

} // namespace

std::string LookupSecret(const std::string& aService, const std::string& aKey, std::string* aError) {
  std::string secret;
  bool found = false;
  if (!Lookup(aService, aKey, "plaintext", secret, found, aError)) return std::string();
  if (found) return secret;
  if (!Lookup(aService, aKey, "base64", secret, found, aError) || !found) return std::string();
  gsize length = 0;
  guchar* data = g_base64_decode(secret.c_str(), &length);
  std::string decoded(reinterpret_cast<const char*>(data), length);
  std::memset(secret.data(), 0, secret.size());
  g_free(data);
  return decoded;
}

} // namespace lork
