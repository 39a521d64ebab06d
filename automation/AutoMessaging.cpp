/*
 * Implements the D-Bus messaging interface. SendSMS and SendMMS check the caller's strings and
 * option maps, build a TJournalOutbound and queue it in the outbox. GetMessage and ListRecent read
 * the journal and render rows as variant maps. Session events from the data module's hub become
 * StateChanged and MessageReceived signals. SetDataModule attaches the core and subscribes
 * Observe, and SetConnection supplies the bus used by Emit. FCoreLock guards FCore for calls that
 * reach the outbox, and FConnectionLock guards the connection that Emit reads.
 */
#include "automation/AutoMessaging.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMetaType>

#include <array>
#include <string_view>

#include "app/BulkFile.h"
#include "app/JournalObserver.h"
#include "app/Outbox.h"
#include "automation/AutoConsts.h"
#include "automation/LORKAuto.h"
#include "desktop/QtText.h"
#include "support/AuxStr.h"
#include "support/LocalFile.h"

namespace lork {

namespace {

// SendSMS compares this with QString::size, i.e. UTF-16 units, before conversion.
constexpr std::size_t MaxTextSMS = 160;   // characters of a text message, as the window takes
// Counted after hex decoding, so up to 280 hex digits are accepted.
constexpr std::size_t MaxBinarySMS = 140; // bytes of a binary message

// Every argument refusal goes out under MsgErrorInvalidArgs; being noreturn, a call to it ends the
// check.
[[noreturn]] void Invalid(const std::string& aMessage) { throw EAutoMessaging(MsgErrorInvalidArgs, aMessage); }

// The protocol's 8-bit text of a caller's string; a character above U+00FF has no byte.
std::string Bytes(const QString& aText, const char* aWhat) {
  // The scan runs before conversion, so the refusal names the first character with no byte, e.g.
  // "text: the character U+20AC cannot be sent".
  for (const QChar c : aText)
    if (c.unicode() > 0xFF) Invalid(Format(SMsgNot8Bit, aWhat, static_cast<int>(c.unicode())));
  return ProtocolBytes(aText);
}

std::string CheckedNumber(const QString& aText, const char* aWhat) {
  const std::string text = Bytes(aText, aWhat);
  const std::string number = BulkNumber(text);
  if (number.empty()) Invalid(Format(SMsgBadNumber, aWhat, text));
  return number;
}

// One option as its declared type: "b", "i", "s" or "x".
struct TOptionSpec {
  std::string_view Name;
  // Compared verbatim with the D-Bus signature of the value sent.
  const char* Signature;
};

// Checks the whole map at construction, so an unknown key or wrong type is refused before any
// option is read. It keeps a reference, so the map must outlive it.
class TOptions {
public:
  TOptions(const QVariantMap& aMap, const char* aWhat, std::initializer_list<TOptionSpec> aKnown)
      : FMap(aMap), FWhat(aWhat) {
    std::string known;
    for (const TOptionSpec& spec : aKnown) known += (known.empty() ? "" : ", ") + std::string(spec.Name);
    for (auto it = aMap.cbegin(); it != aMap.cend(); ++it) {
      const std::string key = BusBytes(it.key());
      const TOptionSpec* spec = nullptr;
      for (const TOptionSpec& s : aKnown)
        if (s.Name == key) spec = &s;
      if (!spec) Invalid(Format(SMsgUnknownOption, FWhat, key, known));
      // A "class" sent as a string gives "s" and is refused against "i".
      const std::string given = Signature(it.value());
      if (given != spec->Signature) Invalid(Format(SMsgOptionType, FWhat, key, spec->Signature, given));
    }
  }

