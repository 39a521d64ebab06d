#pragma once
// What the client's tests reach beyond its public face: the id counters, the busy count
// and the check of a callback's peer.

#include <cstdint>
#include <string>

#include "lork/LORKClient.h"

namespace lork {

class TLORKClientProbe {
public:
  static std::int64_t NextId(TLORKClient& aClient, Byte aCounter) { return aClient.NextId(aCounter); }
  static std::int64_t GetId(const TLORKClient& aClient, Byte aCounter) { return aClient.GetId(aCounter); }
  static void SetId(TLORKClient& aClient, Byte aCounter, std::int64_t aValue) { aClient.SetId(aCounter, aValue); }
  static void BeginBusy(TLORKClient& aClient) { aClient.BeginBusy(); }
  static void EndBusy(TLORKClient& aClient) { aClient.EndBusy(); }
  static int BusyCount(const TLORKClient& aClient) { return aClient.BusyCount(); }
  static bool CallbackPeerAllowed(const TLORKClient& aClient, const std::string& aPeer) {
    return aClient.CallbackPeerAllowed(aPeer);
  }
};

} // namespace lork
