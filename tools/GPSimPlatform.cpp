/*
 * Simulates the platform side of the protocol. Handle takes a parsed request and writes the answer
 * into the same TLORKXML object; messages the platform would push later are queued as callbacks,
 * which TakeCallbacks hands out in one batch. A successful "hello" opens a session; every other
 * command except "by" is refused while no session is open, and NakEvery drops the session on every
 * Nth counted request. The last digit of the recipient number decides how a send turns out, so
 * tests can provoke refusals, missing reports and errors. Nicks and scores live in FNicks, keyed
 * by number, and the recursive FLock guards all of this state at every entry point.
 */
#include "tools/GPSimPlatform.h"

#include <algorithm>
#include <cctype>

#include "lork/LORKValues.h"
#include "support/SysUtils.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

bool AllDigits(const std::string& aText) {
  return !aText.empty() &&
         std::all_of(aText.begin(), aText.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Reads the two decimal digits at aPos as a number, e.g. "01" gives 1; the caller must make sure
// both exist and are digits.
int Two(const std::string& aText, size_t aPos) { return (aText[aPos] - '0') * 10 + (aText[aPos + 1] - '0'); }

// "-" or "yymmddhhnnss" followed by one to three digits of milliseconds.
bool ValidProtocolDate(const std::string& aText) {
  if (aText == "-") return true;
  // 13 to 15 characters means twelve date digits plus one to three millisecond digits, which are
  // counted but not checked. The year is 2000 plus two digits, and the encoders reject impossible
  // fields, so "991301000000" fails on month 13.
  if (aText.size() < 13 || aText.size() > 15 || !AllDigits(aText)) return false;
  TDateTime d = 0;
  TDateTime t = 0;
  return TryEncodeDate(2000 + Two(aText, 0), Two(aText, 2), Two(aText, 4), d) &&
         TryEncodeTime(Two(aText, 6), Two(aText, 8), Two(aText, 10), 0, t);
}

// The platform's own date form, "yymmddhhnnss".
std::string PlatformDate(TDateTime aValue) { return FormatDateTimeStr("%y%m%d%H%M%S", aValue); }

// An empty number or a non-digit last character gives 0, which none of the digit rules in DoSend
// uses, so such numbers are handled normally.
int LastDigit(const std::string& aNumber) {
  if (aNumber.empty() || !std::isdigit(static_cast<unsigned char>(aNumber.back()))) return 0;
  return aNumber.back() - '0';
}

void Answer(TLORKXML& aXML, const std::string& aCommand) {
  aXML.Clear();
  aXML.SetCommand(aCommand);
}

} // namespace

TGPSimPlatform::TGPSimPlatform(TGPSimOptions aOptions) : FOptions(std::move(aOptions)) {}

// Does not stop at the first difference: each byte of a is XORed with b's byte at the same index,
// or with 0 past b's end, so the time depends only on a's length. Different lengths always fail
// because diff starts at 1.
bool TGPSimPlatform::SameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

void TGPSimPlatform::RepeatInbound() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Only MO messages are queued again, and only while a session is open; WAP messages are not
  // repeated.
  if (!FSessionOpen) return;
  for (const auto& m : FOptions.MO) QueueInbound(m, false);
}

bool TGPSimPlatform::SessionOpen() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FSessionOpen;
}

std::int64_t TGPSimPlatform::SessionId() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FSessionId;
}

std::vector<TLORKXML> TGPSimPlatform::TakeCallbacks() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  std::vector<TLORKXML> result;
  result.swap(FCallbacks);
  return result;
}

bool TGPSimPlatform::HasCallbacks() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return !FCallbacks.empty();
}

void TGPSimPlatform::Nak(TLORKXML& aXML, int aCode, const std::string& aDesc) {
  Answer(aXML, "nak");
  aXML.SetValues("err_code", IntToStr(aCode));
  aXML.SetValues("err_desc", TLORKXML::EscapeValue(aDesc));
}

