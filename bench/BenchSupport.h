#pragma once
// What the client benchmarks share: the simulator's platform on 127.0.0.1:0, served by the
// same POCO server the baselines use, that answers the login and opens the callback
// connection; a client opened against it with one of three traces; the wall-clock rate and
// the main that pins the run to one CPU.

#include <benchmark/benchmark.h>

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
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "lork/LORKXML.h"
#include "tools/GPSimPlatform.h"

namespace lork {

namespace lorkbench {

using TItems = std::initializer_list<std::pair<const char*, const char*>>;

inline const std::string CallbackPath = "/xa";
inline const std::string User = "bench";
inline const std::string Password = "secret";

inline std::string Document(const std::string& aCommand, TItems aItems) {
  TLORKXML x;
  x.SetCommand(aCommand);
  for (const auto& [name, value] : aItems) x.SetValues(name, value);
  return x.Data();
}

// A POCO server on 127.0.0.1:0 whose every request is answered by one function; no answer
// is a 400.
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

  static Poco::Net::HTTPServerParams::Ptr KeepAliveParams() {
    Poco::Net::HTTPServerParams::Ptr p = new Poco::Net::HTTPServerParams;
    p->setKeepAlive(true);
    p->setMaxKeepAliveRequests(0); // unlimited
    p->setKeepAliveTimeout(Poco::Timespan(60, 0));
    return p;
  }

  TAnswer FAnswer;
  Poco::Net::ServerSocket FSocket;
  Poco::Net::HTTPServer FServer;
};

// The platform's side of the session: the simulator's platform, which knows the login
// User/Password. On "hello" it first opens the callback connection to the address that
// CallbackAddress names, as the real platform does (no CallbackAddress: no connection).
class TPlatform {
public:
  TPlatform() : FCore(CoreOptions()), FServer([this](const std::string& aBody) { return Answer(aBody); }) {
    FCore.OnConnectCallback = [this] {
      ConnectBack();
      return true;
    };
  }

  int Port() const { return FServer.Port(); }
  int TotalConnections() const { return FServer.TotalConnections(); }
  // Set before the client opens; called on the server's thread when "hello" arrives.
  std::function<Poco::Net::SocketAddress()> CallbackAddress;
  Poco::Net::StreamSocket TakeCallbackConnection() {
    std::lock_guard<std::mutex> g(FLock);
    return FCallback;
  }

private:
  static TGPSimOptions CoreOptions() {
    TGPSimOptions o;
    o.User = User;
    o.Password = Password;
    return o;
  }

  // The answer lives until the server's thread asks for the next one.
  const std::string* Answer(const std::string& aBody) {
    thread_local std::string answer;
    TLORKXML x;
    try {
      x.SetData(aBody);
    } catch (const Exception&) {
      return nullptr;
    }
    FCore.Handle(x);
    answer = x.Data();
    return &answer;
  }

  void ConnectBack() {
    std::lock_guard<std::mutex> g(FLock);
    if (!CallbackAddress) return;
    FCallback.connect(CallbackAddress());
    FCallback.setNoDelay(true);
  }

  TGPSimPlatform FCore;
  std::mutex FLock;
  Poco::Net::StreamSocket FCallback;
  TPocoServer FServer; // last: stopped before the rest goes
};

// The login the baselines post before their requests, so that the platform knows the session.
inline std::string Login() { return Document("hello", {{"name", User.c_str()}, {"password", Password.c_str()}}); }

// How the client's traffic is traced.
enum class TTrace {
  None,
  Active,   // a file logger on "NUL" kept open: one write per message
  AutoOpen, // the application's HTTP logger on "NUL": open, append, close per message
};

inline void SetUpTrace(TTrace aTrace, TFileLogger& aLogger, TLORKClient& aClient) {
  if (aTrace == TTrace::None) return;
  aLogger.SetAutoOpen(aTrace == TTrace::AutoOpen);
  aLogger.SetLogFlags({lfDivideNames, lfDivideChannels, lfDivideStream});
  aLogger.SetMaxLineLength(0);
  aLogger.SetLogFile("NUL");
  if (aTrace == TTrace::Active) aLogger.Open();
  aClient.SetLogger(&aLogger);
  aClient.SetLogName("LORK");
}

// A client traced as asked, to be opened against a platform of its own.
class TSession {
public:
  explicit TSession(TTrace aTrace) {
    SetUpTrace(aTrace, FLogger, FClient);
    FPlatform.CallbackAddress = [this] {
      const auto addresses = FClient.CallbackServer()->ListeningAddresses();
      if (addresses.empty()) throw std::runtime_error("callback server not listening");
      return Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(addresses.front().Port));
    };
  }
  ~TSession() {
    try {
      FClient.Close();
    } catch (...) {
    }
  }

  // aParams: what this benchmark sets beyond both ends' addresses, paths and the login.
  void Open(TItems aParams) {
    TStringList params = FClient.Params();
    params.SetValues("GP_IP_XA_GP", "127.0.0.1:" + std::to_string(FPlatform.Port()));
    params.SetValues("GP_PATH", "/gp");
    params.SetValues("XA_IP_GP_XA", "127.0.0.1:0");
    params.SetValues("XA_PATH", CallbackPath);
    params.SetValues("USER", User);
    params.SetValues("PASSWORD", Password);
    for (const auto& [name, value] : aParams) params.SetValues(name, value);
    FClient.SetParams(params);
    FClient.SetHTTPReadTimeout(10000);
    FClient.SetGPHTTPConnectionTimeout(10000);
    FClient.Open();
  }

  TLORKClient& Client() { return FClient; }
  TPlatform& Platform() { return FPlatform; }

private:
  TPlatform FPlatform;
  TFileLogger FLogger;
  TLORKClient FClient; // declared after the logger and the platform: closes first
};

inline void Fail(benchmark::State& aState, const std::string& aWhy) {
  if (!aState.error_occurred()) aState.SkipWithError(aWhy.c_str());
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

// Every thread of the run (this one, the servers', the client's) shares one CPU, and the
// threads inherit the mask. Across the two CPUs of this virtual machine a loopback round
// trip costs whatever waking the idle CPU costs, which varied fourfold between runs; on one
// CPU the figures measure the work of both sides.
inline int RunOnOneCpu(int argc, char** argv) {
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

} // namespace lorkbench

} // namespace lork
