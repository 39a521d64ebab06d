#include "automation/AutoObjects.h"

#include <algorithm>

#include "automation/LORKAuto.h"

namespace lork {

void TAutoObjects::SetDataModule(TLORKDMCore* aCore) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FCore = aCore;
    FCoreGone = aCore == nullptr;
  }
  FDataModuleCame.notify_all();
}

bool TAutoObjects::Add(TAutoLORK* aObject, std::chrono::milliseconds aWait) {
  std::unique_lock<std::mutex> lock(FLock);
  if (!FDataModuleCame.wait_for(lock, aWait, [this] { return FCore != nullptr || FCoreGone; })) return false;
  if (!FCore) return false;
  FItems.push_back(aObject);
  FCore->AddPendingConnect();
  return true;
}

bool TAutoObjects::Remove(TAutoLORK* aObject) {
  std::lock_guard<std::mutex> guard(FLock);
  const auto it = std::find(FItems.begin(), FItems.end(), aObject);
  if (it == FItems.end()) return false;
  FItems.erase(it);
  return FItems.empty();
}

int TAutoObjects::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FItems.size());
}

std::vector<std::string> TAutoObjects::Paths() const {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<std::string> r;
  for (const TAutoLORK* o : FItems) r.push_back(o->Path());
  return r;
}

bool TAutoObjects::ClientActive() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCore && FCore->ClientActive();
}

void TAutoObjects::NotifyAutoObjects() {
  std::lock_guard<std::mutex> guard(FLock);
  for (TAutoLORK* o : FItems) o->ConnectionChanged();
}

} // namespace lork
