#include "desktop/SecretStore.h"

#include <QEventLoop>
#include <QString>

#include <qt6keychain/keychain.h>

#include "app/StoredPassword.h"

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
    reply.Error = aJob.errorString().toStdString();
    break;
  }
  return reply;
}

TSecretStore* Replacement = nullptr;

} // namespace

TSecretStore::TReply TKeychainStore::Read(const std::string& aKey) {
  QKeychain::ReadPasswordJob job(QString::fromUtf8(SecretService));
  job.setKey(QString::fromLocal8Bit(aKey));
  TReply reply = Run(job);
  if (reply.Status == TStatus::Ok) reply.Value = job.textData().toLocal8Bit().toStdString();
  return reply;
}

TSecretStore::TReply TKeychainStore::Write(const std::string& aKey, const std::string& aValue) {
  QKeychain::WritePasswordJob job(QString::fromUtf8(SecretService));
  job.setKey(QString::fromLocal8Bit(aKey));
  job.setTextData(QString::fromLocal8Bit(aValue));
  return Run(job);
}

TSecretStore::TReply TKeychainStore::Remove(const std::string& aKey) {
  QKeychain::DeletePasswordJob job(QString::fromUtf8(SecretService));
  job.setKey(QString::fromLocal8Bit(aKey));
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
