// The settings table's typed reads and its writer against INI texts: defaults, ranges,
// letter case, the order keys are written in, and files that come back byte for byte.

#include "app/SettingsSchema.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "support/IniFile.h"
#include "support/StringList.h"

using namespace lork;

namespace {

// The file is returned by value after its text is loaded, so every case reads a fresh file of its
// own.
TMemIniFile IniOf(const std::string& aText) {
  TMemIniFile ini;
  ini.SetText(aText);
  return ini;
}

// A file as the dialog and the window's Save write it, with a key and a section only a
// hand put there, and values of other character sets.
const std::string WrittenFile =
    "[LORK-Client]\r\nLogFile=/var/log/lork/app.log\r\nHttpLogFile=NUL\r\nReconnectTimeout=30\r\n"
    "InquireLinkTimeout=0x10\r\nHttpReadTimeout=5000\r\nHttpConnectTimeout=soon\r\nGPHTTPConnectionTimeout=5000\r\n"
    "\r\n"
    "[LORK]\r\nUser=J\xE9r\xF4me\r\nPassword=\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=10.0.0.1:80\r\nGP_IP_GP_XA=\r\n"
    "GP_PATH=/lork\xFF\r\nGP_SSL_METHOD=2\r\nGP_SSL_CRT=\r\nGP_SSL_KEY=\r\nGP_SSL_ROOT_CRT=\r\nXA_IP_XA_GP=\r\n"
    "XA_IP_GP_XA=0.0.0.0:8080\r\nXA_PATH=/xa\r\nXA_SSL_METHOD=0\r\nXA_SSL_CRT=\r\nXA_SSL_KEY=\r\nXA_SSL_ROOT_CRT=\r\n"
    "GP_SSL_VERIFY_HOST=0\r\n"
    "\r\n"
    "[LORK-Save]\r\nMSISDN=601 000\r\nBinary=0\r\nMessage=48656C6C6F\r\nDeliveryReport=1\r\nVP.Hours=24\r\n"
    "DCS=-1\r\nNick=Tom\r\nNick2=\r\nScore=-7\r\nScore.Abs=0\r\nBilling=BK\r\nEventBill=EB\r\n"
    "MMS.Text=3C613E0D0A3C2F613E\r\n"
    "\r\n"
    "[Mine]\r\nAnything=goes\r\n\r\n";

} // namespace

// An absent file, section or key gives the key's default ("NUL", "60"). A key that is present but
// empty gives "", not the default. Section and key names match in any letter case, and bytes above
// 0x7F come back unchanged.
TEST(SettingsSchemaTest, ReadsTextWithTheDefaultWhenAbsentAndFindsAnyLetterCase) {
  struct TCase {
    const char* Ini;
    const TSettingKey& Key;
    const char* Expected;
  };
  // In the last case the key appears twice in different letter case, and the first line wins.
  const std::array<TCase, 7> cases{{
      {"", SettingKey(SecClient, "LogFile"), "NUL"},
      {"[LORK-Client]\r\n", SettingKey(SecClient, "ReconnectTimeout"), "60"},
      {"[LORK-Client]\r\nLogFile=\r\n", SettingKey(SecClient, "LogFile"), ""},
      {"[lork-client]\r\nhttpreadtimeout=0x10\r\n", SettingKey(SecClient, "HttpReadTimeout"), "0x10"},
      {"[LORK-Client]\r\nHTTPReadTimeout=1500\r\n", SettingKey(SecClient, "HttpReadTimeout"), "1500"},
      {"[LORK]\r\nuser=J\xE9r\xF4me\r\n", SettingKey(SecLORK, "User"), "J\xE9r\xF4me"},
      {"[LORK]\r\nUser=first\r\nUSER=second\r\n", SettingKey(SecLORK, "User"), "first"},
  }};
  for (const TCase& c : cases)
    EXPECT_EQ(TSettingsSchema::ReadText(IniOf(c.Ini), c.Key), c.Expected) << c.Ini << " " << c.Key.Name;
}

