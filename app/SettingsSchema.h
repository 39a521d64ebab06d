#pragma once
// Every key of the application INI file, once: its section, name, type, default and range.
// The open step (and so lorkctl), the settings dialog and the main window's Save/restore all
// read and write through this table, so that a key, its default and its place in the file
// are given in one line. Adding a key is one line here (plus its widget, where one shows it).
//
// Reading follows the INI file's rules: names are found whatever their letter case; a
// number may be decimal or hexadecimal ("0x", "$"); a missing key or a text that is not a
// 32-bit number reads as the default. Writing goes through TSettingsWriter, which writes in
// the order of this table.

#include <climits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lork {

class TMemIniFile;

// The three sections of the file.
inline constexpr const char* SecClient = "LORK-Client"; // application settings, read at each open
inline constexpr const char* SecLORK = "LORK";          // connection settings, the client's Params
inline constexpr const char* SecSave = "LORK-Save";     // the main window's saved fields

enum class TSettingType {
  Text,   // a string as stored
  Int,    // an integer
  Flag,   // an integer, true when not 0; written as "1" or "0"
  Hex,    // free text stored as two upper-case hexadecimal digits per byte
  Choice, // the index of an item of Choices
};

// What a number outside Min..Max reads as.
enum class TOutOfRange {
  Clamp,    // the nearer end of the range
  NoChoice, // -1: no item of the list chosen
};

struct TSettingKey {
  std::string_view Section;
  std::string_view Name;
  TSettingType Type = TSettingType::Text;
  std::string_view TextDefault; // Text and Hex (Hex: the decoded text)
  int IntDefault = 0;           // Int, Flag and Choice
  int Min = INT_MIN;
  int Max = INT_MAX;
  TOutOfRange OutOfRange = TOutOfRange::Clamp;
  std::span<const std::string_view> Choices; // Choice: the items, the stored value is the index

  bool IsNumber() const {
    return Type == TSettingType::Int || Type == TSettingType::Flag || Type == TSettingType::Choice;
  }
  // The default as the file would hold it ("60", "NUL", "0").
  std::string DefaultText() const;
};

constexpr TSettingKey MakeKey(std::string_view aSection, std::string_view aName, TSettingType aType) {
  TSettingKey k{};
  k.Section = aSection;
  k.Name = aName;
  k.Type = aType;
  return k;
}
constexpr TSettingKey TextKey(std::string_view aSection, std::string_view aName, std::string_view aDefault = {}) {
  TSettingKey k = MakeKey(aSection, aName, TSettingType::Text);
  k.TextDefault = aDefault;
  return k;
}
constexpr TSettingKey IntKey(std::string_view aSection, std::string_view aName, int aDefault, int aMin = INT_MIN,
                             int aMax = INT_MAX) {
  TSettingKey k = MakeKey(aSection, aName, TSettingType::Int);
  k.IntDefault = aDefault;
  k.Min = aMin;
  k.Max = aMax;
  return k;
}
constexpr TSettingKey FlagKey(std::string_view aSection, std::string_view aName) {
  return MakeKey(aSection, aName, TSettingType::Flag);
}
constexpr TSettingKey HexKey(std::string_view aSection, std::string_view aName) {
  return MakeKey(aSection, aName, TSettingType::Hex);
}
constexpr TSettingKey ChoiceKey(std::string_view aSection, std::string_view aName,
                                std::span<const std::string_view> aChoices, TOutOfRange aOutOfRange) {
  TSettingKey k = MakeKey(aSection, aName, TSettingType::Choice);
  k.Min = 0;
  k.Max = static_cast<int>(aChoices.size()) - 1;
  k.OutOfRange = aOutOfRange;
  k.Choices = aChoices;
  return k;
}

// The TLS methods of "GP_SSL_METHOD" and "XA_SSL_METHOD", and the message classes of "DCS".
inline constexpr std::string_view SslMethodChoices[] = {"no SSL", "SSL v.2", "SSL v.23", "vSSL v.3", "TLS v.1"};
inline constexpr std::string_view MessageClassChoices[] = {"0..Display immediately", "1..ME", "2..SIM", "3..TE"};

