/*
 * Links the automation objects to the data module's core. SetDataModule swaps the core and its
 * event subscription, and Add waits on FDataModuleCame until a core comes or is marked gone.
 * Remove settles what happens to the object's pending connect, and NotifyAutoObjects passes the
 * core's connect and disconnect events to the listed objects. FLock guards the core pointer, the
 * list and the kept connect.
 */
#include "automation/AutoObjects.h"

#include <algorithm>

#include "automation/LORKAuto.h"

namespace lork {

void TAutoObjects::SetDataModule(TLORKDMCore* aCore) {
  // Called before the core changes here, so the listener moves to the new core ahead of the
  // objects.
  if (OnDataModule) OnDataModule(aCore);
  TLORKDMCore* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLock);
    old = FCore;
    FCore = aCore;
    // Only nullptr marks the core as gone, so a waiting Add wakes and fails at once; a new core
    // clears the mark.
    FCoreGone = aCore == nullptr;
  }
  FDataModuleCame.notify_all();
  // Outside the lock: a delivery in progress takes it (NotifyAutoObjects), and unsubscribing
  // waits for that delivery.
  if (old && FEventsToken != 0) old->Events().Unsubscribe(FEventsToken);
  FEventsToken = 0;
  if (aCore)
    FEventsToken = aCore->Events().Subscribe([this](const TSessionEvent& aEvent) {
      // Other session events are not passed on to the objects.
      if (std::holds_alternative<TEvConnected>(aEvent) || std::holds_alternative<TEvDisconnected>(aEvent))
        NotifyAutoObjects();
    });
}

bool TAutoObjects::Add(TAutoLORK* aObject, std::chrono::milliseconds aWait) {
  std::unique_lock<std::mutex> lock(FLock);
  // False when aWait ran out with neither a core nor the mark; a core that is gone gives false on
  // the next line.
  if (!FDataModuleCame.wait_for(lock, aWait, [this] { return FCore != nullptr || FCoreGone; })) return false;
  if (!FCore) return false;
  FItems.push_back({aObject, FCore->AddPendingConnect()});
  return true;
}

bool TAutoObjects::Remove(TAutoLORK* aObject, TAutoEnd aHow) {
  std::lock_guard<std::mutex> guard(FLock);
  const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const TItem& i) { return i.Object == aObject; });
  if (it == FItems.end()) return false;
  const std::uint64_t connect = it->Connect;
  FItems.erase(it);
  if (FCore) {
    // Released and Shutdown cancel the connect. For CreatorLeft, a kept connect that is still
    // pending stands for this one, so this one is cancelled; otherwise this one, if still pending,
    // becomes the kept one. E.g. the creators of A and then B leave with both connects pending:
    // A's connect is kept and B's is cancelled.
    if (aHow != TAutoEnd::CreatorLeft)
      FCore->CancelPendingConnect(connect);
    else if (FLeftConnect != 0 && FCore->ConnectPending(FLeftConnect))
      FCore->CancelPendingConnect(connect);
    else if (FCore->ConnectPending(connect))
      FLeftConnect = connect;
  }
  return FItems.empty();
}

int TAutoObjects::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FItems.size());
}

std::vector<std::string> TAutoObjects::Paths() const {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<std::string> r;
  for (const TItem& i : FItems) r.push_back(i.Object->Path());
  return r;
}

bool TAutoObjects::ClientActive() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCore && FCore->ClientActive();
}

void TAutoObjects::NotifyAutoObjects() {
  std::lock_guard<std::mutex> guard(FLock);
  for (const TItem& i : FItems) i.Object->ConnectionChanged();
}

} // namespace lork