TEST(SettingsSchemaTest, ReadsNumbersWithDefaultsAndEachKeysRangeRule) {
  struct TCase {
    const char* Value; // nullptr: no such key
    const TSettingKey& Key;
    int Expected;
  };
  const TSettingKey& reconnect = SettingKey(SecClient, "ReconnectTimeout");
  const TSettingKey& ssl = SettingKey(SecLORK, "GP_SSL_METHOD");
  const TSettingKey& vp = SettingKey(SecSave, "VP.Hours");
  const TSettingKey& dcs = SettingKey(SecSave, "DCS");
  const TSettingKey& score = SettingKey(SecSave, "Score");
  // Worked numbers: "0x10" reads 16 and "$1F" reads 31, so both prefixes mean hexadecimal.
  // "4294967296" is one past 32 bits and falls back to 60. The TLS list clamps 9 to 4 and -3 to 0.
  // DCS accepts 0..3 and gives -1 beyond that, while a non-number gives 0. Score clamps to
  // -32768..32767.
  const std::array<TCase, 25> cases{{
      // time-outs: no range, a non-number or a number beyond 32 bits reads as the default
      {nullptr, reconnect, 60},
      {"30", reconnect, 30},
      {"0x10", reconnect, 16},
      {"$1F", reconnect, 31},
      {"-5", reconnect, -5},
      {"0", reconnect, 0},
      {"soon", reconnect, 60},
      {"", reconnect, 60},
      {"4294967296", reconnect, 60},
      // the TLS lists: clamped into the list, a non-number is its first item
      {nullptr, ssl, 0},
      {"9", ssl, 4},
      {"-3", ssl, 0},
      {"0x3", ssl, 3},
      {"tls", ssl, 0},
      // the validity period's hours: clamped to 0..255
      {"24", vp, 24},
      {"300", vp, 255},
      {"-1", vp, 0},
      // the message class: a number outside the list chooses none
      {nullptr, dcs, 0},
      {"3", dcs, 3},
      {"4", dcs, -1},
      {"-1", dcs, -1},
      {"x", dcs, 0},
      // the score: clamped to 16 bits
      {"-7", score, -7},
      {"40000", score, 32767},
      {"-40000", score, -32768},
  }};
  // The section header is always written, and the key line only when Value is set. A nullptr case
  // therefore tests a present section without the key.
  for (const TCase& c : cases) {
    const std::string text = "[" + std::string(c.Key.Section) + "]\r\n" +
                             (c.Value ? std::string(c.Key.Name) + "=" + c.Value + "\r\n" : std::string());
    EXPECT_EQ(TSettingsSchema::ReadInt(IniOf(text), c.Key), c.Expected) << text;
  }
}

// The third argument of ReadInt replaces the table's default. An absent key or "fast" gives 1234,
// while a number under any letter case of the name wins.
TEST(SettingsSchemaTest, TheOpenStepsDefaultIsTheValueInForce) {
  const TSettingKey& read = SettingKey(SecClient, "HttpReadTimeout");
  struct TCase {
    const char* Ini;
    int Expected;
  };
  for (const TCase c : {TCase{"", 1234}, TCase{"[LORK-Client]\r\nHttpReadTimeout=fast\r\n", 1234},
                        TCase{"[LORK-Client]\r\nhttpREADtimeout=2500\r\n", 2500}})
    EXPECT_EQ(TSettingsSchema::ReadInt(IniOf(c.Ini), read, 1234), c.Expected) << c.Ini;
}

TEST(SettingsSchemaTest, ReadsFlagsAndHexadecimalText) {
  const TSettingKey& binary = SettingKey(SecSave, "Binary");
  struct TFlagCase {
    const char* Value;
    bool Expected;
  };
  // Any non-zero number is true, including 2 and -1. "yes" is not a number and reads false, like
  // an absent key.
  for (const TFlagCase c : {TFlagCase{nullptr, false}, TFlagCase{"1", true}, TFlagCase{"0", false},
                            TFlagCase{"2", true}, TFlagCase{"-1", true}, TFlagCase{"yes", false}}) {
    // The key line has no closing line break, and the value is still read.
    const std::string text = std::string("[LORK-Save]\r\n") + (c.Value ? std::string("Binary=") + c.Value : "");
    EXPECT_EQ(TSettingsSchema::ReadFlag(IniOf(text), binary), c.Expected) << text;
  }

  const TSettingKey& mms = SettingKey(SecSave, "MMS.Text");
  struct THexCase {
    const char* Value;
    std::string Expected;
  };
  // Each pair of digits becomes one byte, in either letter case. Expected values carrying a zero
  // byte are built with an explicit length so the zero is not taken as the string's end. A pair
  // that is not hexadecimal, such as "4G", yields a zero byte instead of an error.
  const std::array<THexCase, 6> hex{{
      {nullptr, ""},
      {"", ""},
      {"48656C6C6F", "Hello"},
      {"48656c6c6f", "Hello"},
      {"00FF0D0A41", std::string("\0\xFF\r\nA", 5)},
      {"4G", std::string("\0", 1)}, // a pair that is not hexadecimal: a zero byte
  }};
  for (const THexCase& c : hex) {
    const std::string text = std::string("[LORK-Save]\r\n") + (c.Value ? std::string("MMS.Text=") + c.Value : "");
    EXPECT_EQ(TSettingsSchema::ReadHex(IniOf(text), mms), c.Expected) << text;
  }
}

