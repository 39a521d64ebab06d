// The outbox over a real journal file: order, outcomes, restarts, pacing on a fake clock,
// batches, resend and validity.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "OutboxTestSupport.h"
#include "common/WaitFor.h"

namespace lork {
namespace {

using namespace journaltest;
using namespace outboxtest;

// Three messages of three kinds are queued, and the outbox and journal are closed. A second
// opening of the same file must find all three, hand them to the sender in the order they were
// queued, and carry every field through unchanged.
TEST_F(OutboxTest, QueuedMessagesSurviveARestartAndGoOutOldestFirstAsQueued) {
  TJournalOutbound mms;
  mms.Kind = TJournalKind::MMS;
  // The number holds two entries separated by ';'; the test only checks that this string comes
  // back as it was given.
  mms.Number = "601000003;a@example.com";
  mms.CC = "601000004";
  mms.BCC = "601000005";
  mms.Content = "<text>Hi</text>";
  mms.BillKey = "key";
  mms.EventBill = "ev";
  mms.BillNumber = "601999999";
  // The length argument makes the content exactly these three bytes, whatever their values, so the
  // test can check that binary content survives the file unchanged.
  TJournalOutbound binary = Sms("601000002", std::string("\x01\x00\xFF", 3));
  binary.Kind = TJournalKind::BinarySMS;
  TJournalOutbound sms = Sms("601000001", "first");
  sms.Report = true;
  sms.MessageClass = 1;
  sms.ValidityHours = 24;
  // Filled in queue order, so ids[i] is the id the i-th message must have when it is handed to the
  // sender.
  std::vector<std::int64_t> ids;
  {
    // Inside this block, the outbox and journal are destroyed at its closing brace. Everything the
    // second half reads must therefore come from the file, not from memory.
    auto journal = Open();
    TOutbox outbox(*journal, FakeTime());
    for (const TJournalOutbound& m : {sms, binary, mms}) ids.push_back(outbox.Queue(m));
    EXPECT_EQ(outbox.Length(), 3);
  }
  // The fixture's Open begins a session on every opening, so this second opening adds a session of
  // its own.
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  EXPECT_EQ(outbox.Length(), 3);
  std::vector<TJournalRow> got;
  // With no answer given, Recorder answers Sent(1000 + n), where n is the count of rows received
  // so far. The first row therefore gets 1001, the second 1002 and the third 1003.
  const TOutboxDrainResult r = outbox.Drain(Recorder(got));
  EXPECT_EQ(r.Reason, R::Empty);
  EXPECT_EQ(r.Sent, 3);
  ASSERT_EQ(got.size(), 3u);
  // Handing order is checked against the queue order sms, binary, mms, not against kind or number.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i].Id, ids[i]) << i;
  EXPECT_EQ(got[0].Content, "first");
  EXPECT_TRUE(got[0].Report);
  EXPECT_EQ(got[0].MessageClass, 1);
  EXPECT_EQ(got[0].ValidityHours, 24);
  EXPECT_EQ(got[1].Kind, TJournalKind::BinarySMS);
  EXPECT_EQ(got[1].Content, std::string("\x01\x00\xFF", 3));
  EXPECT_EQ(got[2].Kind, TJournalKind::MMS);
  EXPECT_EQ(got[2].Number, mms.Number);
  EXPECT_EQ(got[2].CC, "601000004");
  EXPECT_EQ(got[2].BCC, "601000005");
  EXPECT_EQ(got[2].Content, mms.Content);
  EXPECT_EQ(got[2].BillKey, "key");
  EXPECT_EQ(got[2].EventBill, "ev");
  EXPECT_EQ(got[2].BillNumber, "601999999");
  for (std::size_t i = 0; i < 3; ++i) {
    const TJournalRow row = Row(*journal, ids[i]);
    EXPECT_EQ(row.State, TJournalState::Sent) << i;
    // The our-id of 1001 + i comes from the Recorder's numbering, so it also confirms which answer
    // was stored on which row.
    EXPECT_EQ(row.OurId, std::to_string(1001 + i)) << i;
    // Who sent it is in its "sending" change; the message's text is left to the platform.
    EXPECT_EQ(row.CodeText, "") << i;
    // The details carry the row's history of changes alongside the row itself.
    const std::optional<TJournalDetails> details = journal->Details(ids[i]);
    ASSERT_TRUE(details);
    EXPECT_TRUE(std::any_of(details->Changes.begin(), details->Changes.end(), [&](const TJournalChange& c) {
      return c.State == TJournalState::Sending && c.Text == outbox.Owner();
    })) << i;
  }
  EXPECT_EQ(outbox.Length(), 0);
  // The queue is empty, so a second drain sends nothing and leaves the recorded vector at three.
  EXPECT_EQ(outbox.Drain(Recorder(got)).Sent, 0);
  EXPECT_EQ(got.size(), 3u);
}

// A platform's notice may come before its answer to the request: the id the request carries
// is recorded by the claim, so that the notice finds its message (an MMS's id comes with the
// answer).
TEST_F(OutboxTest, TheIdASendWillCarryIsOnRecordBeforeItsRequestLeaves) {
  // A notice that overtakes the answer to the request must already find its message. The id is
  // therefore written when the message is claimed, not when the answer comes back.
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  // A second session besides the one Open began. The reserved ids and the notices below name this
  // session.
  const std::int64_t session = journal->BeginSession("5000");
  TJournalOutbound mms;
  mms.Kind = TJournalKind::MMS;
  mms.Number = "601000009";
  mms.Content = "<text>Hi</text>";
  const std::vector<std::int64_t> ids = {outbox.Queue(Sms("601000001", "one")), outbox.Queue(mms),
                                         outbox.Queue(Sms("601000002", "two"))};
  // The counter is incremented before use, so the first SMS reserves 5001 and the second 5002. The
  // MMS reserves nothing.
  std::int64_t next = 5000;
  TOutboxDrainOptions options;
  // Returning nullopt for an MMS leaves its id unreserved. Each SMS gets the session and the next
  // number, which the claim writes before the sender runs.
  options.Reserve = [&](const TJournalRow& aRow) -> std::optional<TJournalSendId> {
    if (aRow.Kind == TJournalKind::MMS) return std::nullopt;
    return TJournalSendId{session, ++next};
  };
  int sent = 0;
  const TOutboxDrainResult r = outbox.Drain(
      [&](const TJournalRow& aRow) {
        // Reading the row inside the sender shows what is committed before the request leaves: the
        // message is Sending, with its reserved id if it had one.
        const TJournalRow before = Row(*journal, aRow.Id);
        EXPECT_EQ(before.State, TJournalState::Sending) << aRow.Id;
        TOutboxOutcome o;
        o.Session = session;
        if (aRow.Kind == TJournalKind::MMS) {
          EXPECT_EQ(before.OurId, "") << "an MMS's id is recorded with its answer";
          o.OurId = 7000;
          o.PlatformId = "MMS-1";
        } else {
          // Reserve ran for this row just before the sender, so next still holds the id that was
          // reserved for it.
          EXPECT_EQ(before.OurId, std::to_string(next)) << aRow.Id;
          EXPECT_EQ(before.Session, session) << aRow.Id;
          o.OurId = next;
          // The acceptance overtakes the answer.
          const TJournalNotice n = journal->Accepted(session, next, aRow.Number, 0);
          EXPECT_EQ(n.Message, aRow.Id);
          EXPECT_EQ(n.Outcome, TJournalOutcome::Applied);
        }
        ++sent;
        return o;
      },
      options);
  EXPECT_EQ(r.Sent, 3);
  EXPECT_EQ(sent, 3);
  // Only the three queued messages exist. The acceptances were merged into their messages, and
  // none was stored as a row of its own.
  EXPECT_EQ(journal->Query({}).size(), 3u) << "no notice kept as a row of its own";
  // Both SMSs end Accepted: the later Sent answer does not undo the earlier acceptance. The MMS
  // ends Sent, with the id 7000 from its answer.
  const std::array<std::tuple<TJournalState, const char*>, 3> expected{
      {{TJournalState::Accepted, "5001"}, {TJournalState::Sent, "7000"}, {TJournalState::Accepted, "5002"}}};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const TJournalRow row = Row(*journal, ids[i]);
    EXPECT_EQ(row.State, std::get<0>(expected[i])) << i;
    EXPECT_EQ(row.OurId, std::get<1>(expected[i])) << i;
    // Every message has a send time, including those whose acceptance arrived before the answer.
    EXPECT_NE(row.Sent, 0) << i;
  }
}

// At full speed a message's answer is committed with the next message's claim; whatever the
// pace, an answer is on record before it is told, before the next message goes out, and when
// the drain returns (however it ends).
TEST_F(OutboxTest, EachAnswerIsOnRecordWhenToldAndBeforeTheNextMessageGoesOut) {
  // Each case gives a pace, a limit or a stop, and the number of messages the sender must get
  // under it.
  struct TCase {
    const char* Name;
    double Rate;
    int Limit;       // 0: none
    int StopAfter;   // 0: never
    int Handed;      // messages the sender gets
  };
  // Five messages are queued each time. A limit of 2 hands out 2, and a stop after 3 hands out 3.
  const std::array<TCase, 4> cases{{
      {"full speed", 0, 0, 0, 5},
      {"paced", 10, 0, 0, 5},
      {"a limit", 0, 2, 0, 2},
      {"stopped", 0, 0, 3, 3},
  }};
  for (const TCase& c : cases) {
    auto journal = Open();
    std::vector<std::int64_t> handed;
    // Sent in the journal is how a message's answer shows as recorded.
    const auto onRecord = [&](std::int64_t aId) { return Row(*journal, aId).State == TJournalState::Sent; };
    TOutboxOptions paced = FakeTime(c.Rate);
    // Wraps the fixture's fake sleep. Before any wait it checks that every message handed so far
    // is recorded, then calls the fake sleep so the fake clock still moves.
    paced.Sleep = [&, sleep = paced.Sleep](std::int64_t aMicroseconds) {
      for (std::int64_t before : handed) EXPECT_TRUE(onRecord(before)) << c.Name << " waits with #" << before;
      sleep(aMicroseconds);
    };
    TOutbox outbox(*journal, paced);
    for (auto& r : Recipients(5)) outbox.Queue(Sms(r.first, r.second));
    TOutboxDrainOptions options;
    options.Limit = c.Limit;
    // The stop is checked by the drain, and here it becomes true once StopAfter messages have been
    // handed to the sender.
    options.Stop = [&] { return c.StopAfter > 0 && static_cast<int>(handed.size()) >= c.StopAfter; };
    int told = 0;
    // Each message is reported after its answer. At that point the answer must already be in the
    // journal.
    options.OnSent = [&](std::int64_t aId, const TOutboxOutcome&) {
      ++told;
      EXPECT_TRUE(onRecord(aId)) << c.Name << " #" << aId;
    };
    outbox.Drain(
        [&](const TJournalRow& aRow) {
          // By the time the next message reaches the sender, every earlier answer is committed.
          for (std::int64_t before : handed) EXPECT_TRUE(onRecord(before)) << c.Name << " #" << before;
          handed.push_back(aRow.Id);
          // Each message gets its own our-id, 1001 onward, in the order it was handed out.
          return Sent(1000 + static_cast<std::int64_t>(handed.size()));
        },
        options);
    ASSERT_EQ(static_cast<int>(handed.size()), c.Handed) << c.Name;
    EXPECT_EQ(told, c.Handed) << c.Name;
    // After the drain returns, the last message is recorded too, although no next claim followed
    // to commit its answer with.
    for (std::int64_t id : handed) EXPECT_TRUE(onRecord(id)) << c.Name << " #" << id;
  }
  // The answer is on record even when the next message's claim is not made.
  auto journal = Open();
  const std::int64_t answered = journal->AddOutbound(Sms("601000001", "answered"));
  const std::int64_t taken = journal->AddOutbound(Sms("601000002", "taken"), TJournalState::Queued);
  // Another owner holds this message, so the combined call below cannot claim it.
  ASSERT_TRUE(journal->Claim(taken, "another program"));
  // The call records the answer of one message and claims the next in one step. It returns false
  // because the claim fails, yet the answer is still written, as the next two lines check.
  EXPECT_FALSE(journal->SentAndClaim({answered, 1, 1234, ""}, taken, "test"));
  EXPECT_EQ(Row(*journal, answered).State, TJournalState::Sent);
  EXPECT_EQ(Row(*journal, answered).OurId, "1234");
}

// The drain reads the queue a page at a time: what happens to a message of that page
// meanwhile (taken by another program, cancelled, its batch paused) is seen at its claim.
TEST_F(OutboxTest, AMessageChangedAfterItsPageWasReadIsPassedOver) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  const std::int64_t first = outbox.Queue(Sms("601000001", "one"));
  const std::int64_t cancelled = outbox.Queue(Sms("601000002", "two"));
  const std::int64_t taken = outbox.Queue(Sms("601000003", "three"));
  // A two-message batch built from an empty template and two generated recipients.
  const std::int64_t batch = outbox.QueueBatch("b", Sms("", ""), Recipients(2));
  std::vector<TJournalRow> got;
  // While the first message is being sent, three other messages are changed behind the drain's
  // back: one is cancelled, one is claimed by another owner, and a batch is paused.
  const TOutboxDrainResult r = outbox.Drain(Recorder(got, [&](const TJournalRow& aRow) {
    if (aRow.Id == first) {
      EXPECT_TRUE(journal->Move(cancelled, TJournalState::Cancelled));
      EXPECT_TRUE(journal->Claim(taken, "another program"));
      EXPECT_TRUE(outbox.Pause(batch));
    }
    return Sent(1000 + static_cast<std::int64_t>(got.size()));
  }));
  // The drain had already read these messages on its page, yet it sends none of them. Each is
  // turned away when the drain tries to claim it.
  EXPECT_EQ(r.Sent, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Id, first);
  EXPECT_EQ(Row(*journal, cancelled).State, TJournalState::Cancelled);
  // The message taken by the other program stays Sending under that owner. The drain does not
  // change it.
  EXPECT_EQ(Row(*journal, taken).State, TJournalState::Sending);
  // The paused batch keeps both its messages queued.
  EXPECT_EQ(outbox.Progress(batch).Counts.Queued, 2);
}

