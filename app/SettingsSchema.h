#pragma once
// Every key of the application INI file, once: its section, name, type, default, range and
// unit, whether it names a file, and what it does (the settings dialog's tooltips).
// The open step (and so lorkctl), the settings dialog and the main window's Save/restore all
// read and write through this table, so that a key, its default and its place in the file
// are given in one place. Adding a key is one entry here (plus its widget, where one shows it).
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

// A key that names a file, and how the program uses it (the dialog offers a picker).
enum class TFileKind {
  None,
  Pem, // read: a certificate or key in PEM form, which must exist
  Log, // appended to: may not exist yet; "NUL" for none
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
  std::string_view Unit;                     // of a number: "seconds", ...; empty for none
  TFileKind File = TFileKind::None;
  // What the key does, in plain text, for the operator (tooltips); the unit, range and
  // default are told from the fields above, so they are not repeated here.
  std::string_view Description;

  constexpr TSettingKey Describe(std::string_view aText, std::string_view aUnit = {}) const {
    TSettingKey k = *this;
    k.Description = aText;
    k.Unit = aUnit;
    return k;
  }
  constexpr TSettingKey AsFile(TFileKind aKind) const {
    TSettingKey k = *this;
    k.File = aKind;
    return k;
  }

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
    TextKey(SecClient, "LogFile", "NUL")
        .AsFile(TFileKind::Log)
        .Describe("The file the application log is appended to: a time-stamped line for each command and "
                  "event.\n\"NUL\" or empty: no file. It must be a regular file or the null device; a new "
                  "one is made readable by you only. A relative name counts from the working directory."),
    TextKey(SecClient, "HttpLogFile", "NUL")
        .AsFile(TFileKind::Log)
        .Describe("The file the HTTP trace (every request and answer exchanged with the platform) is appended "
                  "to.\n\"NUL\" or empty: no file. It must be a regular file or the null device; a new one is "
                  "made readable by you only. A relative name counts from the working directory."),
    IntKey(SecClient, "ReconnectTimeout", 60)
        .Describe("How long to wait before connecting again when the link was lost and could not be "
                  "reopened.\n0: no automatic reconnection.",
                  "seconds"),
    IntKey(SecClient, "InquireLinkTimeout", 60)
        .Describe("Idle time after which a keep-alive checks the link; an unanswered keep-alive "
                  "reconnects.\n0 or below: no keep-alive.",
                  "seconds"),
    IntKey(SecClient, "HttpReadTimeout", 5000)
        .Describe("Longest silence while waiting for the platform's answer (a whole answer may take 4 times "
                  "this); also how long the callback server waits for the rest of a request.\n0 or below: "
                  "answers have no limit.",
                  "milliseconds"),
    IntKey(SecClient, "HttpConnectTimeout", 5000)
        .Describe("Longest wait for a connection to the platform to be made.\n0 or below: no limit.",
                  "milliseconds"),
    IntKey(SecClient, "GPHTTPConnectionTimeout", 5000)
        .Describe("How long connecting waits, after the login, for the platform to open its connection to "
                  "the callback server.\n0: no limit.",
                  "milliseconds"),