// The five values are given in an order the table does not use. WriteTo always emits the keys of a
// section in the table's order. An existing key is overwritten on its own line, new keys follow
// the existing ones, and unknown keys and sections are left where they were. Every written section
// ends with a blank line.
TEST(SettingsSchemaTest, WritesInTheTablesOrderWhateverTheOrderGiven) {
  struct TCase {
    const char* Name;
    std::string Before;
    std::string After;
  };
  // Sections already in the file keep their place and their letter case. Only missing sections are
  // appended, in the table's order, which puts LORK-Client before LORK even though a LORK key was
  // given first.
  const std::array<TCase, 4> cases{{
      {"new file: each section in the order of its first key, keys in the table's order", "",
       "[LORK-Client]\r\nLogFile=a.log\r\nReconnectTimeout=30\r\nGPHTTPConnectionTimeout=5000\r\n\r\n"
       "[LORK]\r\nUser=amy\r\nGP_SSL_METHOD=4\r\n\r\n"},
      {"keys in the file are replaced in place, new ones appended in the table's order, unknown ones kept",
       "[LORK]\r\nCustom=kept\r\nGP_SSL_METHOD=1\r\n[LORK-Client]\r\nGPHTTPConnectionTimeout=1\r\nX=y\r\n",
       "[LORK]\r\nCustom=kept\r\nGP_SSL_METHOD=4\r\nUser=amy\r\n\r\n"
       "[LORK-Client]\r\nGPHTTPConnectionTimeout=5000\r\nX=y\r\nLogFile=a.log\r\nReconnectTimeout=30\r\n\r\n"},
      {"keys written by hand in lower case are found and replaced in place, in the table's spelling",
       "[lork-client]\r\nreconnecttimeout=1\r\nlogfile=old\r\n[lork]\r\nuser=bob\r\n",
       "[lork-client]\r\nReconnectTimeout=30\r\nLogFile=a.log\r\nGPHTTPConnectionTimeout=5000\r\n\r\n"
       "[lork]\r\nUser=amy\r\nGP_SSL_METHOD=4\r\n\r\n"},
      {"other sections stay where they are",
       "[Mine]\r\nA=1\r\n[LORK-Save]\r\nMSISDN=1\r\n",
       "[Mine]\r\nA=1\r\n\r\n[LORK-Save]\r\nMSISDN=1\r\n\r\n"
       "[LORK-Client]\r\nLogFile=a.log\r\nReconnectTimeout=30\r\nGPHTTPConnectionTimeout=5000\r\n\r\n"
       "[LORK]\r\nUser=amy\r\nGP_SSL_METHOD=4\r\n\r\n"},
  }};
  for (const TCase& c : cases) {
    TSettingsWriter writer;
    writer.Int(SettingKey(SecLORK, "GP_SSL_METHOD"), 4);
    writer.Text(SettingKey(SecLORK, "User"), "amy");
    writer.Text(SettingKey(SecClient, "GPHTTPConnectionTimeout"), "5000");
    writer.Int(SettingKey(SecClient, "ReconnectTimeout"), 30);
    writer.Text(SettingKey(SecClient, "LogFile"), "a.log");
    TMemIniFile ini = IniOf(c.Before);
    writer.WriteTo(ini);
    EXPECT_EQ(ini.Text(), c.After) << c.Name;
  }
}

// Remove after Text drops the pending value and also deletes "password" from the file despite its
// letter case. Flags are written as 1 or 0, numbers in decimal, and bytes as pairs of upper-case
// digits. LORK-Save follows the table's order, with DCS before Score.Abs.
TEST(SettingsSchemaTest, WriterEncodesFlagsNumbersAndTextAndTakesKeysOut) {
  TSettingsWriter writer;
  EXPECT_TRUE(writer.Empty());
  writer.Text(SettingKey(SecLORK, "Password"), "secret");
  writer.Remove(SettingKey(SecLORK, "Password")); // the last word counts
  writer.Flag(SettingKey(SecSave, "Binary"), true);
  writer.Flag(SettingKey(SecSave, "Score.Abs"), false);
  writer.Int(SettingKey(SecSave, "DCS"), -1);
  // Six bytes come out as the twelve digits expected below.
  writer.Hex(SettingKey(SecSave, "MMS.Text"), std::string("<a>\r\n\xC4", 6));
  EXPECT_FALSE(writer.Empty());
  TMemIniFile ini = IniOf("[LORK]\r\nUser=amy\r\npassword=old\r\nAPP_ADDR=1\r\n");
  writer.WriteTo(ini);
  EXPECT_EQ(ini.Text(), "[LORK]\r\nUser=amy\r\nAPP_ADDR=1\r\n\r\n"
                        "[LORK-Save]\r\nBinary=1\r\nDCS=-1\r\nScore.Abs=0\r\nMMS.Text=3C613E0D0AC4\r\n\r\n");

  // Only keys of the table: their order is the table's.
  const TSettingKey stranger = TextKey(SecLORK, "User");
  // A key made outside the table is refused with logic_error, even though its section and name
  // equal those of a table key.
  EXPECT_THROW(writer.Text(stranger, "x"), std::logic_error);
}