void TGPSimPlatform::Handle(TLORKXML& aXML) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const std::string command = aXML.Command();
  if (command == "hello") return DoHello(aXML);
  if (command == "by") return DoBy(aXML);
  // hello and by are served without a session; everything else gets nak 2 until a login succeeds.
  if (!FSessionOpen) return Nak(aXML, 2, SSimNoSession);
  ++FRequests;
  // Every command that reaches this point counts, including inquire_link, and FRequests is never
  // reset, so the count runs across sessions. With NakEvery 3, the 3rd, 6th and 9th counted
  // requests are refused and close the session, so the client must log in again.
  if (FOptions.NakEvery > 0 && FRequests % FOptions.NakEvery == 0) {
    // The platform forgets the session, as after a restart of its own.
    FSessionOpen = false;
    return Nak(aXML, 2, SSimSessionLost);
  }
  if (command == "inquire_link") return Answer(aXML, "inq_rsp");
  if (command == "send") return DoSend(aXML);
  if (command == "nick") return DoNick(aXML);
  if (command == "score") return DoScore(aXML);
  if (command == "display") return DoDisplay(aXML);
  // Reached only with an open session, so an unknown command gets nak 9 naming it, not the
  // no-session answer.
  Nak(aXML, 9, Format(SSimUnknownCommand, command));
}

void TGPSimPlatform::DoHello(TLORKXML& aXML) {
  const std::string user = TLORKXML::UnescapeValue(aXML.Values("name"));
  const std::string password = TLORKXML::UnescapeValue(aXML.Values("password"));
  // both compared every time, so the answer's timing tells nothing about which was wrong
  const bool userKnown = SameSecret(user, FOptions.User);
  const bool passwordKnown = SameSecret(password, FOptions.Password);
  const bool known = userKnown && passwordKnown;
  Answer(aXML, "hello_rsp");
  if (!known) {
    aXML.SetValues("err_code", "1");
    return;
  }
  bool connected = false;
  try {
    // A missing hook counts as connected; a hook that returns false or throws refuses the login
    // with err_code 5.
    connected = !OnConnectCallback || OnConnectCallback();
  } catch (const std::exception&) {
    connected = false;
  }
  if (!connected) {
    aXML.SetValues("err_code", "5");
    return;
  }
  // Each login opens a new main session, replacing one that a vanished client left open.
  FSessionId = FOptions.SessionId + static_cast<std::int64_t>(FLogins) * 1000;
  ++FLogins;
  FSessionOpen = true;
  FUsedIds.clear();
  aXML.SetValues("id", IdToStr(FSessionId));
  aXML.SetValues("ver", FOptions.Version);
  aXML.SetValues("err_code", "0");
  // The configured MO and WAP messages are queued only at the first successful login of the run;
  // later logins get them only through RepeatInbound.
  if (!FInboundSent) {
    FInboundSent = true;
    for (const auto& m : FOptions.MO) QueueInbound(m, false);
    for (const auto& m : FOptions.WAP) QueueInbound(m, true);
  }
}

void TGPSimPlatform::DoBy(TLORKXML& aXML) {
  FSessionOpen = false;
  Answer(aXML, "by_rsp");
  aXML.SetValues("err_code", "0");
}

// MO ids count up from 1 across every inbound callback, SMS and WAP alike.
std::string TGPSimPlatform::NextMOId() { return IdToStr(static_cast<std::int64_t>(++FMOCounter)); }

void TGPSimPlatform::QueueReceive(const std::string& aFrom, const std::string& aContent, const std::string& aCoding,
                                  int aDCS) {
  TLORKXML cb;
  cb.SetCommand("receive");
  cb.SetTypeName("type");
  cb.SetTypeValue("sms");
  cb.SetValues("id", NextMOId());
  cb.SetValues("msisdn", aFrom);
  cb.SetValues("appaddr", FOptions.AppAddr);
  if (aDCS != 0) cb.SetValues("dcs", IntToStr(aDCS));
  cb.Add("content=" + TLORKXML::EscapeValue(aContent));
  // The coding attribute belongs to the content entry just added, which is the last item in the
  // list.
  cb.Attributes(cb.Count() - 1).SetValues("coding", aCoding);
  // The dcs value is added only when it is nonzero; a plain MO passes 0.
  cb.SetValues("receive_date", PlatformDate(Now()));
  FCallbacks.push_back(std::move(cb));
}

