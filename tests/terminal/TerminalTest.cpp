// The pane on the GUI thread: the teleprinter rules of PutChar, what one pass shows, the line
// limit, lines and characters mixed, and where the caret lands.
#include <QScrollBar>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "TerminalTestSupport.h"

namespace lork::test {
namespace {

using Lines = std::vector<std::string>;

TEST(TerminalPutChar, TeleprinterRules) {
  struct Case {
    const char* name;
    std::string chars;
    Lines expected;
    int column;
  };
  const std::array<Case, 11> cases{{
      {"carriage return overwrites", "ab\rX", {"Xb"}, 1},
      {"line feed keeps the column", "abx\nd", {"abx", "   d"}, 4},
      {"backspace moves back without erasing", "ab\be", {"ae"}, 2},
      {"backspace at column 0 does nothing", "\b\bq", {"q"}, 1},
      {"backspace only", "ab\b", {"ab"}, 1},
      {"CR LF starts a fresh line", "ab\r\ncd", {"ab", "cd"}, 2},
      {"LF after CR starts an empty line", "abc\r\n", {"abc", ""}, 0},
      {"LF at column 0 twice", "\n\n", {"", "", ""}, 0},
      {"tabs and other controls are stored", std::string("a\tb\x01\x7f", 5), {std::string("a\tb\x01\x7f", 5)}, 5},
      {"empty list gets a line first", "\r", {""}, 0},
      {"a zero byte is a character", std::string("x\0y", 3), {std::string("x\0y", 3)}, 3},
  }};
  for (const Case& c : cases) {
    TTerminal term;
    Lines lines;
    for (char ch : c.chars) term.PutChar(ch, lines);
    EXPECT_EQ(lines, c.expected) << c.name;
    EXPECT_EQ(term.Column(), c.column) << c.name;
  }
}

TEST(TerminalPutChar, WritingBeyondTheLinePadsWithBlanks) {
  TTerminal term;
  Lines first;
  for (char ch : std::string("hello")) term.PutChar(ch, first);
  ASSERT_EQ(term.Column(), 5);
  // The column carries over to another list whose last line is shorter.
  Lines other{"top", "ab"};
  term.PutChar('Z', other);
  EXPECT_EQ(other, (Lines{"top", "ab   Z"}));
  EXPECT_EQ(term.Column(), 6);
  // Overwriting inside a line leaves the rest of it.
  for (char ch : std::string("\rxy")) term.PutChar(ch, other);
  EXPECT_EQ(other.back(), "xy   Z");
}

TEST(TerminalPass, CharactersOfOnePassAllShowAndTheNextPassTrimsFirst) {
  TTerminal term;
  ASSERT_EQ(term.MaxLines(), 100);
  std::string text;
  for (const std::string& line : Numbered("line ", 0, 150)) text += line + "\r\n";
  term.AppendText(text);
  ASSERT_TRUE(Flush(term));
  Lines expected = Numbered("line ", 0, 150);
  expected.push_back("");
  EXPECT_EQ(Shown(term), expected) << "150 lines and the empty line the last CR LF began";
  EXPECT_EQ(term.document()->blockCount(), 151);

  term.AppendText("x");
  ASSERT_TRUE(Flush(term));
  // The newest 100 lines: 51..149 and the empty last line, which the x then fills.
  expected = Numbered("line ", 51, 150);
  expected.push_back("x");
  EXPECT_EQ(Shown(term), expected);
  EXPECT_EQ(term.Column(), 1);
}

TEST(TerminalPass, WholeLinesAreTrimmedInTheirOwnPass) {
  TTerminal term;
  term.SetMaxLines(3);
  for (const std::string& line : Numbered("L", 0, 5)) term.AppendLine(line);
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"L2", "L3", "L4"}));
  term.AppendLine("L5");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"L3", "L4", "L5"}));
}

