#pragma once
// The requests this client sends to the platform: SMS and MMS, nicks, scores, credits.
// Each takes its id from the session, builds one message, has the session exchange it and
// reads the answer. The message lives only for the call, whatever way the call ends.
//
// Threads: the caller's, one request at a time, as the session's exchange requires.

#include <cstdint>
#include <string>

#include "lork/LORKXML.h"
#include "support/StringList.h"
#include "support/SysUtils.h"

namespace lork {

// The session's id counters: each request takes the next id of its own.
inline constexpr Byte idcScore = 0;
inline constexpr Byte idcNick = 1;
inline constexpr Byte idcDisplay = 2;
inline constexpr Byte idcSMS = 3;
inline constexpr Byte idcMMS = 4;
inline constexpr std::int64_t MMSIdBase = 4294967296LL; // 2^32

// What a request needs of the session: an id from one of its counters, the one exchange
// (which checks the session is open when asked), and a setting.
class TLORKRequestChannel {
public:
  virtual std::int64_t NextId(Byte aCounter) = 0;
  virtual void Exchange(TLORKXML& aXML, bool aCheckActive) = 0;
  virtual std::string ParamValue(const std::string& aName) const = 0;

protected:
  ~TLORKRequestChannel() = default;
};

class TLORKRequests {
public:
  explicit TLORKRequests(TLORKRequestChannel& aChannel) : FChannel(aChannel) {}
  TLORKRequests(const TLORKRequests&) = delete;
  TLORKRequests& operator=(const TLORKRequests&) = delete;

  // aId: an id taken with NextId beforehand, so that the caller could record it before the
  // request leaves; 0 takes the next one.
  std::int64_t SendSMS(const std::string& aMsisdn, const std::string& aAppAddr, bool aMMS, int aFlags,
                       TDateTime aDelivery, TDateTime aExpiration, Byte aESM, Byte aDCS,
                       const std::string& aBillMsisdn, const std::string& aEvBillId, const std::string& aBillKey,
                       bool aBinary, const std::string& aText, std::int64_t aId = 0);
  std::int64_t SendMMS(const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                       const std::string& aBCC, const std::string& aBillKey, const std::string& aEvBillId,
                       const std::string& aBillMsisdn, const std::string& aContent, std::string& aMessageId);
  std::int64_t AddNick(const std::string& aMsisdn, const std::string& aNick);
  std::int64_t DeleteNick(const std::string& aMsisdn, const std::string& aNick);
  std::int64_t RetrieveNicks(const std::string& aMsisdn, TStringList* aNicks);
  std::int64_t ModifyNick(const std::string& aMsisdn, const std::string& aOldNick, const std::string& aNewNick);
  std::int64_t ChangeScore(const std::string& aMsisdn, const std::string& aNick, int& aTotal, int& aGame,
                           int& aNickScore, int aScore, bool aRelative, const std::string& aType);
  std::int64_t DisplayCredits(const std::string& aMsisdn, const std::string& aEvBillId, int& aFree, int& aCredit);

  // One element aElement per entry of the ';'-separated aList (blanks trimmed, empty
  // entries skipped), typed aKind, its domain "smtp" for an e-mail address, else "plmn".
  static void AddRecipients(TLORKXML& aXML, const std::string& aElement, const std::string& aKind,
                            const std::string& aList);
  // A recipient written as an alias rather than a number.
  static bool IsAlias(const std::string& aAddress);

private:
  std::int64_t NickRequest(TLORKXML& aXML);

  TLORKRequestChannel& FChannel;
};

} // namespace lork
