// Callbacks per second through the client's callback server against a bare POCO
// HTTPServer answering fixed bytes. In both cases a POCO HTTPClientSession posts the same
// "receive" SMS document over one keep-alive connection. Pairs are named BM_<case>/ours
// and BM_<case>/baseline.
//
// Ours is a client opened for real: a small platform answers "hello" and opens the
// callback connection, and that very connection then carries the benchmark's requests, as
// the platform's does. Each request is checked, read, dispatched to OnReceive (counted)
// and answered "rcv_rsp".
//   BM_Callback: trace to a file logger on "NUL" kept open (one write per message)
//   BM_CallbackAutoOpenTrace: trace to a logger set up as the application sets up its HTTP
//     logger: AutoOpen on "NUL" (open, append, close per message)
//   BM_CallbackNoTrace: no logger
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "BenchSupport.h"

using namespace lork;

using namespace lorkbench;

namespace {

std::string ReceiveRequest() {
  TLORKXML x;
  x.SetCommand("receive");
  x.SetTypeName("type");
  x.SetTypeValue("sms");
  x.SetValues("id", "5002");
  x.SetValues("msisdn", "420777123456");
  x.SetValues("appaddr", "1234");
  x.SetValues("content", "Hello");
  x.AttributesOf("content")->Add("coding=text");
  x.SetValues("receive_date", "031231235958");
  return x.Data();
}

std::string ReceiveAnswer() {
  TLORKXML x;
  x.SetCommand("rcv_rsp");
  x.SetTypeName("type");
  x.SetTypeValue("sms");
  x.SetValues("id", "5002");
  return x.Data();
}

// Posts aBody to the callback path on aSession and returns the status; the answer lands in aAnswer.
int Post(Poco::Net::HTTPClientSession& aSession, const std::string& aBody, std::string& aAnswer) {
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, CallbackPath, Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("Content-Type", "text/xml charset=utf-8");
  request.setKeepAlive(true);
  request.setContentLength(static_cast<std::streamsize>(aBody.size()));
  aSession.sendRequest(request).write(aBody.data(), static_cast<std::streamsize>(aBody.size()));
  Poco::Net::HTTPResponse response;
  std::istream& in = aSession.receiveResponse(response);
  aAnswer.clear();
  Poco::StreamCopier::copyToString(in, aAnswer);
  return static_cast<int>(response.getStatus());
}

void Ours(benchmark::State& aState, TTrace aTrace) {
  const std::string body = ReceiveRequest();
  const std::string expected = ReceiveAnswer();
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> contentOk{true};
  try {
    TSession ours(aTrace);
    TLORKClient& client = ours.Client();
    client.OnReceive = [&](TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                           const std::string&, Byte, Byte, bool aBinary, const std::string& aContent, TDateTime) {
      if (aId != 5002 || aPhn != "420777123456" || aBinary || aContent != "Hello") contentOk = false;
      received.fetch_add(1, std::memory_order_relaxed);
    };
    ours.Open({{"GP_IP_GP_XA", "127.0.0.1"}});

    Poco::Net::HTTPClientSession session(ours.Platform().TakeCallbackConnection());
    session.setKeepAlive(true);
    std::string answer;
    RunTimed(aState, [&] {
      if (Post(session, body, answer) == 200 && answer == expected) return true;
      Fail(aState, "unexpected answer: " + answer);
      return false;
    });
    if (!aState.error_occurred() && received.load() != static_cast<std::int64_t>(aState.iterations()))
      Fail(aState, "OnReceive not fired once per callback");
    if (!contentOk) Fail(aState, "OnReceive got other values than were sent");
    if (client.CallbackServer()->ConnectionCount() != 1) Fail(aState, "callback connection not kept alive");
    client.Close();
  } catch (const std::exception& e) {
    Fail(aState, e.what());
  }
}

void Baseline(benchmark::State& aState) {
  const std::string body = ReceiveRequest();
  const std::string expected = ReceiveAnswer();
  TPocoServer server([&expected](const std::string&) { return &expected; });
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.Port())));
  socket.setNoDelay(true);
  Poco::Net::HTTPClientSession session(socket);
  session.setKeepAlive(true);
  std::string answer;
  RunTimed(aState, [&] {
    if (Post(session, body, answer) == 200 && answer == expected) return true;
    Fail(aState, "unexpected answer");
    return false;
  });
  if (server.TotalConnections() != 1) Fail(aState, "connection not kept alive");
}

} // namespace

BENCHMARK_CAPTURE(Ours, active, TTrace::Active)->Name("BM_Callback/ours");
BENCHMARK(Baseline)->Name("BM_Callback/baseline");
BENCHMARK_CAPTURE(Ours, autoopen, TTrace::AutoOpen)->Name("BM_CallbackAutoOpenTrace/ours");
BENCHMARK(Baseline)->Name("BM_CallbackAutoOpenTrace/baseline");
BENCHMARK_CAPTURE(Ours, none, TTrace::None)->Name("BM_CallbackNoTrace/ours");
BENCHMARK(Baseline)->Name("BM_CallbackNoTrace/baseline");

int main(int argc, char** argv) { return RunOnOneCpu(argc, argv); }