void TGPSimPlatform::QueueInbound(const TGPSimInbound& aMessage, bool aWAP) {
  if (!aWAP) return QueueReceive(aMessage.Number, aMessage.Text, "text", 0);
  TLORKXML cb;
  cb.SetCommand("receive");
  cb.SetTypeName("type");
  cb.SetTypeValue("wap");
  cb.SetValues("id", NextMOId());
  cb.SetValues("msisdn", aMessage.Number);
  cb.SetValues("http-header", TLORKXML::EscapeValue("User-Agent: lork-gpsim"));
  cb.SetValues("content", TLORKXML::EscapeValue(aMessage.Text));
  FCallbacks.push_back(std::move(cb));
}

void TGPSimPlatform::DoSend(TLORKXML& aXML) {
  // The type is read only when the request's type attribute is named "type"; otherwise it stays
  // empty and the request is refused with 1 at the end.
  const std::string type = aXML.TypeName() == "type" ? aXML.TypeValue() : std::string();
  const std::string idText = aXML.Values("id");
  const std::int64_t id = StrToId(idText);
  const std::string expiration = aXML.Values("expiration");
  const std::string delivery = aXML.Values("delivery");
  // Bit value 2 in flags asks for a delivery receipt for an SMS.
  const int flags = ReadErrorCode(aXML.Values("flags"));

  auto refuse = [&](int aCode) {
    Answer(aXML, "snd_rsp");
    aXML.SetValues("id", idText);
    aXML.SetValues("err_code", IntToStr(aCode));
  };

  if (type == "sms" || type == "mms") {
    const std::string msisdn = aXML.Values("msisdn");
    TStringList* contentAttrs = aXML.AttributesOf("content");
    const std::string coding = contentAttrs ? contentAttrs->Values("coding") : std::string();
    const std::string appaddr = aXML.Values("appaddr");
    // The checks run in a fixed order and the first failure picks the code: a number longer than
    // 15 characters and not marked alias gets 11. The used-id check comes after the date checks,
    // so a request refused earlier does not record its id and can be sent again with the same id.
    if (!AllDigits(idText) || msisdn.empty() || (coding != "text" && coding != "base64")) return refuse(1);
    if (appaddr.empty()) return refuse(2);
    TStringList* msisdnAttrs = aXML.AttributesOf("msisdn");
    if ((!msisdnAttrs || msisdnAttrs->Values("type") != "alias") && msisdn.size() > 15) return refuse(11);
    if (!ValidProtocolDate(expiration)) return refuse(13);
    if (!delivery.empty() && !ValidProtocolDate(delivery)) return refuse(14);
    if (!FUsedIds.insert(idText).second) return refuse(3);
    // Outcomes by last digit: 6 is refused with 53. For an SMS, 8 queues no callbacks, 7 queues an
    // accepted callback with err_code 1 and nothing more, 9 queues an accepted callback followed
    // by an error, and 5 gives a receipt without done_date. For an MMS, 8 and 9 queue no receipt.
    const int digit = LastDigit(msisdn);
    if (digit == 6) return refuse(53);

    // The content is read before Answer, because Answer clears the same object the request is in.
    const std::string stored = aXML.Values("content");
    const std::string content = TLORKXML::UnescapeValue(stored);
    const int dcs = ReadErrorCode(aXML.Values("dcs"));
    Answer(aXML, "snd_rsp");
    aXML.SetValues("id", idText);
    // The MMS message-id is "MMS" plus the request id, e.g. 42 gives "MMS42", and the later
    // receipt carries the same id.
    if (type == "mms") aXML.SetValues("message-id", "MMS" + idText);
    aXML.SetValues("err_code", "0");

    if (type == "mms") {
      if (digit == 8 || digit == 9) return;
      TLORKXML cb;
      cb.SetCommand("receipt");
      cb.SetTypeName("type");
      cb.SetTypeValue("mms");
      cb.SetValues("id", "MMS" + idText);
      cb.SetValues("msisdn", msisdn);
      FCallbacks.push_back(std::move(cb));
      return;
    }
    if (digit == 8) return;
    TLORKXML accepted;
    accepted.SetCommand("accepted");
    accepted.SetTypeName("type");
    accepted.SetTypeValue("sms");
    accepted.SetValues("id", IdToStr(id));
    accepted.SetValues("msisdn", msisdn);
    accepted.SetValues("err_code", digit == 7 ? "1" : "0");
    FCallbacks.push_back(std::move(accepted));
    if (digit == 9) {
      TLORKXML error;
      error.SetCommand("error");
      error.SetTypeName("type");
      error.SetTypeValue("sms");
      error.SetValues("id", IdToStr(id));
      error.SetValues("err_code", "1");
      FCallbacks.push_back(std::move(error));
    } else if (digit != 7 && (flags & 2) != 0) {
      TLORKXML receipt;
      receipt.SetCommand("receipt");
      receipt.SetTypeName("type");
      receipt.SetTypeValue("sms");
      receipt.SetValues("id", IdToStr(id));
      receipt.SetValues("msisdn", msisdn);
      const TDateTime now = Now();
      receipt.SetValues("submit_Date", PlatformDate(now));
      if (digit != 5) receipt.SetValues("done_date", PlatformDate(now));
      FCallbacks.push_back(std::move(receipt));
    }
    // With Echo, the sent text comes back as an MO from the recipient, keeping its coding and dcs;
    // digit 7 gets no echo, and digit 8 returned earlier.
    if (FOptions.Echo && digit != 7)
      QueueReceive(msisdn, content, coding, dcs);
    return;
  }

  if (type == "mms-xml") {
    std::vector<std::string> to;
    bool hasSource = false;
    // Every nonempty dst is a recipient, and any nonempty src counts as a source. The first
    // recipient's last digit decides the outcome, one receipt is queued per recipient, and
    // expiration is not checked for this type.
    for (int i = 0; i < aXML.Count(); ++i) {
      const std::string name = aXML.Names(i);
      if (name == "src") hasSource = !aXML.ValueFromIndex(i).empty() || hasSource;
      if (name == "dst" && !aXML.ValueFromIndex(i).empty()) to.push_back(aXML.ValueFromIndex(i));
    }
    if (!AllDigits(idText) || to.empty()) return refuse(1);
    if (!hasSource) return refuse(2);
    if (!delivery.empty() && !ValidProtocolDate(delivery)) return refuse(14);
    if (!FUsedIds.insert(idText).second) return refuse(3);
    const int digit = LastDigit(to.front());
    if (digit == 6) return refuse(53);
    Answer(aXML, "snd_rsp");
    aXML.SetValues("id", idText);
    aXML.SetValues("message-id", "MMS" + idText);
    aXML.SetValues("err_code", "0");
    if (digit == 8 || digit == 9) return;
    for (const auto& recipient : to) {
      TLORKXML cb;
      cb.SetCommand("receipt");
      cb.SetTypeName("type");
      cb.SetTypeValue("mms");
      cb.SetValues("id", "MMS" + idText);
      cb.SetValues("msisdn", recipient);
      FCallbacks.push_back(std::move(cb));
    }
    return;
  }
  // Any other type, including a missing type attribute, is refused with 1.
  refuse(1);
}

