/*
 * Sends an SMS or MMS by calling a running client's messaging interface on the D-Bus session bus,
 * and turns the outcome into a process exit status. RunViaClient connects to the session bus and
 * asks the bus daemon whether the name has an owner. It then builds an a{sv} options dictionary
 * from the parsed arguments and calls SendSMS or SendMMS, which answers with a journal id. With a
 * positive wait it polls GetMessage every 200 ms, printing each change of state, until the state
 * is final or the deadline passes. Call wraps every client call and splits a failure into the
 * remote error name and its message, which ExitOfError maps to exit codes.
 */
#include "tools/CtlViaClient.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "app/JournalStates.h"
#include "support/AuxStr.h"
#include "support/SysUtils.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

constexpr const char* MessagingPath = "/org/lork/Client";
constexpr const char* MessagingInterface = "org.lork.Client.Messaging";
// This timeout applies to every synchronous call, including the NameHasOwner check; a timeout
// there counts as no client, and elsewhere it gives an error without a remote name, which maps to
// 1.
constexpr int CallTimeoutMs = 60000;
constexpr auto PollInterval = std::chrono::milliseconds(200);

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitNoSession = 3;
constexpr int ExitQueued = 4;

// Deleter for the reference g_bus_get_sync returns, so every return path of RunViaClient drops the
// connection.
struct TUnref {
  void operator()(gpointer aObject) const { g_object_unref(aObject); }
};
struct TVariantUnref {
  void operator()(GVariant* aValue) const { g_variant_unref(aValue); }
};
using TBus = std::unique_ptr<GDBusConnection, TUnref>;
using TVariant = std::unique_ptr<GVariant, TVariantUnref>;

