// The log line format of the stream logger: headers, divisions, wrapping, hexadecimal dump,
// time stamps, the state kept between messages and the divide handler.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "LoggerTestSupport.h"
#include "connect/Logger.h"

using namespace lork;

using namespace loggertest;

namespace {

// One Log call: the log name, the channel and the text.
struct TMessage {
  std::string Name;
  Byte Channel;
  std::string Text;
};

// One table row: the flags and line length for a fresh logger, the messages it receives in order,
// and the exact bytes it must write.
struct TFormatCase {
  const char* Title;
  TLogFormatFlags Flags;
  // A line length in columns; in the rows below, 0 leaves even long lines unwrapped.
  int MaxLineLength;
  std::vector<TMessage> Messages;
  std::string Expected;
};

// The flag sets of two common logger setups, used by the first two rows.
const TLogFormatFlags EventLoggerFlags{lfDivideNames, lfDivideChannels, lfDivideStream, lfStamp, lfAutoCR};
const TLogFormatFlags TrafficLoggerFlags{lfDivideNames, lfDivideChannels, lfDivideStream};

// A fresh logger starts at channel 0 with an empty name, so a first message on any other channel
// already counts as a change and opens with a line break. Worked row: at 20 columns in
// hexadecimal, the header N-41) takes 5 columns and each byte takes 3, so five bytes fill the line
// and the sixth wraps under a repeated header. In text mode the header ends in a blank, as in 49)
// a. With lfStamp, the 20-column stamp leaves 5 of 25 columns for text.
const std::array<TFormatCase, 15> FormatCases{{
    {"event logger: stamped lines, an empty line at each channel change",
     EventLoggerFlags,
     0,
     {{"", 1, "Connected"}, {"", 1, "Disconnected"}, {"", 3, "Connection refused."}, {"", 1, "Reconnecting"}},
     "\r\n"
     "06.12.2026 14:27:05)Connected\r\n"
     "06.12.2026 14:27:05)Disconnected\r\n"
     "\r\n"
     "06.12.2026 14:27:05)Connection refused.\r\n"
     "\r\n"
     "06.12.2026 14:27:05)Reconnecting\r\n"},
    {"traffic logger: each channel change breaks the line, the last line stays open",
     TrafficLoggerFlags,
     0,
     {{"LORK Client", 0x49, "POST /path HTTP/1.0"},
      {"LORK Client", 0x51, "Content-Type: text/xml\r\nContent-Length: 120\r\n"},
      {"LORK Client", 0x41, "<?xml version=\"1.0\"?><lork><cmd>hello</cmd></lork>"},
      {"LORK Client", 0x4A, "HTTP/1.1 200 OK"}},
     "\r\n"
     "POST /path HTTP/1.0\r\n"
     "Content-Type: text/xml\r\n"
     "Content-Length: 120\r\n"
     "\r\n"
     "<?xml version=\"1.0\"?><lork><cmd>hello</cmd></lork>\r\n"
     "HTTP/1.1 200 OK"},
    {"defaults, 20 columns: hexadecimal dump wraps and repeats the headers",
     TStreamLogger::DefaultLogFlags,
     20,
     {{"N", 0x41, "\x3C\x61\x2F\x3E\x0D\x0A"}, {"N", 0x42, "ok"}},
     "\r\nN-41)3C 61 2F 3E 0D \r\nN-41)0A \r\nN-42)6F 6B "},
    {"an empty message writes nothing but takes over name and channel",
     TLogFormatFlags{lfDivideNames, lfDivideChannels},
     0,
     {{"A", 5, ""}, {"A", 5, "x"}},
     "x"},
    {"an empty message with lfAutoCR is an empty line",
     TLogFormatFlags{lfAutoCR},
     0,
     {{"", 0, ""}, {"", 0, ""}},
     "\r\n\r\n"},
    {"a message filling the line exactly gets only its own line break",
     TLogFormatFlags{lfAutoCR},
     3,
     {{"", 0, "abc"}, {"", 0, "de"}},
     "abc\r\nde\r\n"},
    {"after an exact fill without lfAutoCR the next message continues without a break",
     TLogFormatFlags{lfInsertChannel},
     6,
     {{"", 0, "ab"}, {"", 0, "cd"}},
     "00) ab00) cd"},
    {"without division flags a new speaker's headers appear mid-line",
     TLogFormatFlags{lfInsertName, lfInsertChannel},
     0,
     {{"A", 0x49, "xy"}, {"B", 0x49, "z"}, {"B", 0x51, "w"}},
     "A-49) xyB-49) z51) w"},
    {"hexadecimal: every byte including CR, LF and NUL; the tag has no blank",
     TLogFormatFlags{lfInsertChannel, lfHexadecimal},
     0,
     {{"", 0x0A, std::string("\r\n\xFF\0", 4)}},
     "0A)0D 0A FF 00 "},
    {"control bytes pass through unchanged and count one column each",
     TLogFormatFlags{lfInsertChannel},
     8,
     {{"", 0x49, "a\tb\r\ncd"}},
     "49) a\tb\r\r\n49) \ncd"},
    {"bytes above 127 and NUL pass through in text mode",
     TLogFormatFlags{},
     0,
     {{"", 0, std::string("\xE4\0z\x80", 4)}},
     std::string("\xE4\0z\x80", 4)},
    {"headers longer than the line give one character per line",
     TLogFormatFlags{lfInsertName},
     2,
     {{"Name", 0, "abc"}},
     "Name-a\r\nName-b\r\nName-c"},
    {"the stamp starts every line, also wrapped ones, and counts",
     TLogFormatFlags{lfStamp},
     25,
     {{"", 0, "abcdefgh"}},
     "06.12.2026 14:27:05)abcde\r\n06.12.2026 14:27:05)fgh"},
    {"the same speaker continues one line; a new name breaks it",
     TLogFormatFlags{lfInsertName, lfInsertChannel, lfDivideNames, lfDivideChannels},
     0,
     {{"N", 0x42, "<a>"}, {"N", 0x42, "</a>"}, {"M", 0x42, "x"}},
     "\r\nN-42) <a></a>\r\nM-42) x"},
    {"a name change with lfAutoCR is preceded by an empty line",
     TLogFormatFlags{lfInsertName, lfDivideNames, lfAutoCR},
     0,
     {{"", 0, "a"}, {"X", 0, "b"}, {"X", 0, "c"}},
     "-a\r\n\r\nX-b\r\nX-c\r\n"},
}};

// FLogger is opened in SetUp; tests that need a different setup build their own logger.
class StreamLoggerFormat : public ::testing::Test {
protected:
  TFixedFormatSettings FFormats;
  TMemoryStreamLogger FLogger;