TEST_F(OutboxTest, MessagesThatCannotBeSentAreRefusedBeforeTheyAreQueued) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  // Each case spoils one field of an otherwise valid SMS.
  struct TCase {
    const char* Name;
    std::function<void(TJournalOutbound&)> Spoil;
  };
  const std::array<TCase, 5> cases{{
      {"no recipient", [](TJournalOutbound& m) { m.Number.clear(); }},
      {"blank recipients", [](TJournalOutbound& m) { m.Number = " ; "; }},
      {"class 4", [](TJournalOutbound& m) { m.MessageClass = 4; }},
      {"class -2", [](TJournalOutbound& m) { m.MessageClass = -2; }},
      {"negative validity", [](TJournalOutbound& m) { m.ValidityHours = -1; }},
  }};
  for (const TCase& c : cases) {
    TJournalOutbound m = Sms("601000001", "x");
    c.Spoil(m);
    // Queue throws before anything is written, so each spoiled message leaves no row behind.
    EXPECT_THROW(outbox.Queue(m), EOutboxError) << c.Name;
  }
  // None of the refused messages reached the outbox.
  EXPECT_EQ(outbox.Length(), 0);
}

// What each outcome leaves in the journal, and whether the drain goes on to the next message.
TEST_F(OutboxTest, EachOutcomeIsRecordedAndOnlyFinalOnesLetTheDrainGoOn) {
  // SecondSent says whether the drain goes on to the second message after the first one's outcome.
  struct TCase {
    K Kind;
    TJournalState State;
    R Reason;
    bool SecondSent;
  };
  // Sent and Refused are final, so the drain moves on and ends Empty. NotDelivered and Unknown end
  // the drain and give it as the reason.
  const std::array<TCase, 4> cases{{
      {K::Sent, TJournalState::Sent, R::Empty, true},
      {K::Refused, TJournalState::Refused, R::Empty, true},
      {K::NotDelivered, TJournalState::Queued, R::NotDelivered, false},
      {K::Unknown, TJournalState::Unknown, R::Unknown, false},
  }};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    // The journal file and its two companion files are removed, so each case starts with an empty
    // journal. This keeps ids and states from leaking between cases.
    std::filesystem::remove_all(Dir.Path() / "journal.db");
    std::filesystem::remove(Dir.Path() / "journal.db-wal");
    std::filesystem::remove(Dir.Path() / "journal.db-shm");
    auto journal = Open();
    TOutbox outbox(*journal, FakeTime());
    const std::int64_t first = outbox.Queue(Sms("601000001", "one"));
    const std::int64_t second = outbox.Queue(Sms("601000002", "two"));
    std::vector<TJournalRow> got;
    const TOutboxDrainResult r = outbox.Drain(Recorder(got, [&](const TJournalRow& aRow) {
      // Only the first message gets the case's outcome, with code 53 and its text. The second is
      // always answered Sent(7).
      return aRow.Id == first ? Outcome(c.Kind, 53, "User has no credit") : Sent(7);
    }));
    EXPECT_EQ(r.Reason, c.Reason);
    // When the drain stops at the first message, the second is never handed out.
    EXPECT_EQ(got.size(), c.SecondSent ? 2u : 1u);
    const TJournalRow row = Row(*journal, first);
    EXPECT_EQ(row.State, c.State);
    if (c.Kind == K::Refused) {
      EXPECT_EQ(row.Code, 53);
      EXPECT_EQ(row.CodeText, "User has no credit");
    }
    if (c.Kind != K::Sent) {
      // Every outcome except Sent puts the platform's text in the message's last change.
      EXPECT_EQ(journal->Details(first)->Changes.back().Text, "User has no credit");
    }
    EXPECT_EQ(Row(*journal, second).State, c.SecondSent ? TJournalState::Sent : TJournalState::Queued);

    // The next drain: a message not delivered goes again; a refused or unknown one never.
    got.clear();
    // A NotDelivered message went back to Queued, so this drain sends it again and it ends Sent.
    // Refused and Unknown are never taken up again.
    outbox.Drain(Recorder(got));
    std::set<std::int64_t> sentAgain;
    for (const TJournalRow& g : got) sentAgain.insert(g.Id);
    EXPECT_EQ(sentAgain.count(first), c.Kind == K::NotDelivered ? 1u : 0u);
    EXPECT_EQ(Row(*journal, first).State, c.Kind == K::NotDelivered ? TJournalState::Sent : c.State);
  }
}

