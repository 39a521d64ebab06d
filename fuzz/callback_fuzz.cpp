// Callback handling: any bytes, read as one HTTP request the way the callback server
// splits it, go through the client's request handler without sockets. The handler must
// answer (200, a refusal or 500) and never crash; a 200 answer is always a document that
// reads back, and a 500 always carries its message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lork/LORKClient.h"
#include "lork/LORKXML.h"
#include "net/HTTPTypes.h"
#include "net/HTTPWire.h"

using namespace lork;

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

class TNoConnection : public THTTPServerConnection {
public:
  std::string PeerHost() const override { return "127.0.0.1"; }
  std::uint16_t PeerPort() const override { return 40000; }
  void Stop() override {}
};

// A client that looks open: designing mode opens without any network.
TLORKClient& Client() {
  static std::unique_ptr<TLORKClient> client = [] {
    auto c = std::make_unique<TLORKClient>();
    c->SetParamValue("XA_PATH", "/xa");
    c->SetParamValue("GP_IP_XA_GP", "127.0.0.1:9");
    c->SetDesigning(true);
    c->Open();
    // Handlers read every argument, answer WAP from the request and fail on demand.
    c->OnReceive = [](TComponent*, THTTPServerConnection*, std::int64_t, const std::string& aPhn,
                      const std::string&, Byte, Byte, bool, const std::string& aContent, TDateTime) {
      if (aPhn == "throw" || aContent == "throw") throw Exception("handler failed");
    };
    c->OnReceiveWAP = [](TComponent*, THTTPServerConnection*, std::int64_t, const std::string& aPhn,
                         const std::string& aHttpHeader, const std::string& aContent, std::string& aType,
                         bool& aBinary, std::string& aResp) {
      aType = aHttpHeader;
      aBinary = aPhn.size() % 2 == 1;
      aResp = aContent;
    };
    c->OnReceiveMMSXML = [](TComponent*, THTTPServerConnection*, const std::string&, const std::string&,
                            const std::string&, const std::string&, const std::string&, const std::string& aContent) {
      if (aContent.size() == 13) throw 13; // not an exception class at all
    };
    return c;
  }();
  return *client;
}

// Request line, header lines and body, as the server reads them; nullptr-free.
bool SplitRequest(const std::string& aData, THTTPServerRequest& aRequest) {
  std::size_t end = aData.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::size_t pos = 0;
  std::size_t eol = aData.find("\r\n");
  if (httpwire::ParseRequestLine(aData.substr(0, eol), aRequest.Method, aRequest.URI, aRequest.Version) != 0)
    return false;
  pos = eol + 2;
  while (pos < end) {
    eol = aData.find("\r\n", pos);
    std::string name, value;
    if (!httpwire::ParseHeaderLine(aData.substr(pos, eol - pos), name, value)) return false;
    aRequest.Headers.Add(name, value);
    pos = eol + 2;
  }
  aRequest.Body = aData.substr(end + 4);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  THTTPServerRequest request;
  request.PeerHost = "127.0.0.1";
  request.PeerPort = 40000;
  if (!SplitRequest(std::string(reinterpret_cast<const char*>(aData), aSize), request)) return 0;
  THTTPServerResponse response;
  TNoConnection connection;
  Client().HandleCallbackRequest(&connection, request, response);

  Check(response.Status == 200 || response.Status == 401 || response.Status == 404 || response.Status == 405 ||
        response.Status == 415 || response.Status == 500);
  Check(response.Reason == HTTPReasonPhrase(response.Status));
  if (response.Status == 200) {
    TLORKXML answer;
    answer.SetData(response.Body);
    Check(!answer.Command().empty());
  }
  if (response.Status == 500) Check(!response.Body.empty());
  return 0;
}
