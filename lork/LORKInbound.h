#pragma once
// The platform's inbound commands: one table of every command (with the "type" it needs)
// and its handler, which reads the message, reports the event and leaves the answer in
// the same message. Nothing of HTTP here but the connection the event names.
//
// Threads: the callback connection's; the table itself is constant.

#include <cstdint>
#include <string>

#include "lork/LORKXML.h"
#include "net/HTTPTypes.h"
#include "support/SysUtils.h"

namespace lork {

// What the handlers report, one call per event of the platform; AThread is the callback
// connection it came on. A call that raises fails the callback.
class TLORKInboundEvents {
public:
  virtual void DoReceive(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                         const std::string& aAppPhn, Byte aDCS, Byte aESM, bool aBinary, const std::string& aContent,
                         TDateTime aSCTS) = 0;
  virtual void DoReceiveWAP(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                            const std::string& aHttpHeader, const std::string& aContent,
                            std::string& aRespContentType, bool& aBinary, std::string& aRespContent) = 0;
  virtual void DoReceiveMMSXML(THTTPServerConnection* AThread, const std::string& aId, const std::string& aFrom,
                               const std::string& aTo, const std::string& aCC, const std::string& aBCC,
                               const std::string& aContent) = 0;
  virtual void DoError(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aType, int aErrCode) = 0;
  virtual void DoAccepted(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                          int aErrCode) = 0;
  virtual void DoReceipt(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                         TDateTime aSCTS, TDateTime aDelivered) = 0;
  virtual void DoReceiptMMS(THTTPServerConnection* AThread, const std::string& aId, const std::string& aPhn) = 0;

protected:
  ~TLORKInboundEvents() = default;
};

class TLORKInbound {
public:
  explicit TLORKInbound(TLORKInboundEvents& aEvents) : FEvents(aEvents) {}
  TLORKInbound(const TLORKInbound&) = delete;
  TLORKInbound& operator=(const TLORKInbound&) = delete;

  // Handles one inbound message and replaces it with the answer; raises ELORKError for a
  // command or type it does not know.
  void Dispatch(THTTPServerConnection* AThread, TLORKXML& aXML) const;

  // A date "yymmddhhnnss": the date and the time part each count only when valid; 0 when
  // empty.
  static TDateTime ParseDate(const std::string& aText);
  // The values of the elements aElement whose "type" is aKind, joined with ';' (empty
  // values skipped).
  static std::string JoinRecipients(const TLORKXML& aXML, const std::string& aElement, const std::string& aKind);

private:
  struct TInboundId {
    std::string Stored; // as received, written back unchanged where the answer echoes it
    std::string Text;
    std::int64_t Number;
  };
  using THandler = void (TLORKInbound::*)(THTTPServerConnection*, TLORKXML&, const TInboundId&) const;
  struct TInboundCommand {
    const char* Command;
    const char* Type; // none when empty
    THandler Handler;
  };
  static const TInboundCommand Commands[];

  void ReceiveSMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;
  void ReceiveWAP(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;
  void ReceiveMMSXML(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;
  void Error(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;
  void Accepted(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;
  void ReceiptSMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;
  void ReceiptMMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;
  void InquireLink(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const;

  TLORKInboundEvents& FEvents;
};

} // namespace lork
