/*
 * Parses and answers the callbacks the platform sends to the callback server. Dispatch finds the
 * command in the Commands table; when that row has a type, Dispatch also requires a "type" element
 * and matches its value. It then reads the "id" in three forms and calls the row's handler. Each
 * handler reads its fields and fires the matching event on FEvents. It then clears aXML and
 * rebuilds it in place as the answer (rcv_rsp, err_rsp, acc_rsp, rec_rsp or inq_rsp), so the
 * caller sends the same object back. An unknown command or type raises a LORK error with code -1.
 */
#include "lork/LORKInbound.h"

#include <cstdint>
#include <string>

#include "lork/LORKConsts.h"
#include "lork/LORKValues.h"
#include "support/StringList.h"

namespace lork {

namespace {

// An integer field: 0 when missing or not a number.
long long GetNumber(const TLORKXML& aXML, const std::string& aName) {
  long long v;
  return TryStrToInt(aXML.Text(aName), v) ? v : 0;
}

int GetErrorCode(const TLORKXML& aXML) {
  return ReadErrorCode(aXML.Text("err_code"));
}

// A missing or non-numeric field gives 0, while a value such as 256 or -1 raises SRangeCheckError
// instead of wrapping into a byte.
Byte GetByte(const TLORKXML& aXML, const std::string& aName) {
  const long long v = GetNumber(aXML, aName);
  if (v < 0 || v > 255) throw Exception(SRangeCheckError);
  return static_cast<Byte>(v);
}

void RequireType(const TLORKXML& aXML) {
  // The type must be held in an element named "type"; any other name fails exactly as if no type
  // had been given.
  if (aXML.TypeName() != "type") RaiseLORKError(-1, STypeParameterMissing);
}

// Two decimal digits of aText from aPos; false when they are not there.
bool ReadPair(const std::string& aText, std::size_t aPos, int& aValue) {
  // Both digits must fit in the text: "2403" has pairs at 0 and 2 but none at 4.
  if (aText.size() < aPos + 2) return false;
  const char a = aText[aPos], b = aText[aPos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  aValue = (a - '0') * 10 + (b - '0');
  return true;
}

// Completes the answer to a "receive" whose type and content are set.
void AnswerReceive(TLORKXML& aXML, const std::string& aIdStored) {
  aXML.SetCommand("rcv_rsp");
  aXML.SetTypeName("type");
  aXML.SetValues("id", aIdStored);
}

// Completes the answer to a "receipt" whose type and id are set.
void AnswerReceipt(TLORKXML& aXML) {
  aXML.SetCommand("rec_rsp");
  aXML.SetTypeName("type");
}

} // namespace

// Reads "YYMMDDhhmmss", where the year becomes 2000+YY, so every year falls in 2000 to 2099. The
// date and time halves are read independently, and each becomes 0 when absent or invalid. A text
// of 6 to 11 characters therefore yields only the date, at midnight.
TDateTime TLORKInbound::ParseDate(const std::string& aText) {
  if (aText.empty()) return 0;
  TDateTime date = 0, time = 0;
  int yy, mm, dd, hh, nn, ss;
  if (ReadPair(aText, 0, yy) && ReadPair(aText, 2, mm) && ReadPair(aText, 4, dd)) {
    if (!TryEncodeDate(2000 + yy, mm, dd, date)) date = 0;
  }
  if (ReadPair(aText, 6, hh) && ReadPair(aText, 8, nn) && ReadPair(aText, 10, ss)) {
    if (!TryEncodeTime(hh, nn, ss, 0, time)) time = 0;
  }
  // An invalid date with a valid time yields just the time of day on TDateTime's day zero.
  return date + time;
}

// Joins, in message order, the unescaped values of every aElement whose "type" attribute equals
// aKind, separated by ';'. Elements without attributes and empty values are skipped, and no match
// gives an empty result.
std::string TLORKInbound::JoinRecipients(const TLORKXML& aXML, const std::string& aElement, const std::string& aKind) {
  std::string result;
  for (int i = 0; i < aXML.Count(); ++i) {
    if (aXML.Names(i) != aElement) continue;
    const TStringList* attrs = aXML.ObjectAs<TStringList>(i);
    if (!attrs || attrs->Values("type") != aKind) continue;
    const std::string value = TLORKXML::UnescapeValue(aXML.ValueFromIndex(i));
    if (value.empty()) continue;
    if (!result.empty()) result += ';';
    result += value;
  }
  return result;
}

// Row order matters. Dispatch takes the first row with the command's name, and only when that row
// has a non-empty type does it require and match a type. Untyped commands such as "accepted"
// therefore accept any type, and all rows of one command must be typed alike.
const TLORKInbound::TInboundCommand TLORKInbound::Commands[] = {
    {"receive", "sms", &TLORKInbound::ReceiveSMS},
    {"receive", "wap", &TLORKInbound::ReceiveWAP},
    {"receive", "mms-xml", &TLORKInbound::ReceiveMMSXML},
    {"error", "sms", &TLORKInbound::Error},
    {"error", "wap", &TLORKInbound::Error},
    {"accepted", "", &TLORKInbound::Accepted},
    {"receipt", "sms", &TLORKInbound::ReceiptSMS},
    {"receipt", "mms", &TLORKInbound::ReceiptMMS},
    {"inquire_link", "", &TLORKInbound::InquireLink},
};

void TLORKInbound::Dispatch(THTTPServerConnection* AThread, TLORKXML& aXML) const {
  const std::string command = aXML.Command();
  const TInboundCommand* first = nullptr;
  for (const TInboundCommand& c : Commands)
    if (command == c.Command) {
      first = &c;
      break;
    }
  if (!first) RaiseLORKError(-1, SBadCommand);
  const TInboundCommand* handler = first;
  if (*first->Type) {
    RequireType(aXML);
    const std::string type = aXML.TypeValue();
    handler = nullptr;
    for (const TInboundCommand& c : Commands)
      if (command == c.Command && type == c.Type) {
        handler = &c;
        break;
      }
    if (!handler) RaiseLORKError(-1, SBadTypeValue);
  }
  // The id is kept escaped so the answer can echo it unchanged, unescaped for the MMS events that
  // take text ids, and as a number through StrToId.
  TInboundId id;
  id.Stored = aXML.Values("id");
  id.Text = TLORKXML::UnescapeValue(id.Stored);
  id.Number = StrToId(id.Text);
  (this->*handler->Handler)(AThread, aXML, id);
}

void TLORKInbound::ReceiveSMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const {
  const TStringList* attrs = aXML.AttributesOf("content");
  const std::string coding = attrs ? attrs->Values("coding") : std::string();
  // A missing "content" element or "coding" attribute gives an empty coding, which raises
  // SBadCodingParameter.
  if (coding != "text" && coding != "base64") RaiseLORKError(-1, SBadCodingParameter);
  const bool binary = coding == "base64";
  std::string content = aXML.Text("content");
  if (binary) content = DecodeBase64(content);
  // Both bytes are checked before the event fires, so a range error means the handler is never
  // called.
  const Byte dcs = GetByte(aXML, "dcs");
  const Byte esm = GetByte(aXML, "esm");
  FEvents.DoReceive(AThread, aId.Number, aXML.Text("msisdn"), aXML.Text("appaddr"), dcs, esm, binary, content,
            ParseDate(aXML.Text("receive_date")));
  // The answer is built only after DoReceive returns; if the event throws, aXML still holds the
  // request.
  aXML.Clear();
  aXML.SetTypeValue("sms");
  AnswerReceive(aXML, aId.Stored);
}

void TLORKInbound::ReceiveWAP(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const {
  std::string respContentType, respContent;
  bool binary = false;
  FEvents.DoReceiveWAP(AThread, aId.Number, aXML.Text("msisdn"), aXML.Text("http-header"), aXML.Text("content"),
               respContentType, binary, respContent);
  aXML.Clear();
  aXML.SetTypeValue("wap");
  aXML.SetValues("content_type", TLORKXML::EscapeValue(respContentType));
  // An empty answer still carries its "content" element, as text, so that the
  // platform always finds one.
  const bool base64 = binary && !respContent.empty();
  // Binary data is sent as base64 only when it is non-empty, and the "type" attribute on the
  // element just added states which coding was used.
  const int i = aXML.Add("content=" + TLORKXML::EscapeValue(base64 ? EncodeBase64(respContent) : respContent));
  aXML.Attributes(i).SetValues("type", base64 ? "base64" : "text");
  AnswerReceive(aXML, aId.Stored);
}

void TLORKInbound::ReceiveMMSXML(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const {
  // Content is cut from the raw message text. It runs from the first "<content " (or, failing
  // that, "<content>") through the next "</content>", tags included; without a closing tag it
  // stays empty.
  const std::string doc = aXML.Data();
  std::string content;
  std::size_t start = doc.find("<content ");
  if (start == std::string::npos) start = doc.find("<content>");
  if (start != std::string::npos) {
    static const std::string CloseTag = "</content>";
    const std::size_t end = doc.find(CloseTag, start);
    if (end != std::string::npos) content = doc.substr(start, end + CloseTag.size() - start);
  }
  // The sender is gathered from "src" elements of type "from", and the to, cc and bcc lists from
  // "dst" elements of each kind.
  FEvents.DoReceiveMMSXML(AThread, aId.Text, JoinRecipients(aXML, "src", "from"), JoinRecipients(aXML, "dst", "to"),
                  JoinRecipients(aXML, "dst", "cc"), JoinRecipients(aXML, "dst", "bcc"), content);
  aXML.Clear();
  aXML.SetTypeValue("mms-xml");
  AnswerReceive(aXML, aId.Stored);
}

void TLORKInbound::Error(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const {
  // The answer carries no type, and its id is re-encoded from the number by IdToStr rather than
  // echoed as stored.
  FEvents.DoError(AThread, aId.Number, aXML.TypeValue(), GetErrorCode(aXML));
  aXML.Clear();
  aXML.SetCommand("err_rsp");
  aXML.SetValues("id", IdToStr(aId.Number));
}

void TLORKInbound::Accepted(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const {
  FEvents.DoAccepted(AThread, aId.Number, aXML.Text("msisdn"), GetErrorCode(aXML));
  aXML.Clear();
  aXML.SetCommand("acc_rsp");
  aXML.SetValues("id", IdToStr(aId.Number));
}

void TLORKInbound::ReceiptSMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const {
  // ParseDate turns a missing "submit_Date" or "done_date" into 0.
  FEvents.DoReceipt(AThread, aId.Number, aXML.Text("msisdn"), ParseDate(aXML.Text("submit_Date")),
            ParseDate(aXML.Text("done_date")));
  aXML.Clear();
  aXML.SetTypeValue("sms");
  aXML.SetValues("id", IdToStr(aId.Number));
  AnswerReceipt(aXML);
}

void TLORKInbound::ReceiptMMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) const {
  FEvents.DoReceiptMMS(AThread, aId.Text, aXML.Text("msisdn"));
  aXML.Clear();
  aXML.SetTypeValue("mms");
  // MMS ids are text, so the stored id is echoed unchanged, whereas the SMS receipt rebuilds it
  // from the number.
  aXML.SetValues("id", aId.Stored);
  AnswerReceipt(aXML);
}

// Answers the keep-alive with an empty inq_rsp that carries no id and fires no event.
void TLORKInbound::InquireLink(THTTPServerConnection*, TLORKXML& aXML, const TInboundId&) const {
  aXML.Clear();
  aXML.SetCommand("inq_rsp");
}

} // namespace lork
