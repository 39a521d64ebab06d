// The callback server's side of the protocol: every HTTP request the platform sends is
// checked, turned into one of the client's events and answered in the same message.
// Runs on the callback connection's thread.

#include <cstdint>
#include <string>

#include "lork/LORKClient.h"
#include "lork/LORKConsts.h"
#include "lork/LORKXML.h"
#include "net/HTTPTypes.h"
#include "net/HTTPWire.h"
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

Byte GetByte(const TLORKXML& aXML, const std::string& aName) {
  const long long v = GetNumber(aXML, aName);
  if (v < 0 || v > 255) throw Exception(SRangeCheckError);
  return static_cast<Byte>(v);
}

void RequireType(const TLORKXML& aXML) {
  if (aXML.TypeName() != "type") RaiseLORKError(-1, STypeParameterMissing);
}

// True when the "Connection" header asks for the connection to end after this answer.
bool WantsClose(const THTTPServerRequest& aRequest) { return httpwire::ConnectionHas(aRequest.Headers, "close"); }

// Two decimal digits of aText from aPos; false when they are not there.
bool ReadPair(const std::string& aText, std::size_t aPos, int& aValue) {
  if (aText.size() < aPos + 2) return false;
  const char a = aText[aPos], b = aText[aPos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  aValue = (a - '0') * 10 + (b - '0');
  return true;
}

// The platform may call back while the login is still running: wait for the session,
// at most HTTPReadTimeout ms, and no longer than the connection is wanted.
void WaitForSession(const TLORKClient& aClient, const THTTPServerConnection* AThread) {
  const std::uint32_t start = GetTickCount();
  for (;;) {
    if (aClient.SessionActive()) return;
    const int limit = aClient.HTTPReadTimeout();
    if (limit < 0 || GetTickCount() - start > static_cast<std::uint32_t>(limit) ||
        (AThread && AThread->StopRequested()))
      throw Exception(SOperationAborted);
    Sleep(1);
  }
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

TDateTime TLORKClient::ParseDate(const std::string& aText) {
  if (aText.empty()) return 0;
  TDateTime date = 0, time = 0;
  int yy, mm, dd, hh, nn, ss;
  if (ReadPair(aText, 0, yy) && ReadPair(aText, 2, mm) && ReadPair(aText, 4, dd)) {
    if (!TryEncodeDate(2000 + yy, mm, dd, date)) date = 0;
  }
  if (ReadPair(aText, 6, hh) && ReadPair(aText, 8, nn) && ReadPair(aText, 10, ss)) {
    if (!TryEncodeTime(hh, nn, ss, 0, time)) time = 0;
  }
  return date + time;
}

std::string TLORKClient::JoinRecipients(const TLORKXML& aXML, const std::string& aElement, const std::string& aKind) {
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

const TLORKClient::TInboundCommand TLORKClient::InboundCommands[] = {
    {"receive", "sms", &TLORKClient::InboundReceiveSMS},
    {"receive", "wap", &TLORKClient::InboundReceiveWAP},
    {"receive", "mms-xml", &TLORKClient::InboundReceiveMMSXML},
    {"error", "sms", &TLORKClient::InboundError},
    {"error", "wap", &TLORKClient::InboundError},
    {"accepted", "", &TLORKClient::InboundAccepted},
    {"receipt", "sms", &TLORKClient::InboundReceiptSMS},
    {"receipt", "mms", &TLORKClient::InboundReceiptMMS},
    {"inquire_link", "", &TLORKClient::InboundInquireLink},
};

void TLORKClient::DoCallback(THTTPServerConnection* AThread, TLORKXML& aXML) {
  const std::string command = aXML.Command();
  const TInboundCommand* first = nullptr;
  for (const TInboundCommand& c : InboundCommands)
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
    for (const TInboundCommand& c : InboundCommands)
      if (command == c.Command && type == c.Type) {
        handler = &c;
        break;
      }
    if (!handler) RaiseLORKError(-1, SBadTypeValue);
  }
  TInboundId id;
  id.Stored = aXML.Values("id");
  id.Text = TLORKXML::UnescapeValue(id.Stored);
  id.Number = StrToId(id.Text);
  (this->*handler->Handler)(AThread, aXML, id);
}

void TLORKClient::InboundReceiveSMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) {
  const TStringList* attrs = aXML.AttributesOf("content");
  const std::string coding = attrs ? attrs->Values("coding") : std::string();
  if (coding != "text" && coding != "base64") RaiseLORKError(-1, SBadCodingParameter);
  const bool binary = coding == "base64";
  std::string content = aXML.Text("content");
  if (binary) content = DecodeBase64(content);
  const Byte dcs = GetByte(aXML, "dcs");
  const Byte esm = GetByte(aXML, "esm");
  DoReceive(AThread, aId.Number, aXML.Text("msisdn"), aXML.Text("appaddr"), dcs, esm, binary, content,
            ParseDate(aXML.Text("receive_date")));
  aXML.Clear();
  aXML.SetTypeValue("sms");
  AnswerReceive(aXML, aId.Stored);
}

void TLORKClient::InboundReceiveWAP(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) {
  std::string respContentType, respContent;
  bool binary = false;
  DoReceiveWAP(AThread, aId.Number, aXML.Text("msisdn"), aXML.Text("http-header"), aXML.Text("content"),
               respContentType, binary, respContent);
  aXML.Clear();
  aXML.SetTypeValue("wap");
  aXML.SetValues("content_type", TLORKXML::EscapeValue(respContentType));
  // An empty answer still carries its "content" element, as text, so that the
  // platform always finds one.
  const bool base64 = binary && !respContent.empty();
  const int i = aXML.Add("content=" + TLORKXML::EscapeValue(base64 ? EncodeBase64(respContent) : respContent));
  aXML.Attributes(i).SetValues("type", base64 ? "base64" : "text");
  AnswerReceive(aXML, aId.Stored);
}

void TLORKClient::InboundReceiveMMSXML(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) {
  const std::string doc = aXML.Data();
  std::string content;
  std::size_t start = doc.find("<content ");
  if (start == std::string::npos) start = doc.find("<content>");
  if (start != std::string::npos) {
    static const std::string CloseTag = "</content>";
    const std::size_t end = doc.find(CloseTag, start);
    if (end != std::string::npos) content = doc.substr(start, end + CloseTag.size() - start);
  }
  DoReceiveMMSXML(AThread, aId.Text, JoinRecipients(aXML, "src", "from"), JoinRecipients(aXML, "dst", "to"),
                  JoinRecipients(aXML, "dst", "cc"), JoinRecipients(aXML, "dst", "bcc"), content);
  aXML.Clear();
  aXML.SetTypeValue("mms-xml");
  AnswerReceive(aXML, aId.Stored);
}

void TLORKClient::InboundError(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) {
  DoError(AThread, aId.Number, aXML.TypeValue(), GetErrorCode(aXML));
  aXML.Clear();
  aXML.SetCommand("err_rsp");
  aXML.SetValues("id", IdToStr(aId.Number));
}

void TLORKClient::InboundAccepted(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) {
  DoAccepted(AThread, aId.Number, aXML.Text("msisdn"), GetErrorCode(aXML));
  aXML.Clear();
  aXML.SetCommand("acc_rsp");
  aXML.SetValues("id", IdToStr(aId.Number));
}

void TLORKClient::InboundReceiptSMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) {
  DoReceipt(AThread, aId.Number, aXML.Text("msisdn"), ParseDate(aXML.Text("submit_Date")),
            ParseDate(aXML.Text("done_date")));
  aXML.Clear();
  aXML.SetTypeValue("sms");
  aXML.SetValues("id", IdToStr(aId.Number));
  AnswerReceipt(aXML);
}