  void SetUp() override { FLogger.Open(); }
};

TEST_F(StreamLoggerFormat, CasesProduceExactOutput) {
  // Each row gets a fresh logger, so one row's line state never carries into the next.
  for (const auto& c : FormatCases) {
    TMemoryStreamLogger logger;
    logger.SetLogFlags(c.Flags);
    logger.SetMaxLineLength(c.MaxLineLength);
    logger.Open();
    for (const auto& m : c.Messages) logger.Log(m.Name, m.Channel, m.Text);
    EXPECT_EQ(logger.Output(), c.Expected) << c.Title;
  }
}

TEST_F(StreamLoggerFormat, NewLoggerHasTheDocumentedDefaults) {
  TMemoryStreamLogger logger;
  EXPECT_EQ(logger.LogFlags(), (TLogFormatFlags{lfInsertName, lfInsertChannel, lfDivideNames, lfDivideChannels,
                                                lfHexadecimal}));
  EXPECT_EQ(logger.LogFlags().Bits(), 0x2F); // bit 0 = lfInsertName ... bit 7 = lfAutoCR
  EXPECT_EQ(TLogFormatFlags{lfAutoCR}.Bits(), 0x80);
  EXPECT_EQ(logger.MaxLineLength(), 80);
  EXPECT_EQ(logger.LastChannel(), 0);
  EXPECT_EQ(logger.LastName(), "");
  EXPECT_EQ(logger.Column(), 0);
  EXPECT_FALSE(logger.AutoOpen());
  EXPECT_FALSE(logger.Active());
}

TEST_F(StreamLoggerFormat, StateCarriesOverBetweenMessages) {
  FLogger.SetMaxLineLength(20);
  FLogger.Log("N", 0x41, "\x3C\x61\x2F\x3E\x0D\x0A");
  // After the wrap, the line holds N-41) (5 columns) and one hex byte (3), giving 8. The next
  // message's channel change breaks the line, and N-42) plus two bytes gives 5 + 6 = 11.
  EXPECT_EQ(FLogger.Column(), 8); // "N-41)" and one byte after the wrap
  FLogger.Log("N", 0x42, "ok");
  EXPECT_EQ(FLogger.Column(), 11);
  EXPECT_EQ(FLogger.LastName(), "N");
  EXPECT_EQ(FLogger.LastChannel(), 0x42);
  // An empty message writes nothing, but it still updates the name and channel that the next
  // message is compared with.
  FLogger.Log("M", 0x07, "");
  EXPECT_EQ(FLogger.LastName(), "M");
  EXPECT_EQ(FLogger.LastChannel(), 0x07);
  EXPECT_EQ(FLogger.Column(), 11) << "an empty message leaves the line as it was";
}

TEST_F(StreamLoggerFormat, EachMessageIsOneWriteAndEmptyTextWritesNothing) {
  FLogger.SetLogFlags(TLogFormatFlags{lfInsertName});
  FLogger.SetMaxLineLength(4);
  // At 4 columns with the 2-column header A-, six characters make three lines, all in one write.
  // B's name change adds no break because lfDivideNames is off.
  FLogger.Log("A", 1, "abcdef");
  FLogger.Log("A", 1, "");
  FLogger.Log("B", 1, "x");
  EXPECT_EQ(FLogger.Writes, (std::vector<std::string>{"A-ab\r\nA-cd\r\nA-ef", "B-x"}));
}

TEST_F(StreamLoggerFormat, StampLeavesOutTheTimeAtExactlyMidnight) {
  FLogger.SetLogFlags(TLogFormatFlags{lfStamp, lfAutoCR});
  // EncodeDate alone is a whole day, so the time part is zero and the stamp shows only the date.
  FLogger.FixedTime = EncodeDate(2026, 12, 6);
  FLogger.Log("", 0, "midnight");
  FLogger.FixedTime = EncodeDate(2026, 12, 6) + EncodeTime(0, 0, 1, 0);
  FLogger.Log("", 0, "a second later");
  EXPECT_EQ(FLogger.Output(), "06.12.2026)midnight\r\n06.12.2026 00:00:01)a second later\r\n");
}

TEST_F(StreamLoggerFormat, StampFollowsTheTimeAndTheRegionalFormats) {
  FLogger.SetLogFlags(TLogFormatFlags{lfStamp, lfAutoCR});
  FLogger.Log("", 0, "a");
  // Time is counted in days, so 1/86400 is one second: adding 0.4 s stays within the same second,
  // and adding 0.6 more reaches the next one.
  FLogger.FixedTime += 0.4 / 86400; // the same second
  FLogger.Log("", 0, "b");
  FLogger.FixedTime += 0.6 / 86400;
  FLogger.Log("", 0, "c");
  // Each stamp follows the regional formats in effect when its message is logged, given as
  // strftime-style patterns; the second pattern drops the seconds.
  SetFormatSettings({"%Y-%m-%d", "%H:%M:%S"});
  FLogger.Log("", 0, "d");
  SetFormatSettings({"%Y-%m-%d", "%H.%M"});
  FLogger.Log("", 0, "e");
  EXPECT_EQ(FLogger.Output(),
            "06.12.2026 14:27:05)a\r\n06.12.2026 14:27:05)b\r\n06.12.2026 14:27:06)c\r\n"
            "2026-12-06 14:27:06)d\r\n2026-12-06 14.27)e\r\n");
}

TEST_F(StreamLoggerFormat, StampShowsTheCurrentLocalTime) {
  // Epoch seconds read back the local time the stamp was made of, in any time zone.
  SetFormatSettings({"%s", ""});
  // UseClock makes the stamp read the real clock. before and after bracket the second in which it
  // was read.
  FLogger.UseClock = true;
  FLogger.SetLogFlags(TLogFormatFlags{lfStamp, lfAutoCR});
  const long long before = std::time(nullptr);
  FLogger.Log("", 0, "x");
  const long long after = std::time(nullptr);
  long long stamped = 0;
  char rest[8] = {};
  // The stamp is read back as a number, and the rest of the line must then be the ')' followed by
  // the text.
  ASSERT_EQ(std::sscanf(FLogger.Output().c_str(), "%lld %7s", &stamped, rest), 2) << FLogger.Output();
  EXPECT_STREQ(rest, ")x");
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST_F(StreamLoggerFormat, OneStampServesAllLinesOfAMessage) {
  int asked = 0;
  class TCountingLogger : public TMemoryStreamLogger {
  public:
    int* Asked = nullptr;

  protected:
    // Counts each stamp request, then returns the usual time.
    TDateTime StampTime() override {
      ++*Asked;
      return TMemoryStreamLogger::StampTime();
    }
  } logger;
  logger.Asked = &asked;
  logger.SetLogFlags(TLogFormatFlags{lfStamp});
  // 21 columns minus the 20-column stamp leaves one character per line, so three lines share a
  // single stamp.
  logger.SetMaxLineLength(21);
  logger.Open();
  logger.Log("", 0, "abc");
  EXPECT_EQ(logger.Output(), "06.12.2026 14:27:05)a\r\n06.12.2026 14:27:05)b\r\n06.12.2026 14:27:05)c");
  EXPECT_EQ(asked, 1);
}

// ---------------------------------------------------------------------------------------
// The divide handler

TEST_F(StreamLoggerFormat, DivideHandlerBreaksBeforeChosenCharacters) {
  std::vector<int> asked;
  FLogger.SetLogFlags(TLogFormatFlags{lfDivideStream, lfInsertChannel});
  FLogger.SetMaxLineLength(0);
  FLogger.OnDivideStream = [&](TComponent* Sender, const std::string& aLogName, Byte aChannel, std::string& aText,
                               int& I, bool& aDivide) {
    EXPECT_EQ(Sender, &FLogger);
    EXPECT_EQ(aLogName, "N");
    EXPECT_EQ(aChannel, 0x41);
    EXPECT_FALSE(aDivide);
    asked.push_back(I);
    aDivide = I > 1 && aText[I - 1] == '<';
  };
  FLogger.Log("N", 0x41, "<a><b/>");
  EXPECT_EQ(FLogger.Output(), "41) <a>\r\n41) <b/>");
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(StreamLoggerFormat, DivideHandlerIsNotAskedWhenAChannelChangeDivides) {
  std::vector<int> asked;
  FLogger.SetLogFlags(TLogFormatFlags{lfDivideChannels, lfDivideStream});
  FLogger.OnDivideStream = [&](TComponent*, const std::string&, Byte, std::string&, int& I, bool&) {
    asked.push_back(I);
  };
  // Channel 7 differs from the start channel 0, so the change itself divides before the first
  // character and the handler is asked only from position 2 on.
  FLogger.Log("", 7, "ab");
  EXPECT_EQ(asked, (std::vector<int>{2}));
  EXPECT_EQ(FLogger.Output(), "\r\nab");
}

TEST_F(StreamLoggerFormat, DivideHandlerMayReplaceTheTextAndMoveTheIndex) {
  FLogger.SetLogFlags(TLogFormatFlags{lfDivideStream});
  FLogger.OnDivideStream = [&](TComponent*, const std::string&, Byte, std::string& aText, int& I, bool& aDivide) {
    if (aText == "secret=1234;x") {
      // The logger continues in the new text at position I. Position 8 of the new text is the
      // first '*', so 'secret=' is never written.
      aText = "secret=****;x and more";
      I = 8; // continue after "secret="
    } else if (aText == "abcdefghij" && I == 9) {
      aDivide = true; // a division even at the start of a line breaks it
    }
  };
  const std::string original = "secret=1234;x";
  // The logger works on its own copy of the text, so the handler's edits never reach the caller's
  // string.
  FLogger.Log("", 0, original);
  FLogger.Log("", 0, "abcdefghij");
  EXPECT_EQ(FLogger.Output(), "****;x and moreabcdefgh\r\nij");
  EXPECT_EQ(original, "secret=1234;x") << "the caller's text is not touched";
}

TEST_F(StreamLoggerFormat, DivideHandlerIndexOutsideTheTextIsContained) {
  struct TCase {
    const char* Title;
    int NewIndex;
    std::string Expected;
  };
  const std::array<TCase, 3> cases{{
      {"beyond the end stops the message", 100, "a"},
      {"zero restarts at the first character", 0, "aab"},
      {"negative restarts at the first character", -5, "aab"},
  }};
  for (const auto& c : cases) {
    TMemoryStreamLogger logger;
    logger.SetLogFlags(TLogFormatFlags{lfDivideStream});
    bool moved = false;
    logger.OnDivideStream = [&](TComponent*, const std::string&, Byte, std::string&, int& I, bool&) {
      // moved lets the index change only once; resetting it on every visit to position 2 would
      // restart the message forever.
      if (I == 2 && !moved) {
        moved = true;
        // An index of 100 ends the message after 'a'. Indexes 0 and -5 restart at the first
        // character, so 'a' is written again: 'a' then 'ab' gives 'aab'.
        I = c.NewIndex;
      }
    };
    logger.Open();
    logger.Log("", 0, "ab");
    EXPECT_EQ(logger.Output(), c.Expected) << c.Title;
  }
}

// A divide handler that never divides makes the formatter take every character on its
// own; without one it takes whole runs. Both ways must give the same bytes.
TEST_F(StreamLoggerFormat, WholeRunsMatchCharacterByCharacter) {
  // A fixed seed makes every round repeatable. trace collects each message's name, channel and
  // length for the failure text.
  std::mt19937 random(20261206);
  const std::array<std::string, 3> names{"", "N", "LORK Client"};
  for (int round = 0; round < 300; ++round) {
    // Random flags with lfDivideStream removed for the plain logger; the stepwise logger adds it
    // back together with a handler that never divides.
    const auto flags = TLogFormatFlags::FromBits(static_cast<Byte>(random() & 0xFF)).Exclude(lfDivideStream);
    const int maxLineLength = static_cast<int>(random() % 30);
    TMemoryStreamLogger plain, stepwise;
    plain.SetLogFlags(flags);
    stepwise.SetLogFlags(TLogFormatFlags(flags).Include(lfDivideStream));
    plain.SetMaxLineLength(maxLineLength);
    stepwise.SetMaxLineLength(maxLineLength);
    stepwise.OnDivideStream = [](TComponent*, const std::string&, Byte, std::string&, int&, bool&) {};
    plain.Open();
    stepwise.Open();
    std::string trace;
    for (int m = 0; m < 4; ++m) {
      const std::string& name = names[random() % names.size()];
      const auto channel = static_cast<Byte>(0x41 + random() % 3);
      // Up to 49 random bytes of any of the 256 values, which can include line breaks and NUL.
      std::string text(random() % 50, ' ');
      for (char& c : text) c = static_cast<char>(random() % 256);
      plain.Log(name, channel, text);
      stepwise.Log(name, channel, text);
      trace += " [" + name + "/" + std::to_string(channel) + "/" + std::to_string(text.size()) + "]";
    }
    ASSERT_EQ(plain.Output(), stepwise.Output())
        << "flags " << int(flags.Bits()) << ", max " << maxLineLength << ", messages" << trace;
    // The column must match as well, since it decides where the next message would wrap.
    ASSERT_EQ(plain.Column(), stepwise.Column());
  }
}

TEST_F(StreamLoggerFormat, DescendantOverridingDivideStreamIsAsked) {
  class TBreakAtSemicolon : public TMemoryStreamLogger {
  protected:
    // Divides when the character before position I, aText[I-2], is ';', which puts a break after
    // each semicolon.
    bool DivideStream(const std::string&, Byte, std::string& aText, int& I) override {
      return I > 1 && aText[I - 2] == ';';
    }
    // Declares the override, so the logger asks DivideStream even though no OnDivideStream handler
    // is set.
    bool HasDivideStream() const override { return true; }
  } logger;
  logger.SetLogFlags(TLogFormatFlags{lfDivideStream, lfInsertChannel});
  logger.SetMaxLineLength(0);
  logger.Open();
  logger.Log("", 0x41, "a=1;b=2;");
  EXPECT_EQ(logger.Output(), "41) a=1;\r\n41) b=2;");
}

TEST_F(StreamLoggerFormat, DescendantOverridingOnlyDivideStreamIsAsked) {
  // No handler and no other hint: the override alone makes the logger ask it.
  class TBreakAtSemicolon : public TMemoryStreamLogger {
  protected:
    bool DivideStream(const std::string&, Byte, std::string& aText, int& I) override {
      return I > 1 && aText[I - 2] == ';';
    }
  };
  // A class that declared it keeps the plain DivideStream, and its descendant that overrides.
  class TDeclaredPlain : public TMemoryStreamLogger {
  public:
    // Declares that this class keeps the plain DivideStream, so it gets no breaks, while its
    // overriding descendant below still gets them.
    TDeclaredPlain() { KeepsBaseDivideStream(typeid(TDeclaredPlain)); }
  };
  class TBreakBelowDeclared : public TDeclaredPlain {
  protected:
    bool DivideStream(const std::string&, Byte, std::string& aText, int& I) override {
      return I > 1 && aText[I - 2] == ';';
    }
  };
  TBreakAtSemicolon direct;
  TDeclaredPlain plain;
  TBreakBelowDeclared below;
  const struct {
    const char* Name;
    TMemoryStreamLogger& Logger;
    const char* Expected;
  } cases[] = {
      {"override of the stream logger's", direct, "41) a=1;\r\n41) b=2;"},
      {"declared plain", plain, "41) a=1;b=2;"},
      {"override below a declared class", below, "41) a=1;\r\n41) b=2;"},
  };
  for (const auto& c : cases) {
    c.Logger.SetLogFlags(TLogFormatFlags{lfDivideStream, lfInsertChannel});
    c.Logger.SetMaxLineLength(0);
    c.Logger.Open();
    c.Logger.Log("", 0x41, "a=1;b=2;");
    EXPECT_EQ(c.Logger.Output(), c.Expected) << c.Name;
  }
}

TEST_F(StreamLoggerFormat, FlagSetOperations) {
  TLogFormatFlags f{lfStamp};
  // Include returns the set itself, so calls chain; including a flag that is already present
  // changes nothing.
  f.Include(lfAutoCR).Include(lfStamp);
  EXPECT_TRUE(f.Contains(lfStamp));
  EXPECT_TRUE(f.Contains(lfAutoCR));
  EXPECT_FALSE(f.Contains(lfInsertName));
  f.Exclude(lfStamp);
  EXPECT_EQ(f, TLogFormatFlags{lfAutoCR});
  // Set difference and union: the defaults without lfHexadecimal and with lfAutoCR.
  EXPECT_EQ(TStreamLogger::DefaultLogFlags - TLogFormatFlags{lfHexadecimal} + TLogFormatFlags{lfAutoCR},
            (TLogFormatFlags{lfInsertName, lfInsertChannel, lfDivideNames, lfDivideChannels, lfAutoCR}));
  // 0xC0 sets bits 6 and 7, which read back as lfStamp and lfAutoCR.
  EXPECT_EQ(TLogFormatFlags::FromBits(0xC0), (TLogFormatFlags{lfStamp, lfAutoCR}));
}

} // namespace