void TGPSimPlatform::DoNick(TLORKXML& aXML) {
  const std::string action = aXML.TypeName() == "action" ? aXML.TypeValue() : std::string();
  const std::string idText = aXML.Values("id");
  const std::string msisdn = aXML.Values("msisdn");
  const std::string nick = TLORKXML::UnescapeValue(aXML.Values("nick"));
  const std::string oldNick = TLORKXML::UnescapeValue(aXML.Values("old_nick"));
  const std::string newNick = TLORKXML::UnescapeValue(aXML.Values("new_nick"));

  auto findOwner = [&](const std::string& aNick) -> std::string {
    for (const auto& [number, nicks] : FNicks)
      for (const auto& n : nicks)
        if (n.Nick == aNick) return number;
    return std::string();
  };
  // operator[] creates an empty list for a new number; the erase below removes it again if it is
  // still empty after the action.
  auto& mine = FNicks[msisdn];
  auto findMine = [&](const std::string& aNick) {
    return std::find_if(mine.begin(), mine.end(), [&](const TNick& n) { return n.Nick == aNick; });
  };

  int code = 0;
  std::vector<std::string> list;
  if (msisdn.empty()) {
    code = 1;
  } else if (action == "add") {
    // A nick may belong to only one number in the whole game (otherwise 2), and a number may hold
    // at most MaxNicks nicks (otherwise 3).
    if (nick.empty()) code = 1;
    else if (!findOwner(nick).empty()) code = 2;
    else if (static_cast<int>(mine.size()) >= FOptions.MaxNicks) code = 3;
    else mine.push_back({nick, 0});
  } else if (action == "delete") {
    auto it = findMine(nick);
    if (it == mine.end()) code = 1;
    else mine.erase(it);
  } else if (action == "retrieve") {
    // A number without nicks gets 1 and no list.
    if (mine.empty()) code = 1;
    for (const auto& n : mine) list.push_back(n.Nick);
  } else if (action == "modify") {
    auto it = findMine(oldNick);
    // Renaming a nick to itself is allowed; a new name already held by any nick, including another
    // one of the same number, gives 2.
    if (it == mine.end() || newNick.empty()) code = 1;
    else if (newNick != oldNick && !findOwner(newNick).empty()) code = 2;
    else it->Nick = newNick;
  } else {
    code = 1;
  }
  if (mine.empty()) FNicks.erase(msisdn);

  Answer(aXML, "nick_rsp");
  aXML.SetValues("id", idText);
  if (action == "retrieve" && code == 0) {
    // An empty "nick_list#" header entry comes first, then one escaped entry per nick.
    aXML.Add("nick_list#=");
    for (const auto& n : list) aXML.Add("nick_list#nick=" + TLORKXML::EscapeValue(n));
  }
  aXML.SetValues("err_code", IntToStr(code));
}