// If the sender throws, the exception leaves the drain. The claimed message is marked Unknown,
// because nothing says whether the platform got it.
TEST_F(OutboxTest, ASenderThatThrowsLeavesItsMessageUnknown) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  const std::int64_t id = outbox.Queue(Sms("601000001", "one"));
  outbox.Queue(Sms("601000002", "two"));
  EXPECT_THROW(outbox.Drain([](const TJournalRow&) -> TOutboxOutcome { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(Row(*journal, id).State, TJournalState::Unknown);
  // The second message was never claimed, so it is still in the outbox.
  EXPECT_EQ(outbox.Length(), 1);
}

TEST_F(OutboxTest, FailuresMapToTheirOutcomes) {
  struct TCase {
    TSendFailure Failure;
    K Kind;
    int Code;
  };
  // Read from the table: an error code makes the outcome Refused with that code, and HTTP 503, 429
  // or 408 make it NotDelivered with the status as the code. HTTP 403 is Refused, while 500, a
  // timeout or a code of -1 are Unknown with the code noted.
  const std::array<TCase, 12> cases{{
      {{false, false, 0, 0, ""}, K::NotDelivered, 0},             // no session
      {{false, true, 0, 0, "Connection is inactive"}, K::NotDelivered, 0},
      {{true, false, 0, 0, "Connection refused"}, K::NotDelivered, 0}, // connect refused
      {{true, true, 53, 0, "User has no credit"}, K::Refused, 53},
      {{true, true, 404, 0, "404 Not Found"}, K::Refused, 404},      // an HTTP-range err_code
      {{true, true, 0, 503, "503 Service Unavailable"}, K::NotDelivered, 503},
      {{true, true, 0, 429, "429"}, K::NotDelivered, 429},
      {{true, true, 0, 408, "408 Request Timeout"}, K::NotDelivered, 408},
      {{true, true, 0, 403, "403 Forbidden"}, K::Refused, 403},
      {{true, true, 0, 500, "500 Internal Server Error"}, K::Unknown, 500},
      {{true, true, 0, 0, "Read timed out"}, K::Unknown, 0},
      {{true, true, -1, 0, "Expected command \"snd_rsp\""}, K::Unknown, 0},
  }};
  for (const TCase& c : cases) {
    const TOutboxOutcome o = OutboxOutcomeOf(c.Failure);
    EXPECT_EQ(o.Kind, c.Kind) << c.Failure.Text << " " << c.Failure.HTTPStatus;
    EXPECT_EQ(o.Code, c.Code) << c.Failure.Text;
    // The text is only compared when the failure carries one.
    if (!c.Failure.Text.empty()) {
      EXPECT_EQ(o.Text, c.Failure.Text);
    }
  }
  // Even a failure with no text gets a non-empty text in its outcome.
  EXPECT_FALSE(OutboxOutcomeOf({false, false, 0, 0, ""}).Text.empty());
}

// --- pacing ---------------------------------------------------------------------------------

TEST_F(OutboxTest, MessagesGoOutAtTheSetRateOnTheClockGiven) {
  struct TCase {
    double Rate;
    // The interval is a second divided by the rate: 10 a second gives 100000 µs, and 250 a second
    // gives 4000 µs. A rate of 0 means no pacing at all.
    std::int64_t Interval; // microseconds between two sends
  };
  const std::array<TCase, 4> cases{{{10, 100000}, {1, 1000000}, {250, 4000}, {0, 0}}};
  for (const TCase& c : cases) {
    auto journal = Open();
    TOutbox outbox(*journal, FakeTime(c.Rate));
    // The clock is set after the outbox is built. The first message goes at 5 s without waiting,
    // and each later one one interval on.
    Fake = 5000000;
    for (auto& r : Recipients(30)) outbox.Queue(Sms(r.first, r.second));
    std::vector<std::int64_t> at;
    // Each send's time is taken from the fake clock, which only the fake sleep moves.
    outbox.Drain([&](const TJournalRow&) {
      at.push_back(Fake);
      return Sent(1);
    });
    ASSERT_EQ(at.size(), 30u) << c.Rate;
    for (std::size_t i = 0; i < at.size(); ++i)
      EXPECT_EQ(at[i], 5000000 + static_cast<std::int64_t>(i) * c.Interval) << c.Rate << " #" << i;
    // 30 messages at 10 a second take 3 s: the next may go 3 s after the first.
    if (c.Rate == 10) {
      // 29 intervals of 0.1 s put the last send at 2.9 s after the first. Adding one more interval
      // gives 3 s.
      EXPECT_EQ(at.back() + c.Interval - at.front(), 3000000);
    }
    // Thirty messages need 29 waits when paced, and none at rate 0.
    EXPECT_EQ(Sleeps.size(), c.Rate > 0 ? 29u : 0u) << c.Rate;
    // The fixture lives for the whole test, so its recorded sleeps must be cleared between cases.
    Sleeps.clear();
  }
}

TEST_F(OutboxTest, APausedBatchStopsAndResumesAtTheRateWithoutABurst) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime(10));
  const std::int64_t batch = outbox.QueueBatch("b", Sms("", ""), Recipients(30));
  std::vector<std::int64_t> at;
  // The operator pauses after the tenth message, while the drain runs.
  const auto sender = [&](const TJournalRow&) {
    at.push_back(Fake);
    // The tenth message pauses its own batch, so the remaining twenty stop being ready within this
    // same drain.
    if (at.size() == 10) {
      EXPECT_TRUE(outbox.Pause(batch));
    }
    return Sent(1);
  };
  // The drain ends Empty, not Paused, because paused messages are no longer ready to send.
  TOutboxDrainResult r = outbox.Drain(sender);
  EXPECT_EQ(r.Reason, R::Empty);
  EXPECT_EQ(r.Sent, 10);
  EXPECT_EQ(outbox.Progress(batch).Counts.State, TJournalBatchState::Paused);
  EXPECT_EQ(outbox.Length(), 20); // paused messages are still in the outbox
  EXPECT_EQ(outbox.Drain(sender).Sent, 0);

  // The minute passes on the fake clock only, with no sleep.
  Fake += 60000000; // a minute later
  const std::int64_t resumedAt = Fake;
  EXPECT_TRUE(outbox.Resume(batch));
  r = outbox.Drain(sender);
  EXPECT_EQ(r.Sent, 20);
  ASSERT_EQ(at.size(), 30u);
  // After the pause, the first message goes at once. The rest follow 0.1 s apart, with no burst to
  // make up for the lost minute.
  for (std::size_t i = 10; i < 30; ++i) EXPECT_EQ(at[i], resumedAt + static_cast<std::int64_t>(i - 10) * 100000) << i;
  EXPECT_EQ(outbox.Progress(batch).Counts.Sent, 30);
}

