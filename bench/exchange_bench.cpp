// Round trips per second of the keep-alive "inquire_link" through TLORKClient against a
// bare POCO HTTPClientSession posting the same bytes, with the same header lines, to the
// same server over one keep-alive connection. Pairs are named BM_<case>/ours and
// BM_<case>/baseline.
//
// The client is opened for real: a small platform on 127.0.0.1:0 answers "hello" with a
// session id and then opens its connection to the client's callback server, so every
// iteration is InquireLink() exactly as the application's keep-alive calls it (active
// check, XML written, POST, trace, answer read back and checked).
//   BM_Exchange: trace to a file logger on "NUL" kept open (one write per message)
//   BM_ExchangeAutoOpenTrace: trace to a logger set up as the application sets up its HTTP
//     logger: AutoOpen on "NUL" (open, append, close per message)
//   BM_ExchangeNoTrace: no logger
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

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "lork/LORKXML.h"

namespace {

std::string Document(const std::string& aCommand, std::initializer_list<std::pair<const char*, const char*>> aItems) {
  TLORKXML x;
  x.SetCommand(aCommand);
  for (const auto& [name, value] : aItems) x.SetValues(name, value);
  return x.Data();
}

// The command attribute of a request document; enough for the few commands served here.
std::string CommandOf(const std::string& aBody) {
  const std::string key = "command=\"";
  const auto b = aBody.find(key);
  if (b == std::string::npos) return {};
  const auto e = aBody.find('"', b + key.size());
  return e == std::string::npos ? std::string() : aBody.substr(b + key.size(), e - b - key.size());
}

// A platform that serves "hello", "inquire_link" and "by". On "hello" it opens the
// callback connection to the address that CallbackAddress names, as the real platform does.
class TPlatform {
public:
  TPlatform()
      : FSocket(Poco::Net::SocketAddress("127.0.0.1", 0)),
        FServer(new TFactory(*this), FSocket, MakeParams()) {
    FServer.start();
  }
  ~TPlatform() { FServer.stopAll(true); }

  int Port() const { return FSocket.address().port(); }
  int TotalConnections() const { return FServer.totalConnections(); }

  // Set before the client opens; read on the server's thread when "hello" arrives.
  std::function<Poco::Net::SocketAddress()> CallbackAddress;

private:
  class THandler : public Poco::Net::HTTPRequestHandler {
  public:
    explicit THandler(TPlatform& aPlatform) : FPlatform(aPlatform) {}
    void handleRequest(Poco::Net::HTTPServerRequest& aRequest, Poco::Net::HTTPServerResponse& aResponse) override {
      std::string body;
      Poco::StreamCopier::copyToString(aRequest.stream(), body);
      const std::string command = CommandOf(body);
      const std::string* answer = nullptr;
      if (command == "inquire_link") {
        answer = &FPlatform.FInqRsp;
      } else if (command == "hello") {
        FPlatform.ConnectBack();
        answer = &FPlatform.FHelloRsp;
      } else if (command == "by") {
        answer = &FPlatform.FByRsp;
      }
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
    TPlatform& FPlatform;
  };

  class TFactory : public Poco::Net::HTTPRequestHandlerFactory {
  public:
    explicit TFactory(TPlatform& aPlatform) : FPlatform(aPlatform) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new THandler(FPlatform);
    }

  private:
    TPlatform& FPlatform;
  };

  static Poco::Net::HTTPServerParams::Ptr MakeParams() {
    Poco::Net::HTTPServerParams::Ptr p = new Poco::Net::HTTPServerParams;
    p->setKeepAlive(true);
    p->setMaxKeepAliveRequests(0); // unlimited
    p->setKeepAliveTimeout(Poco::Timespan(60, 0));
    return p;
  }

  void ConnectBack() {
    std::lock_guard<std::mutex> g(FLock);
    if (CallbackAddress) FCallback.connect(CallbackAddress());
  }

  const std::string FHelloRsp = Document("hello_rsp", {{"id", "1000"}, {"ver", "1.0"}});
  const std::string FInqRsp = Document("inq_rsp", {});
  const std::string FByRsp = Document("by_rsp", {});
  std::mutex FLock;
  Poco::Net::StreamSocket FCallback;
  Poco::Net::ServerSocket FSocket;
  Poco::Net::HTTPServer FServer;
};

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

// An opened client talking to a platform.
class TSession {
public:
  explicit TSession(TTrace aTrace) {
    SetUpTrace(aTrace, FLogger, FClient);
    FPlatform.CallbackAddress = [this] {
      const auto addresses = FClient.CallbackServer()->ListeningAddresses();
      if (addresses.empty()) throw std::runtime_error("callback server not listening");
      return Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(addresses.front().Port));
    };
    FClient.Params().SetValues("GP_IP_XA_GP", "127.0.0.1:" + std::to_string(FPlatform.Port()));
    FClient.Params().SetValues("GP_PATH", "/gp");
    FClient.Params().SetValues("XA_IP_GP_XA", "127.0.0.1:0");
    FClient.Params().SetValues("XA_PATH", "/xa");
    FClient.Params().SetValues("USER", "bench");
    FClient.Params().SetValues("PASSWORD", "secret");
    FClient.SetHTTPReadTimeout(10000);
    FClient.SetGPHTTPConnectionTimeout(10000);
    FClient.Open();
  }
  ~TSession() {
    try {
      FClient.Close();
    } catch (...) {
    }
  }

  TLORKClient& Client() { return FClient; }
  TPlatform& Platform() { return FPlatform; }

private:
  TPlatform FPlatform;
  TFileLogger FLogger;
  TLORKClient FClient; // declared after the logger and the platform: closes first
};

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

void Fail(benchmark::State& aState, const std::string& aWhy) {
  if (!aState.error_occurred()) aState.SkipWithError(aWhy.c_str());
}

void Ours(benchmark::State& aState, TTrace aTrace) {
  try {
    TSession session(aTrace);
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
  RunTimed(aState, [&] {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/gp", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Content-Type", "text/xml charset=utf-8");
    request.set("Accept", "text/xml");
    request.set("Accept-Charset", "utf-8");
    request.set("User-Agent", LORKSoftware);
    request.set("Connection", "keep-alive");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request).write(body.data(), static_cast<std::streamsize>(body.size()));
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    answer.clear();
    Poco::StreamCopier::copyToString(in, answer);
    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK && answer == expected) return true;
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
