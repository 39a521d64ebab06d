/*
 * Builds each request of the client as a TLORKXML message, hands it to the channel's Exchange and
 * then checks the answer read back from the same object: its command, for nick requests its id,
 * and its error code. Every request draws its id from one of the channel's counters through
 * NextId; SendSMS alone also accepts an id the caller took beforehand. Caller texts enter the
 * message through SetText in stored form, and texts read from answers go through UnescapeValue.
 * The four nick requests share NickRequest, which adds the command, the id and the checks; the
 * other requests set these themselves.
 */
#include "lork/LORKRequests.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "lork/LORKConsts.h"
#include "lork/LORKXML.h"
#include "support/StringList.h"

namespace lork {

namespace {

// The longest bill key accepted; every caller of CheckBillKey runs it before NextId, so a refused
// key uses up no id.
constexpr std::size_t MaxBillKey = 255;

// CheckError pairs the code at index i with the message at the same index of the matching message
// table, so each pair of tables must keep the same order; a code with no message at its index gets
// the unknown-error text instead.
const std::vector<int>& NickCodes() {
  static const std::vector<int> codes = {1, 2, 3};
  return codes;
}
const std::vector<std::string>& NickMessages() {
  static const std::vector<std::string> messages = {SNickErr1, SNickErr2, SNickErr3};
  return messages;
}
const std::vector<int>& ScoreCodes() {
  static const std::vector<int> codes = {1};
  return codes;
}
const std::vector<std::string>& ScoreMessages() {
  static const std::vector<std::string> messages = {SScoreErr1};
  return messages;
}
const std::vector<int>& DisplayCodes() {
  static const std::vector<int> codes = {1, 2, 3};
  return codes;
}
const std::vector<std::string>& DisplayMessages() {
  static const std::vector<std::string> messages = {SDisplayErr1, SDisplayErr2, SDisplayErr3};
  return messages;
}

// Every text a caller hands in goes into stored form, so that what reaches the wire is
// exactly that text (a backslash in an alias or address survives).
void SetText(TLORKXML& aXML, const std::string& aName, const std::string& aText) {
  aXML.SetValues(aName, TLORKXML::EscapeValue(aText));
}

// An integer result of an answer; 0 when missing, malformed or outside the 32-bit range.
int GetInteger(const TLORKXML& aXML, const std::string& aName) {
  long long v;
  // Values that parse but do not fit also read as 0: "4294967296" is a valid 64-bit number above
  // INT32_MAX, so the result is 0.
  if (!TryStrToInt(aXML.Text(aName), v) || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int>(v);
}

// Every byte up to 32 counts, control characters as well as space; the unsigned cast keeps bytes
// above 127 from reading as negative and being trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimBlanks(const std::string& aText) {
  std::size_t b = 0, e = aText.size();
  while (b < e && IsBlankOrControl(aText[b])) ++b;
  while (e > b && IsBlankOrControl(aText[e - 1])) --e;
  return aText.substr(b, e - b);
}

void CheckBillKey(const std::string& aBillKey) {
  // The code -1 marks an error the client detects itself.
  if (aBillKey.size() > MaxBillKey) RaiseLORKError(-1, SBillKeyTooLong);
}

// "billkey" and "evbill-id" are always written, even when empty, while "billmsisdn" is written
// only when given. AttributesOf returns null for a missing name, so the next line relies on
// SetText having just written the element.
void AddBilling(TLORKXML& aXML, const std::string& aBillKey, const std::string& aEvBillId,
                const std::string& aBillMsisdn) {
  SetText(aXML, "billkey", aBillKey);
  SetText(aXML, "evbill-id", aEvBillId);
  if (!aBillMsisdn.empty()) {
    SetText(aXML, "billmsisdn", aBillMsisdn);
    aXML.AttributesOf("billmsisdn")->SetValues("type", IsAliasAddress(aBillMsisdn) ? "alias" : "open");
  }
}

} // namespace

bool TLORKRequests::IsAlias(const std::string& aAddress) { return IsAliasAddress(aAddress); }

std::int64_t TLORKRequests::SendSMS(const std::string& aMsisdn, const std::string& aAppAddr, bool aMMS, int aFlags,
                                  TDateTime aDelivery, TDateTime aExpiration, Byte aESM, Byte aDCS,
                                  const std::string& aBillMsisdn, const std::string& aEvBillId,
                                  const std::string& aBillKey, bool aBinary, const std::string& aText,
                                  std::int64_t aId) {
  // Without a recipient there is no element to carry its type; refuse before using an id.
  if (aMsisdn.empty()) RaiseLORKError(-1, SRecipientMissing);
  CheckBillKey(aBillKey);

  // A positive aId is used as given; 0 or a negative value takes the next id from the MMS or the
  // SMS counter, depending on aMMS.
  const std::int64_t id = aId > 0 ? aId : FChannel.NextId(aMMS ? idcMMS : idcSMS);
  auto xml = std::make_unique<TLORKXML>();
  xml->SetCommand("send");
  xml->SetTypeName("type");
  xml->SetTypeValue(aMMS ? "mms" : "sms");
  xml->SetValues("id", IdToStr(id));
  SetText(*xml, "msisdn", aMsisdn);
  // An address longer than 15 characters is sent as "alias", otherwise as "msisdn"; the bill
  // address uses "open" instead of "msisdn".
  xml->AttributesOf("msisdn")->SetValues("type", IsAlias(aMsisdn) ? "alias" : "msisdn");
  SetText(*xml, "appaddr", aAppAddr.empty() ? FChannel.ParamValue("APP_ADDR") : aAppAddr);
  xml->SetValues("flags", IntToStr(aFlags));
  // FormatDate writes "-" for a zero date, so an unset expiration or delivery still goes out as an
  // element.
  xml->SetValues("expiration", FormatDate(aExpiration));
  xml->SetValues("delivery", FormatDate(aDelivery));
  AddBilling(*xml, aBillKey, aEvBillId, aBillMsisdn);
  // A DCS or ESM of 0 leaves its element out.
  if (aDCS != 0) xml->SetValues("dcs", IntToStr(aDCS));
  if (aESM != 0) xml->SetValues("esm", IntToStr(aESM));

  // Any byte from 0 to 31 switches the text to Base64, even when aBinary is false. For example,
  // "a\nb" goes out as "YQpi" with coding "base64", while bytes above 127 stay as text.
  bool binary = aBinary;
  if (!binary)
    for (char c : aText)
      if (static_cast<unsigned char>(c) <= 31) {
        binary = true;
        break;
      }
  // Appended directly so that an empty text still sends its (empty) content element.
  const int content =
      xml->Add("content=" + TLORKXML::EscapeValue(binary ? EncodeBase64(aText) : aText));
  xml->Attributes(content).SetValues("coding", binary ? "base64" : "text");

  // true makes Exchange check first that the session is open.
  FChannel.Exchange(*xml, true);
  xml->ExpectCommand("snd_rsp");
  CheckSendErrorCode(*xml);
  return id;
}

// The loop runs while pos <= size, so the entry after the last ';' is read too. For "a; ;b@x" it
// adds "a" with domain "plmn" and "b@x" with domain "smtp", and skips the blank middle entry. An
// empty list makes a single empty pass and adds nothing.
void TLORKRequests::AddRecipients(TLORKXML& aXML, const std::string& aElement, const std::string& aKind,
                                const std::string& aList) {
  std::size_t pos = 0;
  while (pos <= aList.size()) {
    std::size_t semi = aList.find(';', pos);
    if (semi == std::string::npos) semi = aList.size();
    const std::string entry = TrimBlanks(aList.substr(pos, semi - pos));
    pos = semi + 1;
    if (entry.empty()) continue;
    const int i = aXML.Add(aElement + "=" + TLORKXML::EscapeValue(entry));
    TStringList& attrs = aXML.Attributes(i);
    attrs.Add("type=" + aKind);
    attrs.Add(std::string("domain=") + (entry.find('@') != std::string::npos ? "smtp" : "plmn"));
  }
}

std::int64_t TLORKRequests::SendMMS(const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                                  const std::string& aBCC, const std::string& aBillKey,
                                  const std::string& aEvBillId, const std::string& aBillMsisdn,
                                  const std::string& aContent, std::string& aMessageId) {
  CheckBillKey(aBillKey);

  const std::int64_t id = FChannel.NextId(idcMMS);
  auto xml = std::make_unique<TLORKXML>();
  xml->SetCommand("send");
  xml->SetTypeName("type");
  xml->SetTypeValue("mms-xml");
  xml->SetValues("id", IdToStr(id));
  // When aFrom is empty, the APP_ADDR setting is used as the sender and split like any other list.
  AddRecipients(*xml, "src", "from", aFrom.empty() ? FChannel.ParamValue("APP_ADDR") : aFrom);
  AddRecipients(*xml, "dst", "to", aTo);
  AddRecipients(*xml, "dst", "cc", aCC);
  AddRecipients(*xml, "dst", "bcc", aBCC);
  // Added directly, like the SMS content, so that the empty delivery element is kept.
  xml->Add("delivery=");
  AddBilling(*xml, aBillKey, aEvBillId, aBillMsisdn);

  // The description is the caller's own XML: splice it into the document and read the
  // whole back, so that its elements become items of the request.
  std::string doc = xml->Data();
  // aContent is spliced in as raw XML, without escaping. If the document has no closing
  // "</message>", nothing is inserted and the request goes without the description.
  const std::size_t end = doc.find("</message>");
  if (end != std::string::npos) doc.insert(end, aContent);
  xml->SetData(doc);

  FChannel.Exchange(*xml, true);
  xml->ExpectCommand("snd_rsp");
  CheckSendErrorCode(*xml);
  aMessageId = xml->Text("message-id");
  return id;
}

// The id is inserted at index 0, ahead of the fields the caller has already set; the caller
// supplies only the action value through SetTypeValue. Unlike the other answers, nick answers must
// also echo this id.
std::int64_t TLORKRequests::NickRequest(TLORKXML& aXML) {
  const std::int64_t id = FChannel.NextId(idcNick);
  aXML.SetCommand("nick");
  aXML.SetTypeName("action");
  aXML.Insert(0, "id=" + IdToStr(id));
  FChannel.Exchange(aXML, true);
  aXML.ExpectCommand("nick_rsp");
  aXML.ExpectId(id);
  aXML.CheckError(NickCodes(), NickMessages(), "err_code");
  return id;
}

std::int64_t TLORKRequests::AddNick(const std::string& aMsisdn, const std::string& aNick) {
  auto xml = std::make_unique<TLORKXML>();
  xml->SetTypeValue("add");
  SetText(*xml, "msisdn", aMsisdn);
  SetText(*xml, "nick", aNick);
  return NickRequest(*xml);
}

std::int64_t TLORKRequests::DeleteNick(const std::string& aMsisdn, const std::string& aNick) {
  auto xml = std::make_unique<TLORKXML>();
  xml->SetTypeValue("delete");
  SetText(*xml, "msisdn", aMsisdn);
  SetText(*xml, "nick", aNick);
  return NickRequest(*xml);
}

std::int64_t TLORKRequests::RetrieveNicks(const std::string& aMsisdn, TStringList* aNicks) {
  auto xml = std::make_unique<TLORKXML>();
  xml->SetTypeValue("retrieve");
  SetText(*xml, "msisdn", aMsisdn);
  const std::int64_t id = NickRequest(*xml);
  // The list is touched only after NickRequest succeeds, so a failed request leaves the caller's
  // list as it was. When it succeeds, the list is cleared and then holds only this answer's nicks,
  // possibly none.
  if (aNicks) {
    static const std::string Prefix = "nick_list#nick=";
    aNicks->Clear();
    for (int i = 0; i < xml->Count(); ++i) {
      const std::string& line = xml->Strings(i);
      if (line.compare(0, Prefix.size(), Prefix) == 0)
        aNicks->Add(TLORKXML::UnescapeValue(std::string_view(line).substr(Prefix.size())));
    }
  }
  return id;
}

std::int64_t TLORKRequests::ModifyNick(const std::string& aMsisdn, const std::string& aOldNick,
                                     const std::string& aNewNick) {
  auto xml = std::make_unique<TLORKXML>();
  xml->SetTypeValue("modify");
  SetText(*xml, "msisdn", aMsisdn);
  SetText(*xml, "old_nick", aOldNick);
  SetText(*xml, "new_nick", aNewNick);
  return NickRequest(*xml);
}

std::int64_t TLORKRequests::ChangeScore(const std::string& aMsisdn, const std::string& aNick, int& aTotal,
                                      int& aGame, int& aNickScore, int aScore, bool aRelative,
                                      const std::string& aType) {
  const std::int64_t id = FChannel.NextId(idcScore);
  auto xml = std::make_unique<TLORKXML>();
  xml->SetCommand("score");
  xml->SetValues("id", IdToStr(id));
  SetText(*xml, "msisdn", aMsisdn);
  SetText(*xml, "nick", aNick);
  // A relative change of 0 and a negative absolute score only ask for the current score.
  if ((aRelative && aScore != 0) || (!aRelative && aScore >= 0)) {
    SetText(*xml, "type", aType);
    std::string balance = IntToStr(aScore);
    if (aRelative && aScore > 0) balance.insert(balance.begin(), '+');
    xml->SetValues("score_balance", balance);
  }
  FChannel.Exchange(*xml, true);
  xml->ExpectCommand("sco_rsp");
  xml->CheckError(ScoreCodes(), ScoreMessages(), "err_code");
  // Each score reads 0 when it is missing from the answer or does not fit into an int.
  aNickScore = GetInteger(*xml, "score_nick");
  aGame = GetInteger(*xml, "score_game");
  aTotal = GetInteger(*xml, "score_total");
  return id;
}

std::int64_t TLORKRequests::DisplayCredits(const std::string& aMsisdn, const std::string& aEvBillId, int& aFree,
                                         int& aCredit) {
  const std::int64_t id = FChannel.NextId(idcDisplay);
  auto xml = std::make_unique<TLORKXML>();
  xml->SetCommand("display");
  xml->SetValues("id", IdToStr(id));
  SetText(*xml, "msisdn", aMsisdn);
  SetText(*xml, "evbill-id", aEvBillId);
  FChannel.Exchange(*xml, true);
  xml->ExpectCommand("dsp_rsp");
  // This answer carries its code in "error", not "err_code".
  xml->CheckError(DisplayCodes(), DisplayMessages(), "error");
  // Both values read 0 when missing or malformed, exactly like a real zero.
  aCredit = GetInteger(*xml, "credit");
  aFree = GetInteger(*xml, "free");
  return id;
}

} // namespace lork