TEST(TerminalPass, MaxLinesZeroKeepsOnlyWhatThePassCreated) {
  TTerminal term;
  term.SetMaxLines(0);
  term.AppendText("abc\r\ndef");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"abc", "def"}));
  // The next pass starts from nothing; the cursor is still at column 3.
  term.AppendText("g");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"   g"}));
  // Whole lines are trimmed away in the pass that brings them.
  term.AppendLine("gone");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), Lines{});
  EXPECT_EQ(term.Column(), 0);
}

TEST(TerminalPass, LineAfterCharactersResetsTheCursorAndCharactersStartBelowIt) {
  TTerminal term;
  term.AppendText("abc");
  ASSERT_TRUE(Flush(term));
  ASSERT_EQ(term.Column(), 3);
  term.AppendLine("whole");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(term.Column(), 0);
  EXPECT_EQ(Shown(term), (Lines{"abc", "whole"}));
  term.AppendText("d");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"abc", "whole", "d"}));
  // Within one pass the whole lines come first, whatever order they were written in.
  term.AppendText("e");
  term.AppendLine("second");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"abc", "whole", "d", "second", "e"}));
}

TEST(TerminalPass, TextIsEditedOnlyWhereItChanged) {
  // Each shown line carries a mark; a line the pass rewrote would have lost it.
  TTerminal term;
  term.SetMaxLines(5);
  term.AppendText("one\r\ntwo\r\nthree\r\nfour");
  ASSERT_TRUE(Flush(term));
  QTextDocument* doc = term.document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) b.setUserState(100 + b.blockNumber());
  const auto marks = [&] {
    std::vector<int> m;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) m.push_back(b.userState());
    return m;
  };
  int edits = 0;
  QObject::connect(doc, &QTextDocument::contentsChange, [&](int, int, int) { ++edits; });

  // Nothing to show: a carriage return only moves the cursor.
  term.AppendText("\r");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(edits, 0);
  EXPECT_EQ(term.textCursor().position(), 14);

  // Characters at the end: the last line changes, the lines above it are left as they were.
  term.AppendText("FOUR\r\nfive");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"one", "two", "three", "FOUR", "five"}));
  EXPECT_GT(edits, 0);
  std::vector<int> m = marks();
  EXPECT_EQ(std::vector<int>(m.begin(), m.begin() + 3), (std::vector<int>{100, 101, 102}));

  // Over the limit: the pass after the one that made a sixth line drops the oldest from the
  // top; the lines below it keep their marks.
  term.AppendText("\r\nsix");
  ASSERT_TRUE(Flush(term));
  ASSERT_EQ(Shown(term), (Lines{"one", "two", "three", "FOUR", "five", "six"}));
  doc->findBlockByNumber(3).setUserState(103);
  doc->findBlockByNumber(4).setUserState(104);
  term.AppendText("!");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"two", "three", "FOUR", "five", "six!"}));
  m = marks();
  EXPECT_EQ(std::vector<int>(m.begin(), m.begin() + 4), (std::vector<int>{101, 102, 103, 104}));
}

TEST(TerminalPass, ViewMatchesTheLinesOverRandomPasses) {
  // Random passes of characters and whole lines against a model of the pass kept on plain
  // lists, whose characters another pane's PutChar applies: the view, edited piecemeal, must
  // show exactly the model's lines after every pass.
  std::mt19937 random(20261213);
  const std::string alphabet = "ab\r\n\b xyz";
  TTerminal term;
  TTerminal model;
  Lines modelLines;
  bool linesAdded = false;
  for (int pass = 0; pass < 250; ++pass) {
    const int maxLines = static_cast<int>(random() % 6);
    term.SetMaxLines(maxLines);
    Lines whole;
    std::string chars;
    for (int n = static_cast<int>(random() % 4); n > 0; --n) {
      if (random() % 3 == 0) {
        whole.push_back(std::string(random() % 3, 'L') + std::to_string(pass));
        term.AppendLine(whole.back());
      } else {
        std::string piece;
        for (int k = static_cast<int>(random() % 12); k > 0; --k) piece += alphabet[random() % alphabet.size()];
        chars += piece;
        term.AppendText(piece);
      }
    }
    ASSERT_TRUE(Flush(term));
    if (whole.empty() && chars.empty()) continue;
    for (const std::string& line : whole) {
      modelLines.push_back(line);
      model.PutChar('\r', modelLines); // column 0
      linesAdded = true;
    }
    while (modelLines.size() > static_cast<std::size_t>(maxLines)) modelLines.erase(modelLines.begin());
    if (!chars.empty()) {
      if (linesAdded) modelLines.emplace_back();
      linesAdded = false;
      for (char ch : chars) model.PutChar(ch, modelLines);
    }
    Lines expected = modelLines;
    if (expected.size() == 1 && expected[0].empty()) expected.clear();
    ASSERT_EQ(Shown(term), expected) << "pass " << pass;
    ASSERT_EQ(term.Column(), model.Column()) << "pass " << pass;
  }
}