// A D-Bus string is UTF-8: the command line's text as it is when it is UTF-8, else its bytes
// as Latin-1 (the client takes characters up to U+00FF as the protocol's bytes).
std::string BusString(const std::string& aBytes) {
  // Valid UTF-8 passes unchanged; otherwise each byte is re-encoded as the code point of the same
  // value, e.g. byte 0xE9 becomes 0xC0|(0xE9>>6) = 0xC3 followed by 0x80|(0xE9&0x3F) = 0xA9.
  if (g_utf8_validate(aBytes.data(), static_cast<gssize>(aBytes.size()), nullptr)) return aBytes;
  std::string text;
  for (const unsigned char c : aBytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// The client's answer, or its error: its name and message.
struct TReply {
  // A null Value means the call failed, and only then are the two error strings filled.
  TVariant Value;
  std::string ErrorName, ErrorText;
};

TReply Call(GDBusConnection* aBus, const std::string& aBusName, const char* aMethod, GVariant* aArgs,
            const char* aReplyType) {
  TReply r;
  GError* error = nullptr;
  // No activation: a client started by the bus for this call would log in a session of its own.
  GVariant* value = g_dbus_connection_call_sync(aBus, aBusName.c_str(), MessagingPath, MessagingInterface, aMethod,
                                                aArgs, G_VARIANT_TYPE(aReplyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                CallTimeoutMs, nullptr, &error);
  if (value) {
    r.Value.reset(value);
    return r;
  }
  // Only errors that came back from the remote side carry a D-Bus error name; local failures such
  // as a timeout leave ErrorName empty. Stripping removes the encoded name from the message, so
  // ErrorText holds just the text.
  gchar* remote = g_dbus_error_get_remote_error(error);
  r.ErrorName = remote ? remote : "";
  g_free(remote);
  g_dbus_error_strip_remote_error(error);
  r.ErrorText = error->message;
  g_error_free(error);
  return r;
}

// Asks the bus daemon rather than the client, so a missing client is reported before any message
// is built; any failure of this call also counts as no client.
bool ClientOnBus(GDBusConnection* aBus, const std::string& aBusName) {
  GError* error = nullptr;
  GVariant* value = g_dbus_connection_call_sync(aBus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", aBusName.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, CallTimeoutMs, nullptr, &error);
  if (!value) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(value, "(b)", &owned);
  g_variant_unref(value);
  return owned != FALSE;
}

// Errors that mean nothing answers at that name, path, interface or method are reported as no
// client, with no message from the client. Every other error prints the client's message: invalid
// arguments map to 2, a missing journal or a client that is not ready map to 3, and anything else,
// including errors without a name, maps to 1.
int ExitOfError(const TReply& aReply, const std::string& aBusName, const TViaClientIO& aIO) {
  const std::string& name = aReply.ErrorName;
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod") {
    aIO.Error(Format(SCtlNoClient, aBusName));
    return CtlExitNoClient;
  }
  aIO.Error(aReply.ErrorText);
  if (name == "org.lork.Client.Error.InvalidArgs") return ExitUsage;
  if (name == "org.lork.Client.Error.NoJournal" || name == "org.lork.Client.Error.NotReady") return ExitNoSession;
  return ExitFailed;
}

// Reads "state" from the dictionary that is the reply's first child; an absent key gives an empty
// state, which ExitOfState maps to 1.
std::string StateOf(const TReply& aReply) {
  GVariant* map = g_variant_get_child_value(aReply.Value.get(), 0);
  const gchar* state = nullptr;
  std::string result;
  if (g_variant_lookup(map, "state", "&s", &state)) result = state;
  g_variant_unref(map);
  return result;
}

// Joins a nonzero "code" and a nonempty "code_text" with one space, e.g. 34 and "busy" give "34
// busy"; either one alone appears alone, and with neither the result is empty, so the plain state
// line is printed.
std::string CodeOf(const TReply& aReply) {
  GVariant* map = g_variant_get_child_value(aReply.Value.get(), 0);
  gint32 code = 0;
  const gchar* text = nullptr;
  std::string result;
  if (g_variant_lookup(map, "code", "i", &code) && code != 0) result = IntToStr(code);
  if (g_variant_lookup(map, "code_text", "&s", &text) && text[0] != '\0')
    result += (result.empty() ? "" : " ") + std::string(text);
  g_variant_unref(map);
  return result;
}

// Only these three states count as success; "queued" gives 4, and every other state, including an
// empty one, gives 1.
int ExitOfState(const std::string& aState) {
  if (aState == "sent" || aState == "accepted" || aState == "delivered") return ExitOK;
  if (aState == "queued") return ExitQueued;
  return ExitFailed;
}

} // namespace

int RunViaClient(const TCtlArgs& aArgs, const std::string& aBusName, const std::string& aContent,
                 const TViaClientIO& aIO) {
  GError* error = nullptr;
  // A failed connection reports the bus error's text and uses the same exit status as a missing
  // client.
  TBus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    aIO.Error(Format(SCtlNoBus, std::string(error ? error->message : "")));
    if (error) g_error_free(error);
    return CtlExitNoClient;
  }
  if (!ClientOnBus(bus.get(), aBusName)) {
    aIO.Error(Format(SCtlNoClient, aBusName));
    return CtlExitNoClient;
  }

  // Passing &options to g_variant_new ends the builder and moves its contents into the argument
  // tuple, so it needs no separate clearing.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // An empty value is left out of the dictionary rather than sent as an empty string.
  if (!aArgs.BillKey.empty())
    g_variant_builder_add(&options, "{sv}", "bill_key", g_variant_new_string(BusString(aArgs.BillKey).c_str()));
  if (!aArgs.EventBill.empty())
    g_variant_builder_add(&options, "{sv}", "event_bill", g_variant_new_string(BusString(aArgs.EventBill).c_str()));
  TReply sent;
  if (aArgs.Command == TCtlCommand::SendSMS) {
    if (aArgs.Report) g_variant_builder_add(&options, "{sv}", "report", g_variant_new_boolean(TRUE));
    // Binary and class exclude each other: with hex the message is flagged binary and no class is
    // sent.
    if (aArgs.Hex) g_variant_builder_add(&options, "{sv}", "binary", g_variant_new_boolean(TRUE));
    else g_variant_builder_add(&options, "{sv}", "class", g_variant_new_int32(aArgs.MessageClass));
    if (aArgs.VPHours > 0)
      g_variant_builder_add(&options, "{sv}", "validity_hours", g_variant_new_int32(aArgs.VPHours));
    sent = Call(bus.get(), aBusName, "SendSMS",
                g_variant_new("(ssa{sv})", BusString(aArgs.Number).c_str(), BusString(aArgs.Text).c_str(), &options),
                "(x)");
  } else {
    // The two middle string arguments are always sent empty; only the number and the MMS
    // description vary.
    sent = Call(bus.get(), aBusName, "SendMMS",
                g_variant_new("(ssssa{sv})", BusString(aArgs.Number).c_str(), "", "", BusString(aContent).c_str(),
                              &options),
                "(x)");
  }
  // Both methods answer with the journal id as a 64-bit integer; a failed call ends the run with
  // the status ExitOfError picks.
  if (!sent.Value) return ExitOfError(sent, aBusName, aIO);
  gint64 id = 0;
  g_variant_get(sent.Value.get(), "(x)", &id);
  // The first line always shows "queued" without asking the client; the loop below prints again
  // only when the state it reads differs from the last one printed.
  std::string state = "queued";
  aIO.Print(Format(SCtlViaClientState, id, state));
  // Without --wait, a message in the outbox counts as success.
  if (aArgs.Wait <= 0) return ExitOK;

  // The journal's state, read until it is final or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aArgs.Wait);
  for (;;) {
    // Each poll is a separate call, so an error here, for example a client that has quit, ends the
    // run through ExitOfError.
    const TReply got = Call(bus.get(), aBusName, "GetMessage", g_variant_new("(x)", id), "(a{sv})");
    if (!got.Value) return ExitOfError(got, aBusName, aIO);
    const std::string now = StateOf(got);
    if (now != state) {
      state = now;
      const std::string code = CodeOf(got);
      aIO.Print(code.empty() ? Format(SCtlViaClientState, id, state)
                             : Format(SCtlViaClientStateCode, id, state, code));
    }
    const std::optional<TJournalState> known = JournalStateOf(state);
    // The deadline is checked only after a reply, so a slow call can stretch the wait, and the
    // last state read decides the status. For example, --wait 5 with the state stuck at "queued"
    // ends after about 5 s with exit 4.
    if ((known && JournalFinal(*known)) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(PollInterval);
  }
  return ExitOfState(state);
}

} // namespace lork