TEST_F(OutboxTest, AStopRequestEndsTheDrainBetweenMessagesAndDuringAWait) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime(10));
  for (auto& r : Recipients(10)) outbox.Queue(Sms(r.first, r.second));
  int sent = 0;
  TOutboxDrainOptions options;
  // Asks to stop once the clock passes 0.25 s: during the wait for the fourth slot.
  options.Stop = [this] { return Fake > 250000; };
  TOutboxDrainResult r = outbox.Drain([&](const TJournalRow&) { return ++sent, Sent(1); }, options);
  EXPECT_EQ(r.Reason, R::Stopped);
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(outbox.Length(), 7);
  // With the stop cleared and a limit of 4, the next drain sends four more and gives Limit as its
  // reason, bringing the count from 3 to 7.
  options.Stop = {};
  options.Limit = 4;
  r = outbox.Drain([&](const TJournalRow&) { return ++sent, Sent(1); }, options);
  EXPECT_EQ(r.Reason, R::Limit);
  EXPECT_EQ(sent, 7);
}

TEST_F(OutboxTest, TheDefaultSleepIsWokenByResumeAndCancel) {
  auto journal = Open();
  // Without Clock or Sleep set, the outbox uses its default clock and sleep. The test depends on
  // that sleep being woken early.
  TOutboxOptions options;
  options.Owner = OutboxOwner("test");
  options.Rate = 0.001; // one message in 1000 s: the second waits until woken
  TOutbox outbox(*journal, options);
  const std::int64_t batch = outbox.QueueBatch("b", Sms("", ""), Recipients(2));
  std::atomic<bool> stop{false};
  TOutboxDrainOptions drain;
  drain.Stop = [&] { return stop.load(); };
  std::atomic<int> sent{0};
  // The drain runs on its own thread, because after the first message it waits for the next slot.
  std::thread drainer([&] { outbox.Drain([&](const TJournalRow&) { return ++sent, Sent(1); }, drain); });
  EXPECT_TRUE(WaitFor([&] { return sent == 1; }, 10000));
  // The stop is set before the cancel, so the drain sees it as soon as it is woken.
  stop = true;
  // The cancel marks the one queued message of the batch, returns 1, and wakes the drainer from
  // its wait.
  EXPECT_EQ(outbox.Cancel(batch), 1); // wakes the wait; the drain sees the stop
  // The join returns only because the wait was woken; otherwise it would take the full wait for
  // the second slot.
  drainer.join();
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(outbox.Progress(batch).Counts.Cancelled, 1);
}