    // Every line of the section reaches the client, also keys that only a hand put there;
    // the dialog's fields are named after these keys.
    TextKey(SecLORK, "User").Describe("The user name for the login at the platform."),
    TextKey(SecLORK, "Password")
        .Describe("The password for the login. Kept in your secret store when one answers; otherwise in "
                  "this file, which is then readable by you only."),
    TextKey(SecLORK, "APP_ADDR")
        .Describe("The application's short number: the sender of its messages unless a command names "
                  "another."),
    TextKey(SecLORK, "GP_IP_XA_GP").Describe("The platform's address for requests: host:port."),
    TextKey(SecLORK, "GP_IP_GP_XA")
        .Describe("Addresses the platform may call back from, separated by \";\" (ports are not "
                  "compared).\nEmpty: only the addresses of the "
                  "platform's host in \"Listening IP:port\"."),
    TextKey(SecLORK, "GP_PATH").Describe("The path of the platform's URL, such as /lork."),
    ChoiceKey(SecLORK, "GP_SSL_METHOD", SslMethodChoices, TOutOfRange::Clamp)
        .Describe("TLS for the requests to the platform: \"no SSL\" is plain HTTP; \"SSL v.23\" and "
                  "\"TLS v.1\" use the TLS versions the system allows; \"SSL v.2\" and \"vSSL v.3\" are no "
                  "longer available."),
    TextKey(SecLORK, "GP_SSL_CRT")
        .AsFile(TFileKind::Pem)
        .Describe("The certificate file (PEM) this client shows the platform.\nEmpty: none."),
    TextKey(SecLORK, "GP_SSL_KEY")
        .AsFile(TFileKind::Pem)
        .Describe("The private key file (PEM, not encrypted) of that certificate.\nEmpty: the key is in "
                  "the certificate file."),
    TextKey(SecLORK, "GP_SSL_ROOT_CRT")
        .AsFile(TFileKind::Pem)
        .Describe("Trusted root certificates (PEM) that the platform's certificate must chain to.\nEmpty: "
                  "the system's trusted roots."),
    TextKey(SecLORK, "XA_IP_XA_GP")
        .Describe("The local address that requests to the platform go out from: ip or ip:port (the first "
                  "item of a \";\" list).\nEmpty: any."),
    TextKey(SecLORK, "XA_IP_GP_XA")
        .Describe("The addresses the callback server listens on: ip:port items separated by \";\".\nEmpty: "
                  "every interface, on a port the system picks."),
    TextKey(SecLORK, "XA_PATH").Describe("The path the callback server answers, such as /xa."),
    ChoiceKey(SecLORK, "XA_SSL_METHOD", SslMethodChoices, TOutOfRange::Clamp)
        .Describe("TLS of the callback server (it then needs a certificate file): \"no SSL\" is plain "
                  "HTTP; \"SSL v.23\" and \"TLS v.1\" use the TLS versions the system allows; \"SSL v.2\" "
                  "and \"vSSL v.3\" are no longer available."),
    TextKey(SecLORK, "XA_SSL_CRT")
        .AsFile(TFileKind::Pem)
        .Describe("The callback server's certificate file (PEM); needed with TLS."),
    TextKey(SecLORK, "XA_SSL_KEY")
        .AsFile(TFileKind::Pem)
        .Describe("The callback server's private key file (PEM, not encrypted).\nEmpty: the key is in the "
                  "certificate file."),
    TextKey(SecLORK, "XA_SSL_ROOT_CRT")
        .AsFile(TFileKind::Pem)
        .Describe("Root certificates (PEM) that a calling platform's certificate must chain to.\nEmpty: "
                  "callers are not asked for a certificate."),

    // "Message" holds the hexadecimal digits as typed when "Binary" is set.
    TextKey(SecSave, "MSISDN").Describe("The subscriber's phone number or alias that the commands go to."),
    FlagKey(SecSave, "Binary").Describe("The message is the hexadecimal digits of a binary SMS."),
    HexKey(SecSave, "Message").Describe("The text of the SMS."),
    FlagKey(SecSave, "DeliveryReport").Describe("Ask the platform for a delivery receipt."),
    IntKey(SecSave, "VP.Hours", 0, 0, 255).Describe("How long the SMS stays valid.\n0: the platform's own period.",
                                                    "hours"),
    ChoiceKey(SecSave, "DCS", MessageClassChoices, TOutOfRange::NoChoice).Describe("The message class of the SMS."),
    TextKey(SecSave, "Nick").Describe("The player's nick."),
    TextKey(SecSave, "Nick2").Describe("The player's new nick when a nick is changed."),
    IntKey(SecSave, "Score", 0, -32768, 32767).Describe("The score to add, or to set when \"Score.Abs\" is set."),
    FlagKey(SecSave, "Score.Abs").Describe("Set the score to the value instead of adding it."),
    TextKey(SecSave, "Billing").Describe("The billing key sent with an SMS or MMS."),
    TextKey(SecSave, "EventBill").Describe("The event's billing id sent with an SMS, an MMS or a credit request."),
    HexKey(SecSave, "MMS.Text").Describe("The text of the MMS."),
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
