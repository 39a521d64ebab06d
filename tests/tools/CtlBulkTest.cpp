// send-bulk's summary, its question's answer, the batch's default name and the progress
// shown on a terminal and elsewhere.

#include "tools/CtlBulk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace lork;

TEST(CtlBulk, SummaryCountsRecipientsDuplicatesAndTheEncoding) {
  struct TCase {
    int Recipients, Duplicates;
    bool Latin1;
    std::string Summary;
  };
  const std::array<TCase, 5> cases{{
      {30, 2, false, "30 recipients, 2 duplicate lines left out"},
      {1, 0, false, "1 recipient"},
      {2, 1, true, "2 recipients, 1 duplicate line left out, read as Latin-1"},
      {100000, 0, true, "100000 recipients, read as Latin-1"},
      {0, 0, false, "0 recipients"},
  }};
  for (const TCase& c : cases) {
    TBulkList list;
    list.Recipients.resize(static_cast<std::size_t>(c.Recipients));
    list.Duplicates = c.Duplicates;
    list.Latin1 = c.Latin1;
    EXPECT_EQ(BulkSummary(list), c.Summary) << c.Recipients << " " << c.Duplicates;
  }
}

TEST(CtlBulk, OnlyYesConfirms) {
  for (const std::string yes : {"y", "Y", "yes", "YES", "Yes", " y ", "yes\r", "\tyes\n"})
    EXPECT_TRUE(BulkConfirmed(yes)) << "[" << yes << "]";
  for (const std::string no : {"", " ", "n", "no", "N", "yess", "ye", "y y", "yes please", "oui", "1", "\n"})
    EXPECT_FALSE(BulkConfirmed(no)) << "[" << no << "]";
}

TEST(CtlBulk, TheBatchIsNamedAfterTheFileWithoutItsFolders) {
  EXPECT_EQ(BulkBatchName("/srv/lists/may.csv"), "may.csv");
  EXPECT_EQ(BulkBatchName("may.csv"), "may.csv");
  EXPECT_EQ(BulkBatchName("./a b/c d.txt"), "c d.txt");
}

namespace {

// The progress on a fake clock: what it wrote, piece by piece.
struct TProgressRun {
  std::int64_t Now = 0;
  std::vector<std::string> Written;
  TCtlProgress Progress;
  explicit TProgressRun(bool aTerminal)
      : Progress(aTerminal, [this](const std::string& aText) { Written.push_back(aText); }, [this] { return Now; }) {}
};

struct TStep {
  std::int64_t At; // ms
  std::string Line;
  bool Final;
};

} // namespace

// Elsewhere than on a terminal: a line per change at most once a second, the first at once,
// a line that has not changed never twice, and the last one always (but not twice).
TEST(CtlBulk, ProgressInALogIsALinePerChangeAtMostOnceASecondPlusTheLast) {
  const std::vector<TStep> steps = {
      {0, "1/30 3%", false},     // the first: shown
      {400, "2/30 6%", false},   // too soon
      {999, "3/30 10%", false},  // still too soon
      {1000, "4/30 13%", false}, // a second after the last one shown
      {2500, "4/30 13%", false}, // no change
      {2600, "5/30 16%", false}, // changed, and more than a second has passed
      {2700, "30/30 100%", true},
  };
  TProgressRun run(false);
  for (const TStep& s : steps) {
    run.Now = s.At;
    if (s.Final) run.Progress.Finish(s.Line);
    else run.Progress.Show(s.Line);
  }
  EXPECT_EQ(run.Written, (std::vector<std::string>{"1/30 3%\n", "4/30 13%\n", "5/30 16%\n", "30/30 100%\n"}));

  // A last line that was shown already is not repeated.
  TProgressRun same(false);
  same.Progress.Show("30/30 100%");
  same.Now = 10;
  same.Progress.Finish("30/30 100%");
  EXPECT_EQ(same.Written, (std::vector<std::string>{"30/30 100%\n"}));
  // Nothing shown before: the last line alone.
  TProgressRun quick(false);
  quick.Progress.Finish("2/2 100%");
  EXPECT_EQ(quick.Written, (std::vector<std::string>{"2/2 100%\n"}));
}

// On a terminal one line is written over, at most ten times a second, and ended by the last.
TEST(CtlBulk, ProgressOnATerminalIsOneLineWrittenOver) {
  const std::vector<TStep> steps = {
      {0, "1/30 3%", false},
      {50, "2/30 6%", false},   // too soon
      {100, "3/30 10%", false}, // shown
      {150, "3/30 10%", false}, // no change
      {400, "4/30 13%", false},
      {420, "30/30 100%", true}, // the last, however soon
  };
  TProgressRun run(true);
  for (const TStep& s : steps) {
    run.Now = s.At;
    if (s.Final) run.Progress.Finish(s.Line);
    else run.Progress.Show(s.Line);
  }
  EXPECT_EQ(run.Written, (std::vector<std::string>{"\r1/30 3%\x1b[K", "\r3/30 10%\x1b[K", "\r4/30 13%\x1b[K",
                                                   "\r30/30 100%\x1b[K\n"}));
}