void TLORKClient::InboundReceiptMMS(THTTPServerConnection* AThread, TLORKXML& aXML, const TInboundId& aId) {
  DoReceiptMMS(AThread, aId.Text, aXML.Text("msisdn"));
  aXML.Clear();
  aXML.SetTypeValue("mms");
  aXML.SetValues("id", aId.Stored);
  AnswerReceipt(aXML);
}

void TLORKClient::InboundInquireLink(THTTPServerConnection*, TLORKXML& aXML, const TInboundId&) {
  aXML.Clear();
  aXML.SetCommand("inq_rsp");
}

void TLORKClient::HandleCallbackRequest(THTTPServerConnection* AThread, THTTPServerRequest& aRequest,
                                        THTTPServerResponse& aResponse) {
  TryLog(lcCallbackRequestLine, aRequest.RequestLine());
  TryLog(lcCallbackRequestHeaders, aRequest.Headers.Text());
  if (!aRequest.Body.empty()) TryLog(lcCallbackRequestBody, aRequest.Body);

  // The server's own rule (HTTP version, its keep-alive setting) comes in as the default;
  // a request that asks for the close always gets it.
  const bool keepAlive = aResponse.KeepAlive && !WantsClose(aRequest);
  auto answer = [&](int aStatus) {
    aResponse.Status = aStatus;
    aResponse.Reason = HTTPReasonPhrase(aStatus);
    aResponse.KeepAlive = keepAlive;
    aResponse.ContentType.clear();
    aResponse.Body.clear();
  };

  // Checked at accept too; the settings may have changed since.
  if (!CallbackPeerAllowed(aRequest.PeerHost)) {
    answer(401);
    // A stranger must not keep the callback server's only connection.
    aResponse.KeepAlive = false;
    return;
  }
  if (aRequest.Method != "POST") return answer(405);
  if (aRequest.ContentType().rfind("text/xml", 0) != 0) return answer(415);
  if (aRequest.Path() != ParamValue("XA_PATH")) return answer(404);

  try {
    WaitForSession(*this, AThread);
    TLORKXML xml;
    xml.SetData(aRequest.Body);
    DoCallback(AThread, xml);
    answer(200);
    aResponse.Body = xml.Data();
    aResponse.ContentType = SCallbackContentType;
    UpdateLastActivity();
  } catch (const ESocketError&) {
    throw;
  } catch (const std::exception& e) {
    answer(500);
    aResponse.ContentType = SCallbackErrorContentType;
    aResponse.Body = e.what();
  } catch (...) {
    answer(500);
    aResponse.ContentType = SCallbackErrorContentType;
    aResponse.Body = SCallbackFailed;
  }

  TryLog(lcCallbackStatusLine, "HTTP/1.1 " + std::to_string(aResponse.Status) + " " + aResponse.Reason);
  TryLog(lcCallbackResponseHeaders, aResponse.HeaderText(LORKSoftware));
  TryLog(lcCallbackResponseBody, aResponse.Body);
}

} // namespace lork