  bool Has(const char* aKey) const { return FMap.contains(QLatin1String(aKey)); }
  bool Bool(const char* aKey) const { return FMap.value(QLatin1String(aKey)).toBool(); }
  // An absent key yields aDefault without a range check; a present one must lie in [aMin, aMax].
  int Int(const char* aKey, int aDefault, int aMin, int aMax) const {
    if (!Has(aKey)) return aDefault;
    const int value = FMap.value(QLatin1String(aKey)).toInt();
    if (value < aMin || value > aMax) Invalid(Format(SMsgOptionRange, FWhat, aKey, value, aMin, aMax));
    return value;
  }
  // No range check here; ListRecent refuses negatives itself.
  std::int64_t Int64(const char* aKey) const { return FMap.value(QLatin1String(aKey)).toLongLong(); }
  // aMax of 0 means no limit. An absent key reads as an empty string. After Bytes, the size in
  // bytes equals the character count.
  std::string Text(const char* aKey, std::size_t aMax = 0) const {
    const std::string what = std::string(FWhat) + " \"" + aKey + "\"";
    const std::string text = Bytes(FMap.value(QLatin1String(aKey)).toString(), what.c_str());
    if (aMax > 0 && text.size() > aMax) Invalid(Format(SMsgOptionTooLong, FWhat, aKey, text.size(), aMax));
    return text;
  }

private:
  // What the caller sent inside the variant, by its D-Bus signature.
  static std::string Signature(const QVariant& aValue) {
    const char* s = QDBusMetaType::typeToSignature(aValue.metaType());
    // Falls back to Qt's type name, then "?", so the type message always has a name.
    return s ? s : aValue.metaType().name() ? aValue.metaType().name() : "?";
  }
  const QVariantMap& FMap;
  const char* FWhat;
};

QString Text(std::string_view aBytes) { return ProtocolText(aBytes); }

// A message as the interface shows it; the times once they are reached.
QVariantMap MessageMap(const TJournalRow& aRow) {
  QVariantMap m;
  m.insert(QStringLiteral("id"), qlonglong(aRow.Id));
  m.insert(QStringLiteral("direction"), Text(JournalName(aRow.Direction)));
  m.insert(QStringLiteral("kind"), Text(JournalName(aRow.Kind)));
  m.insert(QStringLiteral("state"), Text(JournalName(aRow.State)));
  m.insert(QStringLiteral("number"), Text(aRow.Number));
  m.insert(QStringLiteral("cc"), Text(aRow.CC));
  m.insert(QStringLiteral("bcc"), Text(aRow.BCC));
  // Binary content is given as hex so the map carries text.
  m.insert(QStringLiteral("text"),
           Text(aRow.Kind == TJournalKind::BinarySMS ? StrToHexStr(aRow.Content) : aRow.Content));
  const std::array<std::pair<const char*, std::int64_t>, 6> times{{{"created", aRow.Created},
                                                                   {"updated", aRow.Updated},
                                                                   {"sent", aRow.Sent},
                                                                   {"accepted", aRow.Accepted},
                                                                   {"delivered", aRow.Delivered},
                                                                   {"received", aRow.Received}}};
  // A time of 0 means not reached, and its key is left out.
  for (const auto& [name, at] : times)
    if (at != 0) m.insert(QLatin1String(name), qlonglong(at));
  if (aRow.Code) m.insert(QStringLiteral("code"), *aRow.Code);
  // code_text is present whenever a code is, even if empty.
  if (aRow.Code || !aRow.CodeText.empty()) m.insert(QStringLiteral("code_text"), Text(aRow.CodeText));
  return m;
}

} // namespace

// Stored under its own lock because Emit reads it while handling hub events.
void TAutoMessaging::SetConnection(const QDBusConnection& aConnection) {
  std::lock_guard<std::mutex> g(FConnectionLock);
  FConnection = aConnection;
}

void TAutoMessaging::SetDataModule(TLORKDMCore* aCore) {
  TLORKDMCore* old = nullptr;
  {
    std::lock_guard<std::mutex> g(FCoreLock);
    old = FCore;
  }
  // Outside FCoreLock: a call holding it may wait for a delivery of the hub.
  if (old && FToken != 0) old->Events().Unsubscribe(FToken);
  // Reset even when there was no old core, so a stale token is never unsubscribed twice.
  FToken = 0;
  {
    std::lock_guard<std::mutex> g(FCoreLock);
    FCore = aCore;
  }
  // The subscription captures this and is dropped only by a later SetDataModule call.
  if (aCore) FToken = aCore->Events().Subscribe([this](const TSessionEvent& aEvent) { Observe(aEvent); });
}

// Reads FCore unlocked; each caller here holds FCoreLock around it.
TOutbox& TAutoMessaging::Outbox() {
  if (!FCore || !FCore->JournalTried()) throw EAutoMessaging(MsgErrorNotReady, SMsgNotReady);
  TOutbox* outbox = FCore->Outbox();
  if (!outbox) throw EAutoMessaging(MsgErrorNoJournal, SMsgNoJournal);
  return *outbox;
}

TJournal& TAutoMessaging::Journal() { return Outbox().Journal(); }

std::int64_t TAutoMessaging::Queue(const TJournalOutbound& aMessage) {
  TOutbox& outbox = Outbox();
  std::int64_t id = 0;
  try {
    id = outbox.Queue(aMessage);
  } catch (const EOutboxError& e) {
    // Outbox refusals reach the caller as invalid arguments; journal failures keep their own
    // error.
    Invalid(e.Message());
  } catch (const EJournalError& e) {
    throw EAutoMessaging(MsgErrorJournal, e.Message());
  }
  // The outbox is woken only after a successful queue.
  FCore->WakeOutbox();
  return id;
}

qint64 TAutoMessaging::SendSMS(const QString& aNumber, const QString& aText, const QVariantMap& aOptions) {
  const TOptions options(aOptions, "options",
                         {{"report", "b"}, {"class", "i"}, {"validity_hours", "i"}, {"binary", "b"},
                          {"bill_key", "s"}, {"event_bill", "s"}});
  TJournalOutbound m;
  m.Number = CheckedNumber(aNumber, "number");
  // An absent "binary" reads false, giving a text message.
  const bool binary = options.Bool("binary");
  if (binary) {
    const std::string hex = Bytes(aText, "text");
    // "0A1" fails for odd length and "0G" for a non-hex digit.
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
      Invalid(SMsgBadHex);
    if (hex.size() / 2 > MaxBinarySMS) Invalid(Format(SMsgBinaryTooLong, hex.size() / 2, MaxBinarySMS));
    m.Kind = TJournalKind::BinarySMS;
    m.Content = HexStrToStr(hex);
    // Checked after the content, so a bad hex text is reported first.
    if (options.Has("class")) Invalid(SMsgClassBinary);
  } else {
    if (static_cast<std::size_t>(aText.size()) > MaxTextSMS) Invalid(Format(SMsgTextTooLong, aText.size(), MaxTextSMS));
    m.Content = Bytes(aText, "text");
    // Class defaults to 0 when absent and must lie in 0 to 3.
    m.MessageClass = options.Int("class", 0, 0, 3);
  }
  m.Report = options.Bool("report");
  m.ValidityHours = options.Int("validity_hours", 0, 0, MsgMaxValidityHours);
  m.BillKey = options.Text("bill_key", MsgMaxBillKey);
  m.EventBill = options.Text("event_bill");
  // The application's address is left to the send, which takes the session's.
  std::lock_guard<std::mutex> g(FCoreLock);
  return Queue(m);
}

qint64 TAutoMessaging::SendMMS(const QString& aTo, const QString& aCC, const QString& aBCC, const QString& aContent,
                               const QVariantMap& aOptions) {
  const TOptions options(aOptions, "options", {{"bill_key", "s"}, {"event_bill", "s"}});
  // Each list: recipients separated by ";" as the request carries them, each one checked.
  const auto list = [](const QString& aList, const char* aWhat, bool aRequired) {
    std::string result;
    for (const QString& entry : aList.split(QLatin1Char(';'))) {
      // Empty entries are skipped: "a;;b;" yields two recipients.
      if (entry.trimmed().isEmpty()) continue;
      result += (result.empty() ? "" : ";") + CheckedNumber(entry, aWhat);
    }
    // Only "to" must name someone; cc and bcc may be empty.
    if (aRequired && result.empty()) Invalid(Format(SMsgNoRecipient, aWhat));
    return result;
  };
  TJournalOutbound m;
  m.Kind = TJournalKind::MMS;
  m.Number = list(aTo, "to", true);
  m.CC = list(aCC, "cc", false);
  m.BCC = list(aBCC, "bcc", false);
  m.Content = Bytes(aContent, "content");
  if (m.Content.empty()) Invalid(SMsgContentEmpty);
  // The limit is in bytes of the 8-bit content.
  if (m.Content.size() > MaxContentFileSize) Invalid(Format(SMsgContentTooLarge, m.Content.size(), MaxContentFileSize));
  m.BillKey = options.Text("bill_key", MsgMaxBillKey);
  m.EventBill = options.Text("event_bill");
  std::lock_guard<std::mutex> g(FCoreLock);
  return Queue(m);
}

QVariantMap TAutoMessaging::GetMessage(qint64 aId) {
  // Taken before Journal(), which reads FCore.
  std::lock_guard<std::mutex> g(FCoreLock);
  std::optional<TJournalDetails> details;
  try {
    details = Journal().Details(aId);
  } catch (const EJournalError& e) {
    throw EAutoMessaging(MsgErrorJournal, e.Message());
  }
  // An empty result means the id is not in the journal.
  if (!details) throw EAutoMessaging(MsgErrorUnknownMessage, Format(SMsgUnknownId, aId));
  return MessageMap(details->Message);
}

QList<QVariantMap> TAutoMessaging::ListRecent(uint aLimit, const QVariantMap& aFilter) {
  // The limit is checked before the filter's keys.
  if (aLimit < 1 || aLimit > static_cast<uint>(MsgMaxListLimit)) Invalid(Format(SMsgBadLimit, aLimit, MsgMaxListLimit));
  const TOptions options(aFilter, "filter", {{"number", "s"}, {"state", "s"}, {"direction", "s"}, {"since", "x"}});
  TJournalFilter filter;
  filter.Limit = static_cast<int>(aLimit);
  filter.Number = options.Text("number");
  if (options.Has("state")) {
    const std::string state = options.Text("state");
    filter.State = JournalStateOf(state);
    if (!filter.State) Invalid(Format(SMsgBadState, state, JournalStateList()));
  }
  if (options.Has("direction")) {
    const std::string direction = options.Text("direction");
    filter.Direction = JournalDirectionOf(direction);
    if (!filter.Direction) Invalid(Format(SMsgBadDirection, direction));
  }
  if (options.Has("since")) {
    filter.Since = options.Int64("since");
    if (filter.Since < 0) Invalid(Format(SMsgBadSince, filter.Since));
  }
  std::lock_guard<std::mutex> g(FCoreLock);
  QList<QVariantMap> result;
  try {
    // The whole query and rendering run under FCoreLock.
    for (const TJournalRow& row : Journal().Query(filter)) result.append(MessageMap(row));
  } catch (const EJournalError& e) {
    throw EAutoMessaging(MsgErrorJournal, e.Message());
  }
  return result;
}

void TAutoMessaging::Observe(const TSessionEvent& aEvent) {
  // Only message state events are handled; all others are ignored.
  const auto* state = std::get_if<TEvMessageState>(&aEvent);
  if (!state) return;
  const TJournalNote& n = state->Note;
  if (n.Direction == TJournalDirection::Inbound) {
    // Inbound notes are signalled once, when the message is new.
    if (!n.New) return;
    const std::string text = n.Kind == TJournalKind::BinarySMS ? StrToHexStr(n.Content) : n.Content;
    Emit("MessageReceived", {qlonglong(n.Message), Text(JournalName(n.Kind)), Text(n.Number),
                             Text(n.AppAddr), Text(text)});
    return;
  }
  // Every outbound state change is signalled, with code 0 when none was given.
  Emit("StateChanged",
       {qlonglong(n.Message), Text(JournalName(n.State)), n.Code.value_or(0), Text(n.Text)});
}

void TAutoMessaging::Emit(const char* aSignal, const QList<QVariant>& aArguments) {
  // A connection with an empty name is not connected, so nothing is sent until SetConnection
  // supplies one.
  QDBusConnection connection{QString()};
  {
    std::lock_guard<std::mutex> g(FConnectionLock);
    connection = FConnection;
  }
  if (!connection.isConnected()) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(BusText(AutoFactoryPath), BusText(AutoMessagingInterface), QLatin1String(aSignal));
  signal.setArguments(aArguments);
  // Sent outside FConnectionLock, from a copy taken under it.
  connection.send(signal);
}

} // namespace lork