// --- batches, progress, resend, validity --------------------------------------------------------

TEST_F(OutboxTest, ABatchIsQueuedAllOrNothingAndCancelledWithItsRest) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  auto twice = Recipients(5);
  // Copying one recipient gives the batch a duplicate number.
  twice.push_back(twice[2]);
  EXPECT_THROW(outbox.QueueBatch("dup", Sms("", ""), twice), EOutboxError);
  // The journal itself keeps a batch whole: a second row for one number fails them all.
  std::vector<TJournalOutbound> rows{Sms("601000001", "a"), Sms("601000002", "b"), Sms("601000001", "c")};
  // The journal enforces the same rule on its own: two rows for one number fail the whole batch.
  EXPECT_THROW(journal->AddBatch("dup", rows), EJournalError);
  EXPECT_EQ(outbox.Length(), 0);
  // Neither failed batch left any row in the journal.
  EXPECT_EQ(journal->Query({}).size(), 0u);

  const std::int64_t batch = outbox.QueueBatch("b", Sms("", ""), Recipients(10));
  TOutboxDrainOptions three;
  three.Limit = 3;
  std::vector<TJournalRow> got;
  outbox.Drain(Recorder(got), three);
  // Three messages were sent, so the cancel marks the remaining seven and returns that count.
  EXPECT_EQ(outbox.Cancel(batch), 7);
  // An id with no batch returns -1.
  EXPECT_EQ(outbox.Cancel(batch + 100), -1);
  EXPECT_FALSE(outbox.Resume(batch)); // cancelled is final
  EXPECT_EQ(outbox.Drain(Recorder(got)).Sent, 0);
  const TJournalBatchCounts counts = outbox.Progress(batch).Counts;
  EXPECT_EQ(counts.Total, 10);
  EXPECT_EQ(counts.Sent, 3);
  EXPECT_EQ(counts.Cancelled, 7);
  EXPECT_EQ(counts.State, TJournalBatchState::Cancelled);
  // Batch rows have consecutive ids here, so the message after the last sent one is the first
  // cancelled one.
  const TJournalDetails last = *journal->Details(got.back().Id + 1);
  EXPECT_EQ(last.Message.State, TJournalState::Cancelled);
  EXPECT_EQ(last.Changes.back().Text, "the batch was cancelled");
}

