/*
 * Keeps observers as token-and-handler entries in the order they subscribed. Publish holds one
 * recursive lock for a whole delivery and walks a copy of that list, skipping any entry taken out
 * along the way. BindClientEvents puts a lambda on each of the client's On... handlers; each
 * lambda packs the callback's arguments into the matching event struct and publishes it. The
 * lambdas keep a raw pointer to the hub, so the hub must outlive the client's handlers unless
 * UnbindClientEvents clears them first.
 */
#include "app/SessionEvents.h"

#include <algorithm>

#include "lork/LORKClient.h"

namespace lork {

// Tokens start at 1 and only count upward, so a token is never given out twice. Each observer sits
// behind a shared_ptr, so Publish's copy of the list shares the function objects rather than
// copying them.
TSessionEventHub::TToken TSessionEventHub::Subscribe(TObserver aObserver) {
  std::lock_guard<std::recursive_mutex> g(FDeliveryLock);
  FEntries.push_back({FNextToken, std::make_shared<TObserver>(std::move(aObserver))});
  return FNextToken++;
}

// Waiting on the same lock as Publish lets a delivery on another thread finish before the entry
// goes. On the delivering thread the recursive lock lets it through at once.
void TSessionEventHub::Unsubscribe(TToken aToken) {
  std::lock_guard<std::recursive_mutex> g(FDeliveryLock);
  std::erase_if(FEntries, [aToken](const TEntry& e) { return e.Token == aToken; });
}

void TSessionEventHub::Publish(const TSessionEvent& aEvent) {
  std::lock_guard<std::recursive_mutex> g(FDeliveryLock);
  // A copy: an observer may unsubscribe (itself or another) during the delivery.
  std::vector<TEntry> entries = FEntries;
  for (const TEntry& e : entries) {
    // An entry missing from the live list was unsubscribed during this delivery and is not called.
    // An observer subscribed during the delivery is not in the copy, so the next event is the
    // first it sees.
    if (std::none_of(FEntries.begin(), FEntries.end(), [&](const TEntry& x) { return x.Token == e.Token; }))
      continue;
    try {
      (*e.Observer)(aEvent);
    } catch (...) {
    }
  }
}

void BindClientEvents(TLORKClient& aClient, TSessionEventHub& aHub, TWAPAnswer aAnswer) {
  // Only the hub's address is captured; the lambdas hold no copy of it.
  TSessionEventHub* hub = &aHub;
  aClient.OnReceive = [hub](TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                            const std::string& aAppPhn, Byte aDCS, Byte aESM, bool aBinary,
                            const std::string& aContent, TDateTime aSCTS) {
    hub->Publish(TEvReceived{aId, aPhn, aAppPhn, aDCS, aESM, aBinary, aContent, aSCTS});
  };
  aClient.OnReceiveWAP = [hub, aAnswer = std::move(aAnswer)](
                             TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                             const std::string& aHttpHeader, const std::string& aContent,
                             std::string& aRespContentType, bool& aBinary, std::string& aRespContent) {
    // Built once, so observers and the answer see the same value. Observers run first; the answer
    // is made after every observer has returned.
    const TEvReceivedWAP event{aId, aPhn, aHttpHeader, aContent};
    hub->Publish(event);
    // With no answer function, the reply fields stay as the client passed them in.
    if (aAnswer) aAnswer(event, aRespContentType, aBinary, aRespContent);
  };
  aClient.OnReceiveMMSXML = [hub](TComponent*, THTTPServerConnection*, const std::string& aId,
                                  const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                                  const std::string& aBCC, const std::string& aContent) {
    hub->Publish(TEvReceivedMMS{aId, aFrom, aTo, aCC, aBCC, aContent});
  };
  aClient.OnAccepted = [hub](TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                             int aErrCode) { hub->Publish(TEvAccepted{aId, aPhn, aErrCode}); };
  aClient.OnReceipt = [hub](TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                            TDateTime aSCTS, TDateTime aDelivered) {
    hub->Publish(TEvReceipt{aId, aPhn, aSCTS, aDelivered});
  };
  aClient.OnError = [hub](TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aType,
                          int aErrCode) { hub->Publish(TEvSMSError{aId, aType, aErrCode}); };
  aClient.OnReceiptMMS = [hub](TComponent*, THTTPServerConnection*, const std::string& aId,
                               const std::string& aPhn) { hub->Publish(TEvReceiptMMS{aId, aPhn}); };
  aClient.OnPeerRefused = [hub](TComponent*, const std::string& aPeerHost) {
    hub->Publish(TEvPeerRefused{aPeerHost});
  };
  aClient.OnWarning = [hub](TComponent*, const std::string& aText) { hub->Publish(TEvWarning{aText}); };
  aClient.OnLogin = [hub](TComponent*, const std::string& aSession) { hub->Publish(TEvLoggedIn{aSession}); };
}

// Clearing each handler also destroys the lambdas along with the answer function they hold.
void UnbindClientEvents(TLORKClient& aClient) {
  aClient.OnReceive = nullptr;
  aClient.OnReceiveWAP = nullptr;
  aClient.OnReceiveMMSXML = nullptr;
  aClient.OnAccepted = nullptr;
  aClient.OnReceipt = nullptr;
  aClient.OnError = nullptr;
  aClient.OnReceiptMMS = nullptr;
  aClient.OnPeerRefused = nullptr;
  aClient.OnWarning = nullptr;
  aClient.OnLogin = nullptr;
}

} // namespace lork
