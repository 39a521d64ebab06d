// The outbox with several programs on one journal: drainers in threads and processes, and
// programs that die while sending.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "OutboxTestSupport.h"
#include "common/WaitFor.h"

namespace lork {
namespace {

using namespace journaltest;
using namespace outboxtest;

// --- several programs, and programs that die ------------------------------------------------

TEST_F(OutboxTest, TwoDrainersInThreadsNeverSendOneMessageTwice) {
  // Two threads, each with its own journal on the same file, drain one batch of 200. Each send is
  // counted under the lock, and every id must be sent once.
  constexpr int Count = 200;
  {
    auto journal = Open();
    TOutbox outbox(*journal, FakeTime());
    outbox.QueueBatch("b", Sms("", ""), Recipients(Count));
  }
  std::mutex lock;
  std::map<std::int64_t, int> sends;
  std::array<std::map<std::int64_t, int>, 2> byDrainer;
  const auto drain = [&](int aWhich) {
    TJournalOptions o = Options();
    // The long busy timeout lets each drainer wait out the other's hold on the journal instead of
    // failing.
    o.BusyTimeoutMs = 20000;
    TJournal journal(File, o);
    TOutbox outbox(journal, FakeTime(0, "drainer" + std::to_string(aWhich)));
    outbox.Drain([&](const TJournalRow& aRow) {
      std::lock_guard<std::mutex> g(lock);
      ++sends[aRow.Id];
      ++byDrainer[aWhich][aRow.Id];
      return Sent(aRow.Id);
    });
  };
  std::thread a(drain, 0), b(drain, 1);
  a.join();
  b.join();
  EXPECT_EQ(sends.size(), static_cast<std::size_t>(Count));
  for (const auto& [id, n] : sends) EXPECT_EQ(n, 1) << id;
  auto journal = Open();
  // The journal is reopened after both threads finish, and it must count all 200 as sent.
  EXPECT_EQ(journal->BatchCounts(1).Sent, Count);
}

TEST_F(OutboxTest, TwoDrainersInProcessesNeverSendOneMessageTwice) {
  constexpr int Count = 200;
  {
    auto journal = Open();
    TOutbox outbox(*journal, FakeTime());
    outbox.QueueBatch("b", Sms("", ""), Recipients(Count));
  }
  const std::string sendsFile = Dir.File("sends");
  const std::string go = Dir.File("go");
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, which skips exit handlers and static destructors, and its
    // exit code reports whether draining threw.
    if (pid == 0) {
      int code = 0;
      try {
        // Both start together, so that their claims meet.
        while (::access(go.c_str(), F_OK) != 0) ::usleep(1000);
        TJournalOptions o = Options();
        o.BusyTimeoutMs = 20000;
        TJournal journal(File, o);
        TOutboxOptions oo;
        oo.Owner = OutboxOwner("child");
        oo.Rate = 0;
        TOutbox outbox(journal, oo);
        outbox.Drain([&](const TJournalRow& aRow) {
          AppendLine(sendsFile, aRow.Number);
          return Sent(aRow.Id);
        });
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  // The go file is created only after both forks, which releases both children at once.
  TTempDir::Write(go, "");
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::vector<std::string> lines = Lines(sendsFile);
  const std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(Count));
  // 200 lines with no repeated number mean each recipient was sent to once between the two
  // processes.
  EXPECT_EQ(unique.size(), lines.size());
}

TEST_F(OutboxTest, AMessageClaimedByAProgramThatDiedIsUnknownAndNotResent) {
  // The child dies inside the exchange: before the request left, or after the answer came
  // and before the journal heard of it. Either way nobody can tell whether it went out.
  struct TCase {
    const char* Name;
    bool SentBeforeDeath;
  };
  const std::array<TCase, 2> cases{{{"before the request", false}, {"after the answer", true}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The journal file and its -wal and -shm companions are removed, so each case starts on a
    // fresh journal.
    std::filesystem::remove(File);
    std::filesystem::remove(File + "-wal");
    std::filesystem::remove(File + "-shm");
    const std::string sendsFile = Dir.File(std::string("sends-") + (c.SentBeforeDeath ? "1" : "0"));
    {
      auto journal = Open();
      TOutbox outbox(*journal, FakeTime());
      outbox.QueueBatch("b", Sms("", ""), Recipients(3));
    }
    std::string childOwner;
    // The child exits with 7 inside the first send, so exactly one message is left claimed by a
    // process that has ended.
    const int status = InChild([&] {
      TJournal journal(File, Options());
      TOutbox outbox(journal, FakeTime(0, "child"));
      outbox.Drain([&](const TJournalRow& aRow) -> TOutboxOutcome {
        if (c.SentBeforeDeath) AppendLine(sendsFile, aRow.Number);
        ::_exit(7); // as a SIGKILL would: nothing more runs
      });
      return 0;
    });
    EXPECT_EQ(status, 7);
    auto journal = Open();
    const std::vector<TJournalClaim> claims = journal->Claims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_NE(claims[0].Owner.find("child (pid "), std::string::npos) << claims[0].Owner;
    // The claim's owner names a process that has ended, which is what lets the next drain take the
    // message back.
    EXPECT_FALSE(OutboxOwnerAlive(claims[0].Owner)) << claims[0].Owner;

    TOutbox outbox(*journal, FakeTime());
    std::vector<TJournalRow> got;
    const TOutboxDrainResult r = outbox.Drain(Recorder(got));
    // Recovery marks the dead claim as Unknown instead of queuing it again. Only the other two
    // messages are sent, and the recorder must not see the claimed one.
    EXPECT_EQ(r.Recovered, 1);
    EXPECT_EQ(r.Sent, 2);
    for (const TJournalRow& g : got) EXPECT_NE(g.Id, claims[0].Message);
    const TJournalDetails d = *journal->Details(claims[0].Message);
    EXPECT_EQ(d.Message.State, TJournalState::Unknown);
    EXPECT_NE(d.Changes.back().Text.find("ended while sending it"), std::string::npos) << d.Changes.back().Text;
    // The sends file has one line only in the case where the child recorded a send before it died.
    EXPECT_EQ(Lines(sendsFile).size(), c.SentBeforeDeath ? 1u : 0u);
  }
}

TEST_F(OutboxTest, ClaimsOfRunningProgramsAreLeftAlone) {
  auto journal = Open();
  TOutbox outbox(*journal, FakeTime());
  const std::int64_t mine = outbox.Queue(Sms("601000001", "a"));
  const std::int64_t foreign = outbox.Queue(Sms("601000002", "b"));
  // This owner name is made by OutboxOwner for this running process, so the claim counts as alive.
  ASSERT_TRUE(journal->Claim(mine, OutboxOwner("another thread")));
  ASSERT_TRUE(journal->Claim(foreign, "lork-client")); // not a name the outbox made: cannot tell
  // Neither claim is taken back: one owner is alive, and the other owner cannot be judged.
  EXPECT_EQ(outbox.Recover(), 0);
  EXPECT_EQ(Row(*journal, mine).State, TJournalState::Sending);
  EXPECT_EQ(Row(*journal, foreign).State, TJournalState::Sending);
}

TEST_F(OutboxTest, AnOwnerIsAliveOnlyWhileItsProcessRuns) {
  const std::string me = OutboxOwner("lorkctl");
  // The owner name ends in "[boot:start]". start is the text between the last ':' and the closing
  // bracket, and boot is the 8 characters after the last '['.
  const std::string start = me.substr(me.rfind(':') + 1, me.size() - me.rfind(':') - 2);
  const std::string boot = me.substr(me.rfind('[') + 1, 8);
  const std::string pid = std::to_string(::getpid());
  struct TCase {
    std::string Owner;
    bool Alive;
  };
  const std::array<TCase, 8> cases{{
      {me, true},
      {"odd ) name (pid " + pid + ") [" + boot + ":" + start + "]", true},
      {"lorkctl (pid " + pid + ") [" + boot + ":1" + start + "]", false}, // the pid of another process
      {"lorkctl (pid " + pid + ") [0000beef:" + start + "]", false},      // of another boot
      {"lorkctl (pid 999999999) [" + boot + ":1]", false},               // gone
      {"lork-client", true},                                              // cannot tell
      {"", true},
      {"lorkctl (pid x) [" + boot + ":1]", true},
  }};
  // A name that cannot be parsed, including an empty one or one with a non-numeric pid, is
  // reported alive, so its claim is never taken.
  for (const TCase& c : cases) EXPECT_EQ(OutboxOwnerAlive(c.Owner), c.Alive) << c.Owner;

  // Another process's name: alive while it runs, dead once it has ended.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string owner = OutboxOwner("child");
    if (::write(fds[1], owner.data(), owner.size()) != static_cast<ssize_t>(owner.size())) ::_exit(1);
    ::close(fds[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string owner;
  char buffer[256];
  // The parent has closed its write end, so read returns 0 once the child closes its copy, while
  // the child itself stays in pause.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) owner.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_TRUE(OutboxOwnerAlive(owner)) << owner;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been killed and reaped by waitpid, so the same name now reads as dead.
  EXPECT_FALSE(OutboxOwnerAlive(owner)) << owner;
}

// A drainer killed at any moment of a batch: whatever it sent is recorded as sent or
// unknown, the rest goes out once, and nobody gets the message twice.
TEST_F(OutboxTest, ABatchResumesAfterItsDrainerIsKilledWithoutSendingTwice) {
  constexpr int Count = 400;
  {
    auto journal = Open();
    TOutbox outbox(*journal, FakeTime());
    outbox.QueueBatch("b", Sms("", ""), Recipients(Count));
  }
  const std::string sendsFile = Dir.File("sends");
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    try {
      TJournal journal(File, Options());
      TOutboxOptions oo;
      oo.Owner = OutboxOwner("child");
      oo.Rate = 0;
      TOutbox outbox(journal, oo);
      outbox.Drain([&](const TJournalRow& aRow) {
        AppendLine(sendsFile, aRow.Number);
        return Sent(aRow.Id);
      });
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  // The child is killed after at least 50 recorded sends, while it is still in the middle of the
  // batch.
  EXPECT_TRUE(WaitFor([&] { return Lines(sendsFile).size() >= 50; }, 30000));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::size_t byChild = Lines(sendsFile).size();

  auto journal = Open();
  // This drain recovers the child's last claim and sends the rest of the batch.
  TOutbox outbox(*journal, FakeTime());
  outbox.Drain([&](const TJournalRow& aRow) {
    AppendLine(sendsFile, aRow.Number);
    return Sent(aRow.Id);
  });
  const std::vector<std::string> lines = Lines(sendsFile);
  const std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(unique.size(), lines.size()) << "a number was sent twice";
  const TJournalBatchCounts counts = journal->BatchCounts(1);
  EXPECT_EQ(counts.Queued + counts.Sending, 0);
  // At most one message was claimed and not yet recorded when the kill came, so at most one is
  // Unknown.
  EXPECT_LE(counts.Unknown, 1);
  EXPECT_EQ(counts.Sent + counts.Unknown, Count);
  // Every recipient was sent to once, except one whose send may have been cut short.
  EXPECT_GE(lines.size(), static_cast<std::size_t>(Count - counts.Unknown));
  // A recorded line may exceed the Sent count by the one Unknown message, but never the recipient
  // count.
  EXPECT_LE(lines.size(), static_cast<std::size_t>(Count));
  EXPECT_GE(byChild, 50u);
}

} // namespace
} // namespace lork
