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
#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "lork/LORKXML.h"

namespace {

const std::string CallbackPath = "/xa";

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

std::string SimpleDocument(const std::string& aCommand, std::initializer_list<std::pair<const char*, const char*>> aItems) {
  TLORKXML x;
  x.SetCommand(aCommand);
  for (const auto& [name, value] : aItems) x.SetValues(name, value);
  return x.Data();
}

Poco::Net::HTTPServerParams::Ptr KeepAliveParams() {
  Poco::Net::HTTPServerParams::Ptr p = new Poco::Net::HTTPServerParams;
  p->setKeepAlive(true);
  p->setMaxKeepAliveRequests(0); // unlimited
  p->setKeepAliveTimeout(Poco::Timespan(60, 0));
  return p;
}

// A POCO server on 127.0.0.1:0 whose every request is answered by one function.
class TPocoServer {
public:
  using TAnswer = std::function<const std::string*(const std::string& aBody)>;
  explicit TPocoServer(TAnswer aAnswer)
      : FAnswer(std::move(aAnswer)), FSocket(Poco::Net::SocketAddress("127.0.0.1", 0)),
        FServer(new TFactory(*this), FSocket, KeepAliveParams()) {
    FServer.start();
  }
  ~TPocoServer() { FServer.stopAll(true); }
  int Port() const { return FSocket.address().port(); }
  int TotalConnections() const { return FServer.totalConnections(); }

private:
  class THandler : public Poco::Net::HTTPRequestHandler {
  public:
    explicit THandler(TPocoServer& aServer) : FServer(aServer) {}
    void handleRequest(Poco::Net::HTTPServerRequest& aRequest, Poco::Net::HTTPServerResponse& aResponse) override {
      std::string body;
      Poco::StreamCopier::copyToString(aRequest.stream(), body);
      const std::string* answer = FServer.FAnswer(body);
      aResponse.setKeepAlive(aRequest.getKeepAlive());
      if (!answer) {
        aResponse.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        aResponse.setContentLength(0);
        aResponse.send();
        return;
      }
      aResponse.setContentType("text/xml charset=utf-8");
      aResponse.sendBuffer(answer->data(), answer->size());
    }

  private:
    TPocoServer& FServer;
  };

  class TFactory : public Poco::Net::HTTPRequestHandlerFactory {
  public:
    explicit TFactory(TPocoServer& aServer) : FServer(aServer) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new THandler(FServer);
    }

  private:
    TPocoServer& FServer;
  };

  TAnswer FAnswer;
  Poco::Net::ServerSocket FSocket;
  Poco::Net::HTTPServer FServer;
};

// The platform's side of the session: answers "hello" (after opening the callback
// connection, which it hands over to the benchmark) and "by".
class TPlatform {
public:
  TPlatform() : FServer([this](const std::string& aBody) { return Answer(aBody); }) {}

  int Port() const { return FServer.Port(); }
  // Set before the client opens; called on the server's thread when "hello" arrives.
  std::function<Poco::Net::SocketAddress()> CallbackAddress;
  Poco::Net::StreamSocket TakeCallbackConnection() {
    std::lock_guard<std::mutex> g(FLock);
    return FCallback;
  }

private:
  const std::string* Answer(const std::string& aBody) {
    if (aBody.find("command=\"hello\"") != std::string::npos) {
      std::lock_guard<std::mutex> g(FLock);
      FCallback.connect(CallbackAddress());
      FCallback.setNoDelay(true);
      return &FHelloRsp;
    }
    if (aBody.find("command=\"by\"") != std::string::npos) return &FByRsp;
    return nullptr;
  }

  const std::string FHelloRsp = SimpleDocument("hello_rsp", {{"id", "1000"}, {"ver", "1.0"}});
  const std::string FByRsp = SimpleDocument("by_rsp", {});
  std::mutex FLock;
  Poco::Net::StreamSocket FCallback;
  TPocoServer FServer; // last: stopped before the rest goes
};

// Posts aBody to aPath on aSession and returns the status; the answer lands in aAnswer.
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

// Runs aStep once per iteration (false from it stops the run, which it has marked failed)
// and reports items per wall-clock second. The work is split between this thread and the
// server's threads, so the default rate, over this thread's CPU time, would overstate it;
// UseRealTime would fix that but renames the benchmark, which breaks bench/run.sh's pairs.
template <class TStep>
void RunTimed(benchmark::State& aState, TStep aStep) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : aState)
    if (!aStep()) break;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() > 0)
    aState.counters["items_per_second"] = static_cast<double>(aState.iterations()) / elapsed.count();
}

// How the client's traffic is traced.
enum class TTrace {
  None,
  Active,   // a file logger on "NUL" kept open: one write per message
  AutoOpen, // the application's HTTP logger on "NUL": open, append, close per message
};

void SetUpTrace(TTrace aTrace, TFileLogger& aLogger, TLORKClient& aClient) {
  if (aTrace == TTrace::None) return;
  aLogger.SetAutoOpen(aTrace == TTrace::AutoOpen);
  aLogger.SetLogFlags({lfDivideNames, lfDivideChannels, lfDivideStream});
  aLogger.SetMaxLineLength(0);
  aLogger.SetLogFile("NUL");
  if (aTrace == TTrace::Active) aLogger.Open();
  aClient.SetLogger(&aLogger);
  aClient.SetLogName("LORK");
}

void Fail(benchmark::State& aState, const std::string& aWhy) {
  if (!aState.error_occurred()) aState.SkipWithError(aWhy.c_str());
}

void Ours(benchmark::State& aState, TTrace aTrace) {
  const std::string body = ReceiveRequest();
  const std::string expected = ReceiveAnswer();
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> contentOk{true};
  try {
    TPlatform platform;
    TFileLogger logger;
    TLORKClient client; // after the platform and the logger: goes first
    SetUpTrace(aTrace, logger, client);
    platform.CallbackAddress = [&client] {
      const auto addresses = client.CallbackServer()->ListeningAddresses();
      if (addresses.empty()) throw std::runtime_error("callback server not listening");
      return Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(addresses.front().Port));
    };
    client.OnReceive = [&](TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                           const std::string&, Byte, Byte, bool aBinary, const std::string& aContent, TDateTime) {
      if (aId != 5002 || aPhn != "420777123456" || aBinary || aContent != "Hello") contentOk = false;
      received.fetch_add(1, std::memory_order_relaxed);
    };
    TStringList& params = client.Params();
    params.SetValues("GP_IP_XA_GP", "127.0.0.1:" + std::to_string(platform.Port()));
    params.SetValues("GP_PATH", "/gp");
    params.SetValues("XA_IP_GP_XA", "127.0.0.1:0");
    params.SetValues("XA_PATH", CallbackPath);
    params.SetValues("GP_IP_GP_XA", "127.0.0.1");
    client.SetHTTPReadTimeout(10000);
    client.SetGPHTTPConnectionTimeout(10000);
    client.Open();

    Poco::Net::HTTPClientSession session(platform.TakeCallbackConnection());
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

// Every thread of the run (this one, the servers', the client's) shares one CPU, and the
// threads inherit the mask. Across the two CPUs of this virtual machine a loopback round
// trip costs whatever waking the idle CPU costs, which varied fourfold between runs; on one
// CPU the figures measure the work of both sides.
int main(int argc, char** argv) {
  const int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