TEST_F(OutboxTest, APausedBatchIsKeptBackFromEveryProgramOnTheJournal) {
  auto first = Open();
  // Two journals open the same file, as two programs would.
  auto second = Open();
  TOutbox window(*first, FakeTime(0, "window"));
  TOutbox other(*second, FakeTime(0, "lorkctl"));
  const std::int64_t batch = window.QueueBatch("b", Sms("", ""), Recipients(4));
  const std::int64_t single = window.Queue(Sms("601999999", "single"));
  EXPECT_TRUE(window.Pause(batch));
  std::vector<TJournalRow> got;
  // The other program sends only the single message. It sees the pause through the file, not
  // through the window's outbox.
  EXPECT_EQ(other.Drain(Recorder(got)).Sent, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Id, single);
  // The single message was queued after the batch, so the id just below it is the batch's last
  // message. Even a direct claim of it fails while the batch is paused.
  EXPECT_FALSE(second->Claim(got[0].Id - 1, other.Owner())); // a paused batch's message cannot be claimed
  EXPECT_TRUE(window.Resume(batch));
  // After the resume, the other program sends all four batch messages.
  EXPECT_EQ(other.Drain(Recorder(got)).Sent, 4);
}

// The list a program shows of the batches: every one with its name, time and state, or only
// those that still have messages to send (a paused one among them, a finished or cancelled
// one not).
TEST_F(OutboxTest, BatchesAreListedOldestFirstAndThoseWaitingApart) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  const std::int64_t done = outbox.QueueBatch("done", Sms("", ""), Recipients(2));
  std::vector<TJournalRow> got;
  ASSERT_EQ(outbox.Drain(Recorder(got)).Sent, 2);
  // The wall clock moves on one second's worth of milliseconds, so the later batches get a later
  // creation time.
  Clock += 1000;
  // Each batch gets its own range of numbers.
  const std::int64_t paused = outbox.QueueBatch("paused", Sms("", ""), Recipients(3, 602000000));
  const std::int64_t cancelled = outbox.QueueBatch("cancelled", Sms("", ""), Recipients(3, 603000000));
  const std::int64_t waiting = outbox.QueueBatch("waiting", Sms("", ""), Recipients(1, 604000000));
  ASSERT_TRUE(outbox.Pause(paused));
  ASSERT_EQ(outbox.Cancel(cancelled), 3);
  // One message of the waiting batch is being sent by a program: still waiting.
  ASSERT_TRUE(journal->Claim(journal->Ready(0, 10).front().Id, outbox.Owner()));

  // False lists every batch, oldest first.
  const std::vector<TJournalBatch> all = journal->Batches(false);
  ASSERT_EQ(all.size(), 4u);
  const std::array<std::tuple<std::int64_t, const char*, TJournalBatchState>, 4> expected{{
      {done, "done", TJournalBatchState::Queued},
      {paused, "paused", TJournalBatchState::Paused},
      {cancelled, "cancelled", TJournalBatchState::Cancelled},
      {waiting, "waiting", TJournalBatchState::Queued},
  }};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all[i].Id, std::get<0>(expected[i])) << i;
    EXPECT_EQ(all[i].Name, std::get<1>(expected[i])) << i;
    EXPECT_EQ(all[i].State, std::get<2>(expected[i])) << i;
  }
  EXPECT_EQ(all[0].Created, T0);
  EXPECT_EQ(all[1].Created, T0 + 1000);

  // True keeps only batches with messages left: the paused one, and the waiting one whose message
  // is claimed.
  const std::vector<TJournalBatch> open = journal->Batches(true);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].Id, paused);
  EXPECT_EQ(open[1].Id, waiting);
}

