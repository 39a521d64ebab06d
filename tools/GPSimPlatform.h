#pragma once
// The Game platform's side of the LORK protocol as lork-gpsim plays it: one request
// document in, its answer out, and the callbacks that the platform then owes the client.
// No sockets here: lork-gpsim's server feeds it, and the tests drive it directly.
//
// Outcome of an accepted "send" of type "sms", by the last digit of the recipient:
//   0-4  delivered: "accepted" with code 0; with flags 2 a "receipt" with both dates
//   5    not delivered: "accepted" with code 0; with flags 2 a "receipt" without done_date
//   6    refused: "snd_rsp" err_code 53 (no credit), no callbacks
//   7    "accepted" with code 1 (the message centre refused it), no receipt
//   8    accepted by the platform, then silence
//   9    "accepted" with code 0, then an "error" notice of type "sms" with code 1
// A recipient that does not end in a digit behaves like 0. An MMS to a number ending in 6
// is refused like an SMS; any other gets a "receipt" of type "mms" carrying its message id,
// except 8 and 9 (silence).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lork/LORKXML.h"

namespace lork {

// A mobile-originated message to deliver: the subscriber and the text.
struct TGPSimInbound {
  std::string Number;
  std::string Text;
};

struct TGPSimOptions {
  std::string User;
  std::string Password;
  std::int64_t SessionId = 1000; // the first session's id; each further login adds 1000
  std::string Version = "1.0";
  std::string AppAddr = "1234";  // where inbound messages are addressed
  bool Echo = false;             // answer every SMS with a "receive" of the same text
  int NakEvery = 0;              // every Nth request (logins and logouts not counted) gets "nak"
                                 // code 2 and ends the session; 0 never
  int Credit = 100;              // "display" answer
  int FreeEvents = 5;
  int MaxNicks = 3;              // per number
  std::vector<TGPSimInbound> MO;  // inbound SMS, sent once the first session is up
  std::vector<TGPSimInbound> WAP; // inbound WAP requests, likewise
};

class TGPSimPlatform {
public:
  explicit TGPSimPlatform(TGPSimOptions aOptions);

  // Handles one request: aXML holds it and is rewritten into the answer. Safe from several
  // threads: one lock serialises the platform's state.
  void Handle(TLORKXML& aXML);

  // The callbacks owed to the client, oldest first; taking them empties the queue.
  std::vector<TLORKXML> TakeCallbacks();
  bool HasCallbacks() const;
  // Queues the MO messages once more (with new ids) when a session is open.
  void RepeatInbound();

  bool SessionOpen() const;
  std::int64_t SessionId() const;

  // Called inside a valid "hello", before the answer is made: opens the callback
  // connection. False (or an exception) answers err_code 5 and opens no session.
  std::function<bool()> OnConnectCallback;

  // Login check in constant time, so that the answer's timing tells nothing of the password.
  static bool SameSecret(const std::string& a, const std::string& b);

private:
  void DoHello(TLORKXML& aXML);
  void DoBy(TLORKXML& aXML);
  void DoSend(TLORKXML& aXML);
  void DoNick(TLORKXML& aXML);
  void DoScore(TLORKXML& aXML);
  void DoDisplay(TLORKXML& aXML);
  void Nak(TLORKXML& aXML, int aCode, const std::string& aDesc);
  void QueueInbound(const TGPSimInbound& aMessage, bool aWAP);
  void QueueReceive(const std::string& aFrom, const std::string& aContent, const std::string& aCoding, int aDCS);
  std::string NextMOId();

  struct TNick {
    std::string Nick;
    int Score = 0;
  };

  TGPSimOptions FOptions;
  mutable std::recursive_mutex FLock;
  bool FSessionOpen = false;
  bool FInboundSent = false;
  std::int64_t FSessionId = 0;
  int FLogins = 0;
  int FRequests = 0;                       // requests other than logins and logouts, for NakEvery
  std::set<std::string> FUsedIds;          // ids of "send" requests in the current session
  std::map<std::string, std::vector<TNick>> FNicks; // number -> its nicks
  std::uint64_t FMOCounter = 900000000; // ids of inbound messages, apart from sessions'
  std::vector<TLORKXML> FCallbacks;
};

} // namespace lork