void TGPSimPlatform::DoScore(TLORKXML& aXML) {
  const std::string idText = aXML.Values("id");
  const std::string msisdn = aXML.Values("msisdn");
  const std::string nick = TLORKXML::UnescapeValue(aXML.Values("nick"));
  const std::string balance = aXML.Values("score_balance");
  Answer(aXML, "sco_rsp");
  aXML.SetValues("id", idText);

  auto player = FNicks.find(msisdn);
  TNick* entry = nullptr;
  if (player != FNicks.end())
    for (auto& n : player->second)
      if (n.Nick == nick) entry = &n;
  long long change = 0;
  // An unknown nick for that number, or a balance that is not an integer, gives 1 without changing
  // any score.
  if (!entry || (!balance.empty() && !TryStrToInt(balance, change))) {
    aXML.SetValues("err_code", "1");
    return;
  }
  if (!balance.empty()) {
    // A leading sign makes the balance a change, otherwise it replaces the score: with score 10,
    // "+5" gives 15 and "5" gives 5. The result is clamped to ±2147483647.
    const bool relative = balance[0] == '+' || balance[0] == '-';
    // The change is cut to what can move a 32-bit score end to end, so the sum cannot overflow.
    const long long value =
        relative ? entry->Score + std::clamp<long long>(change, -4294967295LL, 4294967295LL) : change;
    entry->Score = static_cast<int>(std::clamp<long long>(value, -2147483647LL, 2147483647LL));
  }
  long long total = 0;
  // The total covers this number's nicks and the game figure covers every number; both are summed
  // in long long, so many large scores cannot overflow.
  for (const auto& n : player->second) total += n.Score;
  long long game = 0;
  for (const auto& [number, nicks] : FNicks)
    for (const auto& n : nicks) game += n.Score;
  aXML.SetValues("score_nick", IntToStr(entry->Score));
  aXML.SetValues("score_game", IntToStr(game));
  aXML.SetValues("score_total", IntToStr(total));
  aXML.SetValues("err_code", "0");
}

void TGPSimPlatform::DoDisplay(TLORKXML& aXML) {
  const std::string idText = aXML.Values("id");
  const std::string msisdn = aXML.Values("msisdn");
  Answer(aXML, "dsp_rsp");
  aXML.SetValues("id", idText);
  // This answer reports failure in "error", not "err_code"; credit and free are always the
  // configured values, whatever the number.
  if (msisdn.empty()) {
    aXML.SetValues("error", "1");
    return;
  }
  aXML.SetValues("credit", IntToStr(FOptions.Credit));
  aXML.SetValues("free", IntToStr(FOptions.FreeEvents));
  aXML.SetValues("error", "0");
}

} // namespace lork
