#pragma once
// The data module's list of automation objects (AutoObjects) and the link from the objects
// to the client core. The objects are created, called and destroyed on the bus thread; the
// data module notifies them and serves their pending connects on the GUI thread; this
// class's lock keeps the two apart. Owned by the automation server, whose objects it lists;
// the data module links its core in when it is created and unlinks it before it goes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/LORKDMCore.h"

namespace lork {

class TAutoLORK;

// How an object ends, which decides what becomes of its connect if the tick has not
// served it yet.
enum class TAutoEnd {
  // Its creator released it: the connect goes with it.
  Released,
  // Its creator left the bus (a one-shot caller such as gdbus, or a crash): the connect is
  // still served, but one at most stands for all objects that ended so.
  CreatorLeft,
  // The server stops.
  Shutdown,
};

class TAutoObjects {
public:
  // How long a creation waits for the data module before it is refused: well below the
  // 25 s a D-Bus caller waits for its answer by default, far above the moments between
  // the bus name being taken and the data module coming up at start-up.
  static constexpr std::chrono::milliseconds DataModuleWait{10000};

  TAutoObjects() = default;
  TAutoObjects(const TAutoObjects&) = delete;
  TAutoObjects& operator=(const TAutoObjects&) = delete;

  // The data module's core once it exists; nullptr when it goes (creations are refused
  // from then on, and one that waits is woken at once). The objects hear of each open and
  // close through the core's events.
  void SetDataModule(TLORKDMCore* aCore);
  ~TAutoObjects() { SetDataModule(nullptr); }
  // Hears each SetDataModule, before the objects do (the server's messaging follows it).
  std::function<void(TLORKDMCore*)> OnDataModule;

  // A new object adds itself and makes one pending connect. Waits for the data module up
  // to aWait; false when it did not come (or is gone), and nothing was added.
  bool Add(TAutoLORK* aObject, std::chrono::milliseconds aWait = DataModuleWait);
  // Takes the object out of the list, and its pending connect as aHow says; true when the
  // list was not empty and is now. Removing an object that is not listed does nothing and
  // returns false.
  bool Remove(TAutoLORK* aObject, TAutoEnd aHow = TAutoEnd::Released);

  int Count() const;
  // The objects' paths on the bus, in list order.
  std::vector<std::string> Paths() const;

  // The client's Active at the moment of the call; false without a data module.
  bool ClientActive() const;

  // After each open and close of the client (on the thread that opened or closed it):
  // ConnectionChanged of every object, in list order. The objects have nothing to tell
  // their clients, but the notification is part of the automation object's contract.
  void NotifyAutoObjects();

private:
  mutable std::mutex FLock;
  std::condition_variable FDataModuleCame;
  TLORKDMCore* FCore = nullptr;
  TSessionEventHub::TToken FEventsToken = 0; // only the data module's thread changes it
  bool FCoreGone = false;
  struct TItem {
    TAutoLORK* Object;
    std::uint64_t Connect; // its ticket in the data module's pending connects
  };
  std::vector<TItem> FItems;
  std::uint64_t FLeftConnect = 0; // the connect kept for objects whose creators left
};

} // namespace lork
