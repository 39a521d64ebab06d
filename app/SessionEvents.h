#pragma once
// What happens in a session, as values: one struct per event the platform delivers and per
// change of the session, and the registry that hands them to every observer. The protocol
// client's events (OnReceive, OnAccepted, ...) are bound to the registry in one place
// (BindClientEvents); the event-log lines, the window, the automation objects and any later
// observer register once and see the same stream.
//
// Threads: an event is delivered on the thread that produced it (the session's worker for
// opens, closes and commands; the callback server's thread for the platform's callbacks),
// synchronously and to the observers in the order they subscribed. Deliveries never overlap:
// observers see the events of both threads one after the other, in the order they happened.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/Journal.h"
#include "support/SysUtils.h"

namespace lork {

class TLORKClient;

// --- the platform's events (the callback server's thread) ----------------------------------
struct TEvReceived {        // "receive": an SMS from a subscriber
  std::int64_t Id = 0;
  std::string Phn, AppPhn;
  Byte DCS = 0, ESM = 0;
  bool Binary = false;
  std::string Content;
  TDateTime SCTS = 0;
};
struct TEvReceivedWAP {     // a WAP request; the core answers it
  std::int64_t Id = 0;
  std::string Phn, HttpHeader, Content;
};
struct TEvReceivedMMS {     // an MMS from a subscriber
  std::string Id, From, To, CC, BCC, Content;
};
struct TEvAccepted {        // the platform took an SMS of ours (or refused it: ErrCode)
  std::int64_t Id = 0;
  std::string Phn;
  int ErrCode = 0;
};
struct TEvReceipt {         // delivery report of an SMS
  std::int64_t Id = 0;
  std::string Phn;
  TDateTime SCTS = 0, Delivered = 0;
};
struct TEvSMSError {        // error notice about a message of ours
  std::int64_t Id = 0;
  std::string Type;
  int ErrCode = 0;
};
struct TEvReceiptMMS {      // delivery report of an MMS
  std::string Id, Phn;
};
struct TEvPeerRefused {     // a callback connection refused for its address
  std::string PeerHost;
};
struct TEvWarning {         // a setting weakens the session's safety (during the open)
  std::string Text;
};

// --- the session's changes (the session's thread) ----------------------------------------------
struct TEvConnecting {      // the open step has read the settings
  std::string Host;
};
struct TEvConnected {       // the open succeeded
  std::string Version;      // "VERSION" the login wrote, empty when none
  TDateTime At = 0;
};
struct TEvDisconnected {};
struct TEvReconnectScheduled { // a lost link could not be rebuilt: a retry is wanted
  int Seconds = 0;
};
struct TEvBusy {};          // a request of the operator or a program began
struct TEvIdle {};          // ... and ended
struct TEvLogFailure {      // a log line or trace text could not be written (any thread)
  std::string Message;
};
struct TEvLoggedIn {        // a login (the open's or a re-login) gave the session this id
  std::string Session;
};
struct TEvJournalFailure {  // the message journal could not be opened or written (any thread)
  std::string Message;
};
struct TEvOutboxChanged {   // a message was queued or the outbox sent some (the session's thread)
  std::int64_t Length = 0;  // messages waiting
};
struct TEvBatchProgress {   // a batch of a bulk send moved on (the session's thread): after it was
  std::int64_t Batch = 0;   // queued, paused, resumed or cancelled, and as its messages go out
  TJournalBatchCounts Counts; // (at most about ten a second, and always its last)
  double Rate = 0;          // the outbox's messages per second
};

struct TEvMessageState {   // the journal committed a state of one of its messages (the writing thread)
  TJournalNote Note;        // its journal id, state, and for a new inbound message what came
};

using TSessionEvent =
    std::variant<TEvReceived, TEvReceivedWAP, TEvReceivedMMS, TEvAccepted, TEvReceipt, TEvSMSError, TEvReceiptMMS,
                 TEvPeerRefused, TEvWarning, TEvConnecting, TEvConnected, TEvDisconnected, TEvReconnectScheduled,
                 TEvBusy, TEvIdle, TEvLogFailure, TEvLoggedIn, TEvJournalFailure, TEvOutboxChanged,
                 TEvMessageState, TEvBatchProgress>;

class TSessionEventHub {
public:
  using TObserver = std::function<void(const TSessionEvent&)>;
  using TToken = std::uint64_t;

  TSessionEventHub() = default;
  TSessionEventHub(const TSessionEventHub&) = delete;
  TSessionEventHub& operator=(const TSessionEventHub&) = delete;

  // Adds an observer after those already there; the token takes it out again.
  TToken Subscribe(TObserver aObserver);
  // Takes the observer out. A delivery in progress on another thread ends first, so that the
  // observer may be destroyed as soon as this returns; called from within a delivery, the
  // observer misses only the events that follow.
  void Unsubscribe(TToken aToken);
  // Hands the event to every observer, on this thread, before it returns. An observer's
  // exception is dropped: the producer (a callback being answered) must not fail for it.
  void Publish(const TSessionEvent& aEvent);

private:
  struct TEntry {
    TToken Token;
    std::shared_ptr<TObserver> Observer;
  };
  // Held for a whole delivery: deliveries of two threads do not overlap, and Unsubscribe
  // waits for the one in progress. Recursive, as an observer may publish or unsubscribe.
  std::recursive_mutex FDeliveryLock;
  std::vector<TEntry> FEntries;
  TToken FNextToken = 1;
};

// The WAP request's answer: content type, binary flag and content, as the client sends them.
using TWAPAnswer = std::function<void(const TEvReceivedWAP& aEvent, std::string& aRespContentType, bool& aBinary,
                                      std::string& aRespContent)>;

// The one binding of the client's events to the hub: each On... publishes its struct; a WAP
// request is published, then answered by aAnswer.
void BindClientEvents(TLORKClient& aClient, TSessionEventHub& aHub, TWAPAnswer aAnswer);
void UnbindClientEvents(TLORKClient& aClient);

} // namespace lork
