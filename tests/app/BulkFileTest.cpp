// Recipients files of a bulk send: plain lists and CSV, encodings, placeholders, bad lines
// with their numbers, duplicates, and a file of 100,000 lines queued as one batch.

#include <array>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "JournalTestSupport.h"
#include "app/BulkFile.h"
#include "app/Outbox.h"

namespace lork {
namespace {

// A recipient the reader should produce: its line in the file, the normalised number, and the text
// with its placeholders filled in.
struct TExpected {
  int Line;
  std::string Number;
  std::string Text;
};
struct TProblemAt {
  int Line;
  std::string Part; // part of the message
};

// Duplicates, Csv and Latin1 default to 0, false and false, so plain-list cases can leave them
// out.
struct TCase {
  const char* Name;
  std::string File;
  std::string Text;
  std::vector<TExpected> Recipients;
  std::vector<TProblemAt> Problems;
  int Duplicates = 0;
  bool Csv = false;
  bool Latin1 = false;
};

// aMax defaults to 160, the limit the too-long case exceeds: "Dear " plus 150 x plus ", welcome!"
// makes 5 + 150 + 10 = 165 characters.
TBulkList Read(const std::string& aFile, const std::string& aText, std::size_t aMax = 160) {
  std::istringstream in(aFile);
  TBulkOptions options;
  options.Text = aText;
  options.MaxTextLength = aMax;
  return ReadBulkFile(in, options);
}

TEST(BulkFileTest, ReadsListsAndCsvWithTheirTextsAndReportsEveryBadLine) {
  const std::string longName(150, 'x');
  const std::vector<TCase> cases{
      {"plain numbers, comments, blanks, separators, CR LF",
       "# customers\n601000001\n\n+420 601-000-002\r\n  601000003  \r\n", "Hi",
       {{2, "601000001", "Hi"}, {4, "+420601000002", "Hi"}, {5, "601000003", "Hi"}}, {}},
      {"an alias is longer than 15 characters", "player.nick.long.alias\n", "Hi",
       {{1, "player.nick.long.alias", "Hi"}}, {}},
      {"bad numbers", "60100000x\nabc\n601000001\nshort alias\n", "Hi", {{3, "601000001", "Hi"}},
       {{1, "\"60100000x\" is not a phone number"}, {2, "\"abc\""}, {4, "\"short alias\""}}},
      {"duplicates after normalisation", "601000001\n601 000 001\n601000002\n601-000-001\n", "Hi",
       {{1, "601000001", "Hi"}, {3, "601000002", "Hi"}}, {}, 2},
      {"a list's one placeholder is its number", "601000001\n", "Hello {number}!",
       {{1, "601000001", "Hello 601000001!"}}, {}},
      {"a list has no other column", "601000001\n", "Hello {name}", {}, {{0, "{name}"}}},
      {"CSV with placeholders, quotes and a UTF-8 name",
       "Name,Phone,City\nAnna,601000001,Brno\n\"Nov\xC3\xA1k, Jan\",601000002,\"Praha\"\n",
       "Hi {name} from { CITY }",
       {{2, "601000001", "Hi Anna from Brno"}, {3, "601000002", "Hi Nov\xE1k, Jan from Praha"}}, {}, 0, true},
      {"BOM, semicolons, the text from the file", "\xEF\xBB\xBFmsisdn;Text\n601000001;Ahoj\n601000002;\"Na \"\"zdrav\xC3\xAD\"\"\"\n",
       "", {{2, "601000001", "Ahoj"}, {3, "601000002", "Na \"zdrav\xED\""}}, {}, 0, true},
      {"a quoted field over two lines", "number,text\n601000001,\"two\nlines\"\n601000002,x\n", "",
       {{2, "601000001", "two\nlines"}, {4, "601000002", "x"}}, {}, 0, true},
      {"Latin-1", "number,name\n601000001,Jos\xE9\n", "Hi {name}", {{2, "601000001", "Hi Jos\xE9"}}, {}, 0, true,
       true},
      {"a character beyond Latin-1", "number,name\n601000001,\xE2\x82\xAC 5\n601000002,ok\n", "Pay {name}",
       {{3, "601000002", "Pay ok"}}, {{2, "U+20AC"}}, 0, true},
      {"an unknown column", "number,name\n601000001,Anna\n", "Hi {nmae}", {}, {{0, "{nmae} names no column"}}, 0,
       true},
      {"no number column", "name,city\nAnna,Brno\n", "Hi", {}, {{1, "no number column"}}},
      {"text too long", "number,name\n601000001," + longName + "\n601000002,Bob\n", "Dear {name}, welcome!",
       {{3, "601000002", "Dear Bob, welcome!"}}, {{2, "165 characters, more than 160"}}, 0, true},
      {"no text at all", "601000001\n", "", {}, {{0, "no message text given"}}},
      {"a text that comes out empty", "number,name\n601000001,\n601000002,B\n", "{name}", {{3, "601000002", "B"}},
       {{2, "empty"}}, 0, true},
      {"an open quote", "number,text\n601000001,\"open\n601000002,x\n", "", {}, {{2, "quote is not closed"}}, 0,
       true},
      {"a byte order mark on text that is not UTF-8", "\xEF\xBB\xBFnumber,name\n601000001,\xE9\n601000002,b\n",
       "{name}", {{3, "601000002", "b"}}, {{2, "not UTF-8"}}, 0, true},
      {"no number in a row", "number,name\n,Anna\n", "Hi", {}, {{2, "no number"}}, 0, true},
      {"braces doubled are braces", "number,name\n601000001,Anna\n", "{{literal}} {name} }", 
       {{2, "601000001", "{literal} Anna }"}}, {}, 0, true},
  };
  for (const TCase& c : cases) {
    // Every failure in the loop body is labelled with the case's name.
    SCOPED_TRACE(c.Name);
    const TBulkList list = Read(c.File, c.Text);
    // ASSERT ends the whole test on a count mismatch, so the loop below never indexes past either
    // vector; the remaining cases then do not run.
    ASSERT_EQ(list.Recipients.size(), c.Recipients.size());
    for (std::size_t i = 0; i < c.Recipients.size(); ++i) {
      EXPECT_EQ(list.Recipients[i].Line, c.Recipients[i].Line) << i;
      EXPECT_EQ(list.Recipients[i].Number, c.Recipients[i].Number) << i;
      EXPECT_EQ(list.Recipients[i].Text, c.Recipients[i].Text) << i;
    }
    // On a count mismatch the first problem's text is printed, so the failure shows what the
    // reader reported.
    ASSERT_EQ(list.Problems.size(), c.Problems.size()) << (list.Problems.empty() ? "" : BulkProblemText(list.Problems[0]));
    for (std::size_t i = 0; i < c.Problems.size(); ++i) {
      EXPECT_EQ(list.Problems[i].Line, c.Problems[i].Line) << i;
      // Problems are matched by a fragment, so wording around it may change without breaking the
      // test.
      EXPECT_NE(list.Problems[i].Message.find(c.Problems[i].Part), std::string::npos) << list.Problems[i].Message;
    }
    EXPECT_EQ(list.Duplicates, c.Duplicates);
    EXPECT_EQ(list.Csv, c.Csv);
    EXPECT_EQ(list.Latin1, c.Latin1);
  }
}

TEST(BulkFileTest, NumbersAreNormalisedAliasesKept) {
  struct TNumber {
    const char* Text;
    const char* Number; // "" when not a number nor an alias
  };
  const std::array<TNumber, 13> cases{{
      {"+420 601 000 123", "+420601000123"},
      {" (601) 000-123 ", "601000123"},
      {"601.000.123/4", "6010001234"},
      {"(+420)601000123", "+420601000123"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456", "1234567890123456"}, // 16 characters: the platform's alias
      {"a.very.long.alias.name", "a.very.long.alias.name"},
      {"abc", ""},
      {"+", ""},
      {"601 000 12a", ""},
      {"601+000", ""},
      {"alias with spaces in it", ""},
      {"long;alias;with;semicolons", ""},
  }};
  // BulkNumber returns an empty string for input that is neither a number nor an alias, as the
  // last six entries expect.
  for (const TNumber& c : cases) EXPECT_EQ(BulkNumber(c.Text), c.Number) << c.Text;
  EXPECT_EQ(BulkProblemText({12, "no number"}), "line 12: no number");
  EXPECT_EQ(BulkProblemText({0, "{x} names no column of the file"}), "the message text: {x} names no column of the file");
}

TEST(BulkFileTest, AHundredThousandLinesAreReadAndQueuedAsOneBatch) {
  constexpr int Lines = 100000;
  std::string file = "number,name\n";
  // 24 bytes exceeds each generated line (the longest, "601099999,N99999\n", is 17), so the string
  // does not grow again while it is built.
  file.reserve(Lines * 24);
  for (int i = 1; i < Lines; ++i) // every tenth number comes twice
    file += std::to_string(601000000 + (i % 10 == 0 ? i - 1 : i)) + ",N" + std::to_string(i) + "\n";
  TBulkList list = Read(file, "Hi {name}");
  EXPECT_EQ(list.Lines, Lines);
  EXPECT_TRUE(list.Problems.empty());
  // i runs from 1 to 99999, whose multiples of 10 number 9999, which is (Lines - 1) / 10.
  EXPECT_EQ(list.Duplicates, (Lines - 1) / 10);
  // 99999 data lines less 9999 duplicates leave 90000 recipients.
  ASSERT_EQ(list.Recipients.size(), static_cast<std::size_t>(Lines - 1 - list.Duplicates));
  EXPECT_EQ(list.Recipients.back().Line, Lines);
  EXPECT_EQ(list.Recipients.back().Text, "Hi N" + std::to_string(Lines - 1));

  // A bad line at the very end is found with its number.
  const TBulkList bad = Read(file + "60100000x,last\n", "Hi {name}");
  ASSERT_EQ(bad.Problems.size(), 1u);
  EXPECT_EQ(bad.Problems[0].Line, Lines + 1);

  TTempDir dir;
  TJournal journal(dir.File("journal.db"));
  TOutboxOptions options;
  options.Owner = OutboxOwner("test");
  TOutbox outbox(journal, options);
  std::vector<std::pair<std::string, std::string>> recipients;
  recipients.reserve(list.Recipients.size());
  // Number and Text are moved out; list.Recipients is not read again after this point.
  for (TBulkRecipient& r : list.Recipients) recipients.emplace_back(std::move(r.Number), std::move(r.Text));
  TJournalOutbound base;
  base.AppAddr = "1234";
  // The returned batch id is what BatchCounts looks up below.
  const std::int64_t batch = outbox.QueueBatch("customers.csv", base, recipients);
  EXPECT_EQ(outbox.Length(), static_cast<std::int64_t>(recipients.size()));
  const TJournalBatchCounts counts = journal.BatchCounts(batch);
  EXPECT_EQ(counts.Total, static_cast<std::int64_t>(recipients.size()));
  // Right after QueueBatch, each row of the batch counts as queued.
  EXPECT_EQ(counts.Queued, counts.Total);
}

} // namespace
} // namespace lork