// Every table key is read as text and written back. "0x10" and "soon" stay as written, and the
// hand-added GP_SSL_VERIFY_HOST and [Mine] survive. Bytes above 0x7F and the blank lines between
// sections come through, so the file is unchanged.
TEST(SettingsSchemaTest, AFileReadAndWrittenBackThroughTheTableStaysByteForByte) {
  TMemIniFile ini = IniOf(WrittenFile);
  // The file object must first give back its own text unchanged, so any later difference comes
  // from the writer.
  ASSERT_EQ(ini.Text(), WrittenFile);
  // Every key of the table as text (numbers as they stand), written back in one go.
  TSettingsWriter writer;
  for (const TSettingKey& key : TSettingsSchema::Keys()) writer.Text(key, TSettingsSchema::ReadText(ini, key));
  writer.WriteTo(ini);
  EXPECT_EQ(ini.Text(), WrittenFile);
}

TEST(SettingsSchemaTest, FindsKeysOfTheTableWhateverTheirLetterCase) {
  struct TCase {
    const char* Section;
    const char* Name;
    const TSettingKey* Expected;
  };
  const std::array<TCase, 5> cases{{
      {"LORK-Client", "HttpReadTimeout", &SettingKey(SecClient, "HttpReadTimeout")},
      {"lork-client", "HTTPREADTIMEOUT", &SettingKey(SecClient, "HttpReadTimeout")},
      {"LORK", "gp_ssl_method", &SettingKey(SecLORK, "GP_SSL_METHOD")},
      {"LORK", "GP_SSL_VERIFY_HOST", nullptr}, // a key only a hand adds
      {"LORK-Save", "LogFile", nullptr},
  }};
  // Find returns a pointer to the table's own entry, compared by address. It returns nullptr for a
  // key outside the table and for a name that belongs to a different section, as LogFile belongs
  // to LORK-Client.
  for (const TCase& c : cases) EXPECT_EQ(TSettingsSchema::Find(c.Section, c.Name), c.Expected) << c.Name;

  std::string order;
  // SectionKeys accepts the section name in any letter case and lists its keys in the table's
  // order.
  for (const TSettingKey* key : TSettingsSchema::SectionKeys("lork-save")) order += std::string(key->Name) + " ";
  EXPECT_EQ(order, "MSISDN Binary Message DeliveryReport VP.Hours DCS Nick Nick2 Score Score.Abs Billing EventBill "
                   "MMS.Text ");
}

// The example that the package installs for users who write their file by hand: every key
// is one of the table's, in its section, and every number reads as written (within range),
// and it carries no password.
TEST(SettingsSchemaTest, TheInstalledExampleUsesTheTablesKeysAndValues) {
  const TMemIniFile ini(LORK_EXAMPLES_DIR "/lork-client.INI");
  TStringList sections;
  ini.ReadSections(sections);
  ASSERT_GT(sections.Count(), 0) << "the example is empty or missing";
  int keys = 0;
  for (int s = 0; s < sections.Count(); ++s) {
    const std::string section = sections[s];
    EXPECT_TRUE(section == SecClient || section == SecLORK) << "section [" << section << "]";
    TStringList lines;
    ini.ReadSectionLines(section, lines);
    for (int i = 0; i < lines.Count(); ++i) {
      const std::string name = lines.Names(i);
      const std::string value = lines.ValueFromIndex(i);
      const TSettingKey* key = TSettingsSchema::Find(section, name);
      ASSERT_NE(key, nullptr) << "[" << section << "] " << name;
      EXPECT_NE(key->Name, "Password") << "a password in the example";
      // A number key must read back as exactly its text through ReadInt and std::to_string. The
      // example therefore holds no hexadecimal, no value out of range, and no leading zero or plus
      // sign.
      if (key->IsNumber()) {
        EXPECT_EQ(std::to_string(TSettingsSchema::ReadInt(ini, *key)), value) << name;
      }
      ++keys;
    }
  }
  // Every setting of the two sections is shown, the password aside.
  EXPECT_EQ(keys + 1, static_cast<int>(TSettingsSchema::SectionKeys(SecClient).size() +
                                       TSettingsSchema::SectionKeys(SecLORK).size()));
}