TEST_F(OutboxTest, ProgressCountsAndTimeLeft) {
  struct TCase {
    TJournalBatchCounts Counts;
    double Rate;
    std::int64_t LeftMs;
    const char* Line;
    const char* Notes; // the line after its percentage
  };
  // The defaults make most cases only name the counts they need.
  const auto counts = [](std::int64_t aTotal, std::int64_t aQueued, std::int64_t aSent, std::int64_t aFailed,
                         std::int64_t aUnknown = 0, std::int64_t aCancelled = 0,
                         TJournalBatchState aState = TJournalBatchState::Queued) {
    TJournalBatchCounts c;
    c.State = aState;
    c.Total = aTotal;
    c.Queued = aQueued;
    c.Sent = aSent;
    c.Failed = aFailed;
    c.Unknown = aUnknown;
    c.Cancelled = aCancelled;
    return c;
  };
  const std::array<TCase, 7> cases{{
      {counts(30, 18, 12, 0), 10, 1800, "12/30 40%, 0:02 left", "0:02 left"},
      {counts(30, 0, 27, 2, 1), 10, 0, "30/30 100%, 2 failed, 1 unknown", "2 failed, 1 unknown"},
      {counts(30, 20, 5, 0, 0, 5), 10, 2000, "10/30 33%, 5 cancelled, 0:02 left", "5 cancelled, 0:02 left"},
      {counts(30, 18, 12, 0, 0, 0, TJournalBatchState::Paused), 10, 1800, "12/30 40%, paused", "paused"},
      {counts(36002, 36001, 1, 0), 10, 3600100, "1/36002 0%, 1:00:01 left", "1:00:01 left"},
      {counts(10, 10, 0, 0), 0, 0, "0/10 0%", ""},
      {counts(0, 0, 0, 0), 10, 0, "0/0 100%", ""},
  }};
  for (const TCase& c : cases) {
    // Progress wraps the counts alone, and the rate is given to each call.
    const TOutboxProgress p{c.Counts};
    EXPECT_EQ(p.TimeLeftMs(c.Rate), c.LeftMs) << c.Line;
    EXPECT_EQ(p.Line(c.Rate), c.Line);
    EXPECT_EQ(p.Notes(c.Rate), c.Notes) << c.Line;
  }
}