// The table. Within a section, the order is the order in which the keys are written.
inline constexpr TSettingKey SettingKeys[] = {
    // Defaults as the dialog shows and writes them. The open step keeps the value in force
    // instead for the client's three time-outs (the last three keys) when one is missing.
    TextKey(SecClient, "LogFile", "NUL"),
    TextKey(SecClient, "HttpLogFile", "NUL"),
    IntKey(SecClient, "ReconnectTimeout", 60),
    IntKey(SecClient, "InquireLinkTimeout", 60),
    IntKey(SecClient, "HttpReadTimeout", 5000),
    IntKey(SecClient, "HttpConnectTimeout", 5000),
    IntKey(SecClient, "GPHTTPConnectionTimeout", 5000),

    // Every line of the section reaches the client, also keys that only a hand put there;
    // the dialog's fields are named after these keys.
    TextKey(SecLORK, "User"),
    TextKey(SecLORK, "Password"),
    TextKey(SecLORK, "APP_ADDR"),
    TextKey(SecLORK, "GP_IP_XA_GP"),
    TextKey(SecLORK, "GP_IP_GP_XA"),
    TextKey(SecLORK, "GP_PATH"),
    ChoiceKey(SecLORK, "GP_SSL_METHOD", SslMethodChoices, TOutOfRange::Clamp),
    TextKey(SecLORK, "GP_SSL_CRT"),
    TextKey(SecLORK, "GP_SSL_KEY"),
    TextKey(SecLORK, "GP_SSL_ROOT_CRT"),
    TextKey(SecLORK, "XA_IP_XA_GP"),
    TextKey(SecLORK, "XA_IP_GP_XA"),
    TextKey(SecLORK, "XA_PATH"),
    ChoiceKey(SecLORK, "XA_SSL_METHOD", SslMethodChoices, TOutOfRange::Clamp),
    TextKey(SecLORK, "XA_SSL_CRT"),
    TextKey(SecLORK, "XA_SSL_KEY"),
    TextKey(SecLORK, "XA_SSL_ROOT_CRT"),

    // "Message" holds the hexadecimal digits as typed when "Binary" is set.
    TextKey(SecSave, "MSISDN"),
    FlagKey(SecSave, "Binary"),
    HexKey(SecSave, "Message"),
    FlagKey(SecSave, "DeliveryReport"),
    IntKey(SecSave, "VP.Hours", 0, 0, 255),
    ChoiceKey(SecSave, "DCS", MessageClassChoices, TOutOfRange::NoChoice),
    TextKey(SecSave, "Nick"),
    TextKey(SecSave, "Nick2"),
    IntKey(SecSave, "Score", 0, -32768, 32767),
    FlagKey(SecSave, "Score.Abs"),
    TextKey(SecSave, "Billing"),
    TextKey(SecSave, "EventBill"),
    HexKey(SecSave, "MMS.Text"),
};

// Keys of the message journal. They stay out of the table while the settings dialog has no
// fields for them: the dialog writes every key of the table, and a file it saves must stay
// as it was. They join the table with their fields.
inline constexpr TSettingKey JournalFileKey = TextKey(SecClient, "JournalFile"); // empty: the default place
inline constexpr TSettingKey JournalRetentionKey = IntKey(SecClient, "JournalRetentionDays", 180, 0, 36500);

namespace detail {
constexpr bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}
constexpr bool KeysAreUnique() {
  for (size_t i = 0; i < std::size(SettingKeys); ++i)
    for (size_t j = i + 1; j < std::size(SettingKeys); ++j)
      if (SameAsciiText(SettingKeys[i].Section, SettingKeys[j].Section) &&
          SameAsciiText(SettingKeys[i].Name, SettingKeys[j].Name))
        return false;
  return true;
}
} // namespace detail

// The file finds a name whatever its letter case, so two lines may not differ in case only.
static_assert(detail::KeysAreUnique(), "a key of the settings table is there twice");

// The key aName of aSection, spelt as in the table; a name the table lacks does not compile.
consteval const TSettingKey& SettingKey(std::string_view aSection, std::string_view aName) {
  for (const TSettingKey& k : SettingKeys)
    if (k.Section == aSection && k.Name == aName) return k;
  throw "no such key in the settings table";
}

// Lookups and typed reads over the table.
class TSettingsSchema {
public:
  static std::span<const TSettingKey> Keys() { return SettingKeys; }
  // The keys of aSection in the table's order.
  static std::vector<const TSettingKey*> SectionKeys(std::string_view aSection);
  // The key aName of aSection, letter case ignored; nullptr when the table has none.
  static const TSettingKey* Find(std::string_view aSection, std::string_view aName);

  // The value as stored, or the default's text when the key is missing.
  static std::string ReadText(const TMemIniFile& aIni, const TSettingKey& aKey);
  // The number, or the key's default when the key is missing or not a number; then the
  // range rule.
  static int ReadInt(const TMemIniFile& aIni, const TSettingKey& aKey);
  // The same with another default (the open step's value in force).
  static int ReadInt(const TMemIniFile& aIni, const TSettingKey& aKey, int aDefault);
  static bool ReadFlag(const TMemIniFile& aIni, const TSettingKey& aKey);
  // The decoded text of a hexadecimal value (a pair that is not hexadecimal gives a zero
  // byte); the default when the key is missing.
  static std::string ReadHex(const TMemIniFile& aIni, const TSettingKey& aKey);

  // aValue after the key's range rule.
  static int InRange(const TSettingKey& aKey, int aValue);
};

// Values for keys of the table (a key from elsewhere is a std::logic_error), written into
// the file in the table's order whatever the order they were given in: a key the file has
// is replaced in place, a new one goes to the end of its section.
class TSettingsWriter {
public:
  void Text(const TSettingKey& aKey, std::string aValue);
  void Int(const TSettingKey& aKey, int aValue);
  void Flag(const TSettingKey& aKey, bool aValue);
  // Two upper-case hexadecimal digits per byte of aText.
  void Hex(const TSettingKey& aKey, std::string_view aText);
  // Takes the key out of the file (in place of any value given for it).
  void Remove(const TSettingKey& aKey);

  bool Empty() const { return FValues.empty(); }
  // Writes every value given (EIniFileError for a value the file cannot hold, the values
  // before it written).
  void WriteTo(TMemIniFile& aIni) const;

private:
  struct TValue {
    bool Remove = false;
    std::string Text;
  };
  TValue& Slot(const TSettingKey& aKey);
  std::map<size_t, TValue> FValues; // by place in the table
};

} // namespace lork