TEST(TerminalPass, WholeLineWithBreaksShowsAsSeveralLines) {
  TTerminal term;
  term.AppendLine("Content-Type: text/xml\r\nContent-Length: 120\r\n");
  term.AppendLine("next");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"Content-Type: text/xml", "Content-Length: 120", "", "next"}));
}

TEST(TerminalPass, TextClearedByTheWindowIsTheStartOfTheNextPass) {
  TTerminal term;
  term.AppendText("old\r\nlines");
  ASSERT_TRUE(Flush(term));
  term.clear();
  term.AppendText("\r\nnew");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"", "new"}));
}

TEST(TerminalPass, ADocumentSetByTheWindowIsTheStartOfTheNextPass) {
  TTerminal term;
  term.AppendText("a\r\nb\r\nc");
  ASSERT_TRUE(Flush(term));
  auto* doc = new QTextDocument(&term);
  doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
  doc->setPlainText("first");
  term.setDocument(doc);
  // The cursor is still at column 1.
  term.AppendText("!");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(Shown(term), (Lines{"f!rst"}));
}

TEST(TerminalPass, Utf8ShowsAsTextOtherBytesOneForOne) {
  struct Case {
    const char* name;
    std::string line;
    QString shown;
  };
  const std::array<Case, 7> cases{{
      {"UTF-8", "\xd0\xbf\xd1\x80\xd0\xb8", QString::fromUtf8("\xd0\xbf\xd1\x80\xd0\xb8")},
      {"Latin-1", "caf\xe9", QStringLiteral(u"caf\u00e9")},
      {"both in one line", "\xd0\xbf caf\xe9", QStringLiteral(u"\u043f caf\u00e9")},
      {"a cut sequence", "a\xd0", QStringLiteral(u"a\u00d0")},
      {"an overlong form", "\xc0\xaf", QStringLiteral(u"\u00c0\u00af")},
      {"outside the BMP", "\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
      // Shown as a character of its own, so the line stays one line.
      {"a line separator", "a\xe2\x80\xa8z", QStringLiteral(u"a\ufffdz")},
  }};
  for (const Case& c : cases) {
    TTerminal term;
    term.AppendLine(c.line);
    ASSERT_TRUE(Flush(term)) << c.name;
    EXPECT_EQ(term.document()->blockCount(), 1) << c.name;
    EXPECT_EQ(term.document()->firstBlock().text(), c.shown) << c.name;
  }
}

// Where the caret lands: in the last line at Column, counted in the document's characters.
TEST(TerminalCaret, LandsAtTheColumnOfTheLastLine) {
  struct Case {
    const char* name;
    std::string text;
    int block;
    int positionInBlock;
  };
  const std::array<Case, 9> cases{{
      {"after plain text", "abc", 0, 3},
      {"after CR", "abc\r", 0, 0},
      {"after CR LF", "abc\r\ndefg\r\n", 2, 0},
      {"after LF", "abc\nd", 1, 4},
      {"after a backspace", "abc\r\nde\b", 1, 1},
      {"after UTF-8 characters", "x\r\n\xd0\xbf\xd1\x80\xd0\xb8", 1, 3},
      {"after a character outside the BMP", "\xf0\x9f\x98\x80" "a", 0, 3},
      {"after Latin-1 and UTF-8 mixed", "\xe9\xd0\xbf" "a", 0, 3},
      {"inside a UTF-8 sequence", "\xd0\xbf\xd1\x80\b", 0, 2},
  }};
  for (const Case& c : cases) {
    TTerminal term;
    term.AppendText(c.text);
    ASSERT_TRUE(Flush(term)) << c.name;
    const QTextCursor caret = term.textCursor();
    EXPECT_EQ(caret.blockNumber(), c.block) << c.name;
    EXPECT_EQ(caret.positionInBlock(), c.positionInBlock) << c.name;
    EXPECT_FALSE(caret.hasSelection()) << c.name;
  }
}

TEST(TerminalCaret, MatchesTheCountWithTwoCharactersPerLineBreak) {
  // For plain text the caret counted with CR LF breaks is the document's position plus one
  // per line above it.
  TTerminal term;
  term.AppendText("first line\r\nsecond\r\nthird, longer line\r\nlast");
  ASSERT_TRUE(Flush(term));
  const Lines lines = Shown(term);
  int twoPerBreak = term.Column();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) twoPerBreak += static_cast<int>(lines[i].size()) + 2;
  const QTextCursor caret = term.textCursor();
  EXPECT_EQ(twoPerBreak, 4 + 12 + 8 + 20);
  EXPECT_EQ(caret.position() + caret.blockNumber(), twoPerBreak);
}

