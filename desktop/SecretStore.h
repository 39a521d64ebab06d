#pragma once
// The user's secret store, where the settings dialog keeps the login password instead of
// the settings file. The real store is the system's (QtKeychain: the Secret Service on
// the session bus); each call waits for the store's answer on the calling (GUI) thread.

#include <memory>
#include <string>

namespace lork {

class TSecretStore {
public:
  enum class TStatus {
    Ok,          // done; for a read, Value holds the secret
    NotFound,    // the store answered: no such item
    Unavailable, // no store answers (no secret service, access refused, ...): Error says why
  };
  struct TReply {
    TStatus Status = TStatus::Unavailable;
    std::string Value;
    std::string Error;
  };

  virtual ~TSecretStore() = default;
  virtual TReply Read(const std::string& aKey) = 0;
  virtual TReply Write(const std::string& aKey, const std::string& aValue) = 0;
  // Removing an item that does not exist is Ok.
  virtual TReply Remove(const std::string& aKey) = 0;
};

// The system's store through QtKeychain, under the service "lork" (never its insecure
// fallback: where no store answers, the caller decides).
class TKeychainStore : public TSecretStore {
public:
  TReply Read(const std::string& aKey) override;
  TReply Write(const std::string& aKey, const std::string& aValue) override;
  TReply Remove(const std::string& aKey) override;
};

// The store that the settings dialog and StoredPassword use: a TKeychainStore unless
// SetSecretStore replaced it (nullptr restores it; the caller keeps ownership).
TSecretStore& SecretStore();
void SetSecretStore(TSecretStore* aStore);

// The open step's lookup (TLORKDMCore::OnStoredPassword): the password stored for the
// user aUser of the settings file aIniFileName, empty when none or no store answers.
std::string StoredPassword(const std::string& aIniFileName, const std::string& aUser);

} // namespace lork
