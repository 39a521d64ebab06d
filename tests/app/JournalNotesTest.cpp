// What the journal tells its listener: each committed state with the row's id, in the order
// of the commits, from any thread, outside its lock.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JournalTestSupport.h"

using namespace lork;
using namespace lork::journaltest;

namespace {

class JournalNotesTest : public JournalFixture {
protected:
  void SetUp() override {
    J = Open();
    J->SetOnChange([this](const TJournalNote& aNote) {
      std::lock_guard<std::mutex> g(Lock);
      Notes.push_back(aNote);
    });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<std::string> r;
    for (const TJournalNote& n : Notes)
      r.push_back(std::to_string(n.Message) + " " + std::string(JournalName(n.Direction)) + " " +
                  std::string(JournalName(n.State)) + (n.New ? " new" : "") +
                  (n.Code ? " code " + std::to_string(*n.Code) : ""));
    return r;
  }
  std::unique_ptr<TJournal> J;
  std::mutex Lock;
  std::vector<TJournalNote> Notes;
};

} // namespace

TEST_F(JournalNotesTest, EachCommittedStateIsToldWithItsRowAndARefusedMoveIsNot) {
  const std::int64_t session = J->BeginSession("5000");
  const std::int64_t a = J->AddOutbound(Sms("420601000001", "one"), TJournalState::Queued);
  ASSERT_TRUE(J->Claim(a, "me"));
  J->Sent(a, session, 5001);
  J->Accepted(session, 5001, "420601000001", 0);
  J->Receipt(session, 5001, "420601000001", 45000.5, 45000.6);
  EXPECT_FALSE(J->Move(a, TJournalState::Queued)) << "delivered is final";
  const std::int64_t b = J->AddOutbound(Sms("420601000002", "two"));
  J->Refused(b, 53, "no credit");
  const std::int64_t in = J->AddInbound(Mo("900", "420601000009", "hello"), session);
  // A notice for a message nobody sent is a row of its own.
  const TJournalNotice orphan = J->Accepted(session, 7777, "420601000003", 1);
  ASSERT_EQ(orphan.Outcome, TJournalOutcome::Orphan);

  const std::string A = std::to_string(a), B = std::to_string(b), I = std::to_string(in),
                    O = std::to_string(orphan.Message);
  EXPECT_EQ(Seen(), (std::vector<std::string>{A + " out queued new", A + " out sending", A + " out sent",
                                               A + " out accepted code 0", A + " out delivered",
                                               B + " out sending new", B + " out refused code 53",
                                               I + " in received new", O + " out failed new code 1"}));
  std::lock_guard<std::mutex> g(Lock);
  const TJournalNote& inbound = Notes[7];
  EXPECT_EQ(inbound.Number, "420601000009");
  EXPECT_EQ(inbound.Content, "hello");
  EXPECT_EQ(Notes[6].Text, "no credit");
}

TEST_F(JournalNotesTest, ABatchAndItsCancellationAreToldPerMessage) {
  const std::int64_t batch = J->AddBatch("b", {Sms("420601000001", "x"), Sms("420601000002", "y")});
  ASSERT_EQ(J->CancelBatch(batch), 2);
  const std::vector<std::string> seen = Seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].find("queued new"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("queued new"), std::string::npos) << seen[1];
  EXPECT_EQ(seen[2].substr(0, seen[2].find(' ')), seen[0].substr(0, seen[0].find(' ')));
  EXPECT_NE(seen[3].find("cancelled"), std::string::npos) << seen[3];
}

// Writers on two threads: every note comes, one at a time, each message's in the order its
// states were committed; a listener may read the journal, and finds the row committed.
TEST_F(JournalNotesTest, NotesOfConcurrentWritersComeOneAtATimeInCommitOrder) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false}, stale{false};
  std::map<std::int64_t, std::vector<TJournalState>> byMessage;
  J->SetOnChange([&](const TJournalNote& aNote) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    byMessage[aNote.Message].push_back(aNote.State);
    // Committed before it is told: the row is there (in this state or a later one).
    if (!J->Details(aNote.Message)) stale = true;
    inside.fetch_sub(1);
  });
  constexpr int PerThread = 150;
  const std::int64_t session = J->BeginSession("1");
  const auto writer = [&](int aBase) {
    for (int i = 0; i < PerThread; ++i) {
      const std::int64_t id = J->AddOutbound(Sms("42060" + std::to_string(aBase + i), "t"), TJournalState::Queued);
      J->Claim(id, "w");
      J->Sent(id, session, aBase + i);
    }
  };
  std::thread t1(writer, 100000), t2(writer, 200000);
  t1.join();
  t2.join();
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(stale);
  ASSERT_EQ(byMessage.size(), 2u * PerThread);
  for (const auto& [id, states] : byMessage)
    EXPECT_EQ(states, (std::vector<TJournalState>{TJournalState::Queued, TJournalState::Sending, TJournalState::Sent}))
        << id;
}
