#pragma once
// What the outbox's tests share: outcomes, a sender that records, a fake steady clock
// whose sleeps advance it, and lines appended by several processes to one file.

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "JournalTestSupport.h"
#include "app/Outbox.h"

namespace lork::outboxtest {

using K = TOutboxOutcome::TKind;
using R = TOutboxDrainResult::TReason;

inline TOutboxOutcome Sent(std::int64_t aOurId) {
  TOutboxOutcome o;
  o.Kind = K::Sent;
  o.Session = 1;
  o.OurId = aOurId;
  return o;
}

inline TOutboxOutcome Outcome(K aKind, int aCode = 0, std::string aText = std::string()) {
  TOutboxOutcome o = Sent(9);
  o.Kind = aKind;
  o.Code = aCode;
  o.Text = std::move(aText);
  return o;
}

// Appends one line to a file with one write, so that lines of several processes never mix.
inline void AppendLine(const std::string& aFile, const std::string& aLine) {
  const int fd = ::open(aFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string line = aLine + "\n";
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(120);
  ::close(fd);
}

inline std::vector<std::string> Lines(const std::string& aFile) {
  std::istringstream in(TTempDir::Read(aFile));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class OutboxTest : public journaltest::JournalFixture {
protected:
  std::int64_t Fake = 0; // microseconds of the fake steady clock

  // Every open begins a session, so the file has session 1, which the sends name.
  std::unique_ptr<TJournal> Open() {
    auto journal = JournalFixture::Open();
    journal->BeginSession("1000");
    return journal;
  }
  std::vector<std::int64_t> Sleeps;

  TOutboxOptions FakeTime(double aRate = 0, const std::string& aOwner = "test") {
    TOutboxOptions o;
    o.Owner = OutboxOwner(aOwner);
    o.Rate = aRate;
    o.Clock = [this] { return Fake; };
    o.Sleep = [this](std::int64_t aMicroseconds) {
      Sleeps.push_back(aMicroseconds);
      Fake += aMicroseconds;
    };
    o.WallClock = [this] { return Clock; };
    return o;
  }
  // A sender that records what it got and answers with aAnswer (Sent by default).
  TOutboxSender Recorder(std::vector<TJournalRow>& aGot, std::function<TOutboxOutcome(const TJournalRow&)> aAnswer = {}) {
    return [&aGot, aAnswer](const TJournalRow& aRow) {
      aGot.push_back(aRow);
      return aAnswer ? aAnswer(aRow) : Sent(1000 + static_cast<std::int64_t>(aGot.size()));
    };
  }
  TJournalRow Row(TJournal& aJournal, std::int64_t aId) {
    const std::optional<TJournalDetails> d = aJournal.Details(aId);
    EXPECT_TRUE(d) << aId;
    return d ? d->Message : TJournalRow();
  }
  std::vector<std::pair<std::string, std::string>> Recipients(int aCount, int aFirst = 601000000) {
    std::vector<std::pair<std::string, std::string>> r;
    for (int i = 0; i < aCount; ++i) r.emplace_back(std::to_string(aFirst + i), "Hello " + std::to_string(i));
    return r;
  }
};


} // namespace lork::outboxtest
