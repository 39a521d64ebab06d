// Callbacks per second with the message journal against the same callbacks without it.
// Both post one "receive" SMS at a time over the platform's keep-alive callback connection
// to a client opened for real, whose OnReceive publishes the event on a hub as the
// application's binding does; "ours" has the journal's writer on that hub (one commit per
// message, before the answer, on a file in /tmp or $LORK_BENCH_DIR), "baseline" has no observer. No trace.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "app/Journal.h"
#include "app/JournalObserver.h"
#include "app/SessionEvents.h"

using namespace lork;
using namespace lorkbench;

namespace {

std::string ReceiveRequest(std::int64_t aId) {
  TLORKXML x;
  x.SetCommand("receive");
  x.SetTypeName("type");
  x.SetTypeValue("sms");
  x.SetValues("id", std::to_string(aId));
  x.SetValues("msisdn", "420777123456");
  x.SetValues("appaddr", "1234");
  x.SetValues("content", "Hello");
  x.AttributesOf("content")->Add("coding=text");
  x.SetValues("receive_date", "031231235958");
  return x.Data();
}

void Run(benchmark::State& aState, bool aJournal) {
  // LORK_BENCH_DIR puts the journal elsewhere (a tmpfs shows the cost without the disk's).
  const char* base = std::getenv("LORK_BENCH_DIR");
  std::string dir = std::string(base ? base : "/tmp") + "/lork-bench-XXXXXX";
  if (!mkdtemp(dir.data())) {
    Fail(aState, "mkdtemp");
    return;
  }
  std::atomic<std::int64_t> received{0};
  try {
    TSessionEventHub hub;
    std::unique_ptr<TJournalObserver> journal;
    if (aJournal) journal = std::make_unique<TJournalObserver>(hub, std::make_unique<TJournal>(dir + "/j.db"));
    std::atomic<bool> failed{false};
    hub.Subscribe([&](const TSessionEvent& aEvent) {
      if (std::holds_alternative<TEvJournalFailure>(aEvent)) failed = true;
    });
    TSession ours(TTrace::None);
    TLORKClient& client = ours.Client();
    BindClientEvents(client, hub, nullptr);
    hub.Subscribe([&](const TSessionEvent& aEvent) {
      if (std::holds_alternative<TEvReceived>(aEvent)) received.fetch_add(1, std::memory_order_relaxed);
    });
    ours.Open({{"GP_IP_GP_XA", "127.0.0.1"}});

    Poco::Net::HTTPClientSession session(ours.Platform().TakeCallbackConnection());
    session.setKeepAlive(true);
    std::int64_t id = 5000;
    std::string answer;
    RunTimed(aState, [&] {
      const std::string body = ReceiveRequest(++id);
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, CallbackPath, Poco::Net::HTTPMessage::HTTP_1_1);
      request.set("Content-Type", "text/xml");
      request.setKeepAlive(true);
      request.setContentLength(static_cast<std::streamsize>(body.size()));
      session.sendRequest(request).write(body.data(), static_cast<std::streamsize>(body.size()));
      Poco::Net::HTTPResponse response;
      std::istream& in = session.receiveResponse(response);
      answer.clear();
      Poco::StreamCopier::copyToString(in, answer);
      if (response.getStatus() == 200) return true;
      Fail(aState, "unexpected answer: " + answer);
      return false;
    });
    if (!aState.error_occurred() && received.load() != static_cast<std::int64_t>(aState.iterations()))
      Fail(aState, "the event was not published once per callback");
    if (failed) Fail(aState, "the journal failed");
    if (journal && !aState.error_occurred() && journal->Journal().Query({}).empty())
      Fail(aState, "nothing in the journal");
    client.Close();
    UnbindClientEvents(client);
  } catch (const std::exception& e) {
    Fail(aState, e.what());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

} // namespace

BENCHMARK_CAPTURE(Run, journal, true)->Name("BM_CallbackJournal/ours");
BENCHMARK_CAPTURE(Run, none, false)->Name("BM_CallbackJournal/baseline");

int main(int argc, char** argv) { return RunOnOneCpu(argc, argv); }