TEST(TerminalCaret, ColumnBeyondTheShownLineStopsAtItsEnd) {
  TTerminal term;
  term.SetMaxLines(0);
  term.AppendText("abcdef");
  ASSERT_TRUE(Flush(term));
  term.AppendText("\b"); // the pass trims everything; the backspace adds an empty line
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(term.Column(), 5);
  EXPECT_EQ(term.textCursor().position(), 0);
}

TEST(TerminalCaret, SelectionIsDroppedAndTheViewFollowsTheCaret) {
  TTerminal term;
  term.resize(300, 120);
  term.show();
  term.SetMaxLines(1000);
  const auto caretInView = [&] { return term.viewport()->rect().contains(term.cursorRect()); };
  std::string text;
  for (const std::string& line : Numbered("line ", 0, 300)) text += line + "\r\n";
  term.AppendText(text);
  ASSERT_TRUE(Flush(term));
  QScrollBar* vertical = term.verticalScrollBar();
  ASSERT_GT(vertical->maximum(), 0);
  EXPECT_GT(vertical->value(), vertical->maximum() - 2);
  EXPECT_TRUE(caretInView());

  // The operator scrolls up and selects; the next pass brings caret and view back.
  vertical->setValue(0);
  QTextCursor selection = term.textCursor();
  selection.setPosition(0);
  selection.setPosition(5, QTextCursor::KeepAnchor);
  term.setTextCursor(selection);
  vertical->setValue(0);
  ASSERT_EQ(vertical->value(), 0);
  term.AppendText(std::string(400, 'w'));
  ASSERT_TRUE(Flush(term));
  EXPECT_FALSE(term.textCursor().hasSelection());
  EXPECT_EQ(term.textCursor().blockNumber(), 300);
  EXPECT_EQ(term.textCursor().positionInBlock(), 400);
  EXPECT_GT(vertical->value(), vertical->maximum() - 2);
  EXPECT_TRUE(caretInView());
  QScrollBar* horizontal = term.horizontalScrollBar();
  EXPECT_GT(horizontal->value(), 0) << "the caret at the end of a long line is in view";

  term.AppendText("\r");
  ASSERT_TRUE(Flush(term));
  EXPECT_EQ(horizontal->value(), 0);
  EXPECT_TRUE(caretInView());
}

TEST(TerminalWidget, ReadOnlyWithoutWrap) {
  TTerminal term;
  EXPECT_TRUE(term.isReadOnly());
  EXPECT_EQ(term.lineWrapMode(), QPlainTextEdit::NoWrap);
  term.SetMaxLines(-5);
  EXPECT_EQ(term.MaxLines(), 0);
}

} // namespace
} // namespace lork::test
