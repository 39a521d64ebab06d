#include "desktop/SecretStore.h"

#include <QEventLoop>
#include <QString>

#include <cstddef>

#include <qt6keychain/keychain.h>

#include "app/StoredPassword.h"
#include "desktop/QtText.h"

namespace lork {

namespace {

// Runs a job to its end. User input is held back meanwhile, so that no command of the
// window can start in the middle of the open step or the dialog's OK.
TSecretStore::TReply Run(QKeychain::Job& aJob) {
  aJob.setAutoDelete(false);
  aJob.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&aJob, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  aJob.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  TSecretStore::TReply reply;
  switch (aJob.error()) {
  case QKeychain::NoError: reply.Status = TSecretStore::TStatus::Ok; break;
  case QKeychain::EntryNotFound: reply.Status = TSecretStore::TStatus::NotFound; break;
  default:
    reply.Status = TSecretStore::TStatus::Unavailable;
    reply.Error = MessageBytes(aJob.errorString());
    break;
  }
  return reply;
}

TSecretStore* Replacement = nullptr;

} // namespace

TSecretStore::TReply TKeychainStore::Read(const std::string& aKey) {
  QKeychain::ReadPasswordJob job(ProtocolText(SecretService));
  job.setKey(SecretKeyText(aKey));
  TReply reply = Run(job);
  // The bytes as written, whether they went in as text or as bytes.
  if (reply.Status == TStatus::Ok) {
    const QByteArray value = job.binaryData();
    reply.Value.assign(value.constData(), static_cast<std::size_t>(value.size()));
  }
  return reply;
}

TSecretStore::TReply TKeychainStore::Write(const std::string& aKey, const std::string& aValue) {
  // A secret kept as text and one kept as bytes are two items to the store: the old one
  // goes first, or a reader could still find it.
  TReply removed = Remove(aKey);
  if (removed.Status != TStatus::Ok) return removed;
  QKeychain::WritePasswordJob job(ProtocolText(SecretService));
  job.setKey(SecretKeyText(aKey));
  // A secret is text when its text gives back its bytes (UTF-8, what the dialog writes);
  // any other (an 8-bit password from an older file) is kept as the bytes themselves, which
  // lorkctl reads as well.
  const QString text = SecretText(aValue);
  if (SecretBytes(text) == aValue)
    job.setTextData(text);
  else
    job.setBinaryData(QByteArray(aValue.data(), static_cast<qsizetype>(aValue.size())));
  return Run(job);
}

TSecretStore::TReply TKeychainStore::Remove(const std::string& aKey) {
  QKeychain::DeletePasswordJob job(ProtocolText(SecretService));
  job.setKey(SecretKeyText(aKey));
  TReply reply = Run(job);
  if (reply.Status == TStatus::NotFound) reply.Status = TStatus::Ok;
  return reply;
}

TSecretStore& SecretStore() {
  static TKeychainStore keychain;
  return Replacement ? *Replacement : keychain;
}

void SetSecretStore(TSecretStore* aStore) { Replacement = aStore; }

std::string StoredPassword(const std::string& aIniFileName, const std::string& aUser) {
  TSecretStore::TReply reply = SecretStore().Read(SecretKey(aIniFileName, aUser));
  return reply.Status == TSecretStore::TStatus::Ok ? reply.Value : std::string();
}

} // namespace lork
