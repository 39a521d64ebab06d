// Round trips per second of the keep-alive "inquire_link" through TLORKClient against a
// bare POCO HTTPClientSession posting the same bytes, with the same header lines, to the
// same server over one keep-alive connection. Pairs are named BM_<case>/ours and
// BM_<case>/baseline.
//
// The client is opened for real: the simulator's platform on 127.0.0.1:0 answers "hello"
// with a session id and then opens its connection to the client's callback server, so every
// iteration is InquireLink() exactly as the application's keep-alive calls it (active
// check, XML written, POST, trace, answer read back and checked).
//   BM_Exchange: trace to a file logger on "NUL" kept open (one write per message)
//   BM_ExchangeAutoOpenTrace: trace to a logger set up as the application sets up its HTTP
//     logger: AutoOpen on "NUL" (open, append, close per message)
//   BM_ExchangeNoTrace: no logger
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <exception>
#include <string>

#include "BenchSupport.h"

using namespace lork;

using namespace lorkbench;

namespace {

void Ours(benchmark::State& aState, TTrace aTrace) {
  try {
    TSession session(aTrace);
    session.Open({});
    const int connections = session.Platform().TotalConnections();
    RunTimed(aState, [&] {
      if (session.Client().InquireLink()) return true;
      Fail(aState, "inquire_link failed");
      return false;
    });
    if (session.Platform().TotalConnections() != connections) Fail(aState, "connection not kept alive");
  } catch (const std::exception& e) {
    Fail(aState, e.what());
  }
}

void Baseline(benchmark::State& aState) {
  TPlatform platform;
  const std::string body = Document("inquire_link", {});
  const std::string expected = Document("inq_rsp", {});
  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(platform.Port()));
  session.setKeepAlive(true);
  std::string answer;
  // Posts aBody as the client does; false on another status than 200.
  auto post = [&](const std::string& aBody) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/gp", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Content-Type", "text/xml charset=utf-8");
    request.set("Accept", "text/xml");
    request.set("Accept-Charset", "utf-8");
    request.set("User-Agent", LORKSoftware);
    request.set("Connection", "keep-alive");
    request.setContentLength(static_cast<std::streamsize>(aBody.size()));
    session.sendRequest(request).write(aBody.data(), static_cast<std::streamsize>(aBody.size()));
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    answer.clear();
    Poco::StreamCopier::copyToString(in, answer);
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
  };
  if (!post(Login()) || answer.find("<err_code>0</err_code>") == std::string::npos) {
    Fail(aState, "login refused: " + answer);
    return;
  }
  RunTimed(aState, [&] {
    if (post(body) && answer == expected) return true;
    Fail(aState, "unexpected answer");
    return false;
  });
  if (platform.TotalConnections() != 1) Fail(aState, "connection not kept alive");
}

} // namespace

BENCHMARK_CAPTURE(Ours, active, TTrace::Active)->Name("BM_Exchange/ours");
BENCHMARK(Baseline)->Name("BM_Exchange/baseline");
BENCHMARK_CAPTURE(Ours, autoopen, TTrace::AutoOpen)->Name("BM_ExchangeAutoOpenTrace/ours");
BENCHMARK(Baseline)->Name("BM_ExchangeAutoOpenTrace/baseline");
BENCHMARK_CAPTURE(Ours, none, TTrace::None)->Name("BM_ExchangeNoTrace/ours");
BENCHMARK(Baseline)->Name("BM_ExchangeNoTrace/baseline");

int main(int argc, char** argv) { return RunOnOneCpu(argc, argv); }
