// The named conversions between the program's bytes and Qt's text, and the secret store's
// key as each program hands it to the store.

#include "desktop/QtText.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/StoredPassword.h"
#include "support/AuxStr.h"

using namespace lork;

namespace {

// UTF-16 units of a text, for readable failures.
std::u16string Units(const QString& aText) { return aText.toStdU16String(); }

std::string Hex(const std::string& aBytes) { return StrToHexStr(aBytes); }

TEST(QtTextTest, ProtocolTextIsLatin1BothWaysForEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const QString text = ProtocolText(all);
  ASSERT_EQ(text.size(), 256);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(text[b].unicode(), b) << b;
  EXPECT_EQ(ProtocolBytes(text), all);
}

TEST(QtTextTest, ProtocolBytesWriteAQuestionMarkPerUnitBeyondLatin1) {
  struct TCase {
    const char* Utf8;
    std::string Bytes;
  };
  const std::array<TCase, 5> cases{{
      {"J\xC3\xA9r\xC3\xB4me", "J\xE9r\xF4me"},     // within Latin-1: one byte each
      {"\xC3\xBF", "\xFF"},                         // U+00FF, the last byte
      {"5 \xE2\x82\xAC", "5 ?"},                    // U+20AC: one unit, one "?"
      {"a\xF0\x9F\x98\x80" "b", "a??b"},            // U+1F600: two units, two "?"
      {"\xC4\x80\xC3\xA9", "?\xE9"},                // U+0100 next to U+00E9
  }};
  for (const TCase& c : cases) EXPECT_EQ(ProtocolBytes(QString::fromUtf8(c.Utf8)), c.Bytes) << c.Utf8;
}

// The dialog's rule, which file names, settings values, secrets and messages share.
TEST(QtTextTest, Utf8ShowsAsTextAnyOtherValueByteForByteAsLatin1) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::u16string Shown;
    std::string Back; // the bytes of the shown text
  };
  const std::array<TCase, 9> cases{{
      {"ASCII", "/etc/lork.INI", u"/etc/lork.INI", "/etc/lork.INI"},
      {"UTF-8", "/tmp/\xC5\xBEurnal.log", u"/tmp/\u017Eurnal.log", "/tmp/\xC5\xBEurnal.log"},
      {"UTF-8 beyond U+FFFF", "\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"Latin-1", "J\xE9r\xF4me", u"J\u00E9r\u00F4me", "J\xC3\xA9r\xC3\xB4me"},
      {"one bad byte makes all of it Latin-1", "\xC5\xBE\xFF", u"\u00C5\u00BE\u00FF", "\xC3\x85\xC2\xBE\xC3\xBF"},
      {"overlong form", "\xC0\xAF", u"\u00C0\u00AF", "\xC3\x80\xC2\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"cut sequence", "ab\xE2\x82", u"ab\u00E2\u0082", "ab\xC3\xA2\xC2\x82"},
      {"empty", "", u"", ""},
  }};
  for (const TCase& c : cases) {
    for (QString (*toText)(std::string_view) : {SettingText, FileNameText, SecretText, MessageText})
      EXPECT_EQ(Units(toText(c.Bytes)), c.Shown) << c.Name;
    for (std::string (*toBytes)(const QString&) : {SettingBytes, FileNameBytes, SecretBytes, MessageBytes})
      EXPECT_EQ(Hex(toBytes(SettingText(c.Bytes))), Hex(c.Back)) << c.Name;
  }
}

TEST(QtTextTest, BusTextIsUtf8) {
  struct TCase {
    std::string Bytes;
    std::u16string Text;
  };
  const std::array<TCase, 3> cases{{
      {":1.42", u":1.42"},
      {"/org/lork/Client/AutoLORK/7", u"/org/lork/Client/AutoLORK/7"},
      {"Fehler: \xC3\xBC", u"Fehler: \u00FC"},
  }};
  for (const TCase& c : cases) {
    EXPECT_EQ(Units(BusText(c.Bytes)), c.Text) << c.Bytes;
    EXPECT_EQ(BusBytes(BusText(c.Bytes)), c.Bytes) << c.Bytes;
  }
}

TEST(QtTextTest, PaneLineShowsEachUtf8SequenceAsItsCharacterAndOtherBytesOneForOne) {
  struct TCase {
    const char* Name;
    std::string Line;
    std::u16string Shown;
    // shown units of the first 1, 2, ... bytes
    std::array<int, 4> Lengths;
  };
  const std::array<TCase, 6> cases{{
      {"ASCII", "abcd", u"abcd", {1, 2, 3, 4}},
      {"UTF-8 next to a Latin-1 byte", "\xC3\xA9\xE9z", u"\u00E9\u00E9z", {1, 1, 2, 3}},
      {"beyond U+FFFF counts two units", "\xF0\x9F\x98\x80", u"\U0001F600", {2, 2, 2, 2}},
      {"cut sequence", "\xE2\x82x", u"\u00E2\u0082x", {1, 2, 3, 3}},
      {"line breaks", "a\rb\n", u"a\uFFFDb\uFFFD", {1, 2, 3, 4}},
      {"paragraph separator", "\xE2\x80\xA9!", u"\uFFFD!", {1, 1, 1, 2}},
  }};
  for (const TCase& c : cases) {
    EXPECT_EQ(Units(PaneText(c.Line)), c.Shown) << c.Name;
    for (std::size_t bytes = 1; bytes <= c.Lengths.size(); ++bytes)
      EXPECT_EQ(PaneTextLength(c.Line, bytes), c.Lengths[bytes - 1]) << c.Name << " bytes " << bytes;
  }
  EXPECT_EQ(PaneBytes(QString::fromUtf8("\xC3\xA9")), "\xC3\xA9");
}

// The key of the login password: what the desktop program gives QtKeychain (which sends the
// key's UTF-8) must be the very bytes lorkctl gives libsecret, and the text the dialog shows.
TEST(QtTextTest, SecretKeyReachesTheStoreAsTheBytesLorkctlLooksUp) {
  struct TCase {
    const char* Name;
    std::string Path;
    std::string User;
    std::u16string Shown; // the key as text
  };
  const std::array<TCase, 5> cases{{
      {"ASCII", "/no-such-dir/.config/lork/lork-client.INI", "amy",
       u"/no-such-dir/.config/lork/lork-client.INI:amy"},
      {"UTF-8 user", "/no-such-dir/lork.INI", "J\xC3\xA9r\xC3\xB4me", u"/no-such-dir/lork.INI:J\u00E9r\u00F4me"},
      {"Latin-1 user", "/no-such-dir/lork.INI", "J\xE9r\xF4me", u"/no-such-dir/lork.INI:J\u00E9r\u00F4me"},
      {"Latin-1 path, UTF-8 user", "/no-such-dir/d\xE9p\xF4t/lork.INI", "\xC5\xBE" "an",
       u"/no-such-dir/d\u00E9p\u00F4t/lork.INI:\u017Ean"},
      {"UTF-8 path, Latin-1 user", "/no-such-dir/\xC5\xBE/lork.INI", "\xFF", u"/no-such-dir/\u017E/lork.INI:\u00FF"},
  }};
  for (const TCase& c : cases) {
    const std::string key = SecretKey(c.Path, c.User);
    const QString text = SecretKeyText(key);
    EXPECT_EQ(Units(text), c.Shown) << c.Name;
    EXPECT_EQ(Hex(text.toUtf8().toStdString()), Hex(key)) << c.Name;
    // Each part as the dialog shows that name.
    EXPECT_EQ(text, SettingText(c.Path) + u':' + SettingText(c.User)) << c.Name;
  }
}

} // namespace