// The batches a window shows again at its start: those with messages left, paused ones too,
// each with its name; not a cancelled one, nor one whose messages are all done.
TEST_F(OutboxTest, OpenBatchesAreThoseWithMessagesLeft) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  const std::int64_t done = outbox.QueueBatch("done", Sms("", ""), Recipients(2));
  std::vector<TJournalRow> got;
  EXPECT_EQ(outbox.Drain(Recorder(got)).Sent, 2);
  const std::int64_t running = outbox.QueueBatch("running", Sms("", ""), Recipients(3));
  const std::int64_t paused = outbox.QueueBatch("paused", Sms("", ""), Recipients(2));
  const std::int64_t cancelled = outbox.QueueBatch("cancelled", Sms("", ""), Recipients(2));
  // One message of the running batch goes out, leaving it with two left.
  TOutboxDrainOptions one;
  one.Limit = 1;
  EXPECT_EQ(outbox.Drain(Recorder(got), one).Sent, 1);
  EXPECT_TRUE(outbox.Pause(paused));
  EXPECT_EQ(outbox.Cancel(cancelled), 2);
  // Open batches come in creation order: running, then paused. Done and cancelled are not among
  // them.
  EXPECT_EQ(journal->OpenBatches(), (std::vector<std::int64_t>{running, paused}));
  EXPECT_EQ(outbox.Progress(paused).Counts.Name, "paused");
  EXPECT_EQ(outbox.Progress(done).Counts.Name, "done");
  // An unknown batch gives empty counts rather than an error.
  EXPECT_EQ(outbox.Progress(done + 100).Counts.Total, 0);
}

TEST_F(OutboxTest, ResendQueuesACopyAndBothMessagesNoteIt) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  const std::int64_t unknown = outbox.Queue(Sms("601000001", "lost?"));
  // The timed-out answer leaves the message Unknown, the only state Resend accepts below.
  outbox.Drain([](const TJournalRow&) { return Outcome(K::Unknown, 0, "Read timed out"); });
  const std::int64_t waiting = outbox.Queue(Sms("601000002", "waiting"));
  // A resend is refused for a message still queued, for an id with no message, and for an inbound
  // message.
  EXPECT_THROW(outbox.Resend(waiting), EOutboxError);
  EXPECT_THROW(outbox.Resend(waiting + 100), EOutboxError);
  const std::int64_t inbound = journal->AddInbound(Mo("9", "601000003", "hi"));
  EXPECT_THROW(outbox.Resend(inbound), EOutboxError);

  // The copy is a new message queued after the waiting one, so it is sent after it.
  const std::int64_t copy = outbox.Resend(unknown);
  EXPECT_GT(copy, waiting);
  EXPECT_EQ(Row(*journal, unknown).State, TJournalState::Unknown);
  EXPECT_EQ(journal->Details(unknown)->Changes.back().Text, "resent as message " + std::to_string(copy));
  // The note on the original records the resend but does not change its state, which stays
  // Unknown.
  EXPECT_FALSE(journal->Details(unknown)->Changes.back().Applied);
  EXPECT_EQ(journal->Details(copy)->Changes.front().Text, "resend of message " + std::to_string(unknown));
  std::vector<TJournalRow> got;
  outbox.Drain(Recorder(got));
  ASSERT_EQ(got.size(), 2u);
  // Both go out in queue order, and the copy carries the original's content.
  EXPECT_EQ(got[0].Id, waiting);
  EXPECT_EQ(got[1].Id, copy);
  EXPECT_EQ(got[1].Content, "lost?");
  EXPECT_EQ(Row(*journal, unknown).State, TJournalState::Unknown);
}

TEST_F(OutboxTest, AMessageWhoseValidityEndedInTheOutboxIsCancelledNotSent) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  TJournalOutbound hour = Sms("601000001", "within the hour");
  // A validity of one hour, measured on the wall clock that the fixture's Clock drives.
  hour.ValidityHours = 1;
  const std::int64_t expired = outbox.Queue(hour);
  const std::int64_t forever = outbox.Queue(Sms("601000002", "no validity"));
  // Two hours pass on the wall clock, after the first message and before the third.
  Clock += 2 * Hour;
  const std::int64_t fresh = outbox.Queue(hour);
  std::vector<TJournalRow> got;
  const TOutboxDrainResult r = outbox.Drain(Recorder(got));
  // The expired message is counted and cancelled, never handed to the sender. A message with no
  // validity never expires, and the fresh copy is still inside its hour.
  EXPECT_EQ(r.Expired, 1);
  EXPECT_EQ(Row(*journal, expired).State, TJournalState::Cancelled);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Id, forever);
  EXPECT_EQ(got[1].Id, fresh);
}

} // namespace
} // namespace lork
