#pragma once
// Where the program's bytes meet Qt's text. The program's text is 8-bit; what the bytes of
// a value mean depends on where it comes from, so each kind has its own named pair of
// conversions and a call site says which kind it converts. The window folders convert
// through these functions only.
//
// Header-only, on Qt Core and the standard library alone: the log panes (terminal/) and the
// automation server (automation/) use it as well as the windows.

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace lork {

// --- Protocol text --------------------------------------------------------------------------
// The main window's fields, status texts and the program's own texts: byte n is U+00nn, as
// the protocol's documents carry it.
inline QString ProtocolText(std::string_view aBytes) {
  return QString::fromLatin1(aBytes.data(), static_cast<qsizetype>(aBytes.size()));
}

// A character beyond U+00FF has no byte: each of its UTF-16 units becomes "?" (so "?" for
// U+20AC, "??" for U+1F600). The window's line fields do not take such characters; text
// pasted into the MMS editor may hold them.
inline std::string ProtocolBytes(const QString& aText) {
  const QByteArray bytes = aText.toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

namespace qttext {

// Valid UTF-8 shows as its characters; any other value (written in an 8-bit code page by an
// older program) byte for byte as Latin-1, so that nothing is lost or replaced. A leading
// byte order mark is not shown.
inline QString Utf8OrLatin1(std::string_view aBytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(aBytes.data(), static_cast<qsizetype>(aBytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(aBytes.data(), static_cast<qsizetype>(aBytes.size()));
}

inline std::string Utf8(const QString& aText) {
  const QByteArray bytes = aText.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The UTF-8 sequence at aPos, when it is one: its length and code point. Any other byte is a
// sequence of length 1 whose code point is the byte (its Latin-1 character).
inline std::size_t NextCharacter(std::string_view aLine, std::size_t aPos, char32_t& aCode) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(aLine[i]); };
  const unsigned char lead = byteAt(aPos);
  aCode = lead;
  if (lead < 0x80) return 1;
  std::size_t length;
  char32_t code, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 1;
  }
  if (aPos + length > aLine.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byteAt(aPos + i);
    if ((next & 0xC0) != 0x80) return 1;
    code = (code << 6) | (next & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 1;
  aCode = code;
  return length;
}

} // namespace qttext

// --- Values of the settings dialog ------------------------------------------------------------
// File names, addresses, the user name and the password as the dialog shows them: valid UTF-8
// as its characters, any other value byte for byte as Latin-1. Back to bytes as UTF-8. The
// dialog remembers the bytes it showed (TSettingsBinder), so a value in another character set
// goes back unchanged unless the operator edits it.
inline QString SettingText(std::string_view aBytes) { return qttext::Utf8OrLatin1(aBytes); }
inline std::string SettingBytes(const QString& aText) { return qttext::Utf8(aText); }

// File names (the settings file's, the log files', folders given on a command line): the
// same rule as the dialog's values.
inline QString FileNameText(std::string_view aBytes) { return qttext::Utf8OrLatin1(aBytes); }
inline std::string FileNameBytes(const QString& aText) { return qttext::Utf8(aText); }

// Secrets (the login password): the same rule. A secret whose bytes do not come back
// through its text is stored as bytes (TKeychainStore).
inline QString SecretText(std::string_view aBytes) { return qttext::Utf8OrLatin1(aBytes); }
inline std::string SecretBytes(const QString& aText) { return qttext::Utf8(aText); }

// A key of the secret store: SecretKey makes it UTF-8, and it goes to the store exactly as
// it is, the very bytes lorkctl looks up through libsecret.
inline QString SecretKeyText(std::string_view aKey) {
  // Even a leading byte order mark stays a character of the key.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return utf8(QByteArrayView(aKey.data(), static_cast<qsizetype>(aKey.size())));
}

// Messages shown to the operator (an exception's text, the store's error): they may carry a
// file name in UTF-8 or protocol text in 8 bits; the same rule shows either.
inline QString MessageText(std::string_view aBytes) { return qttext::Utf8OrLatin1(aBytes); }
inline std::string MessageBytes(const QString& aText) { return qttext::Utf8(aText); }

// --- The session bus ----------------------------------------------------------------------------
// Bus names, object paths and the bus's error messages are UTF-8.
inline QString BusText(std::string_view aBytes) {
  return QString::fromUtf8(aBytes.data(), static_cast<qsizetype>(aBytes.size()));
}
inline std::string BusBytes(const QString& aText) { return qttext::Utf8(aText); }

// --- Lines of a log pane ------------------------------------------------------------------------
// A line is bytes. Each valid UTF-8 sequence (what the platform's documents carry) shows as
// the character it encodes, any other byte as its Latin-1 character: a line in an 8-bit code
// page still shows byte for byte, nothing is dropped. Characters the text document takes for
// block or frame boundaries show as U+FFFD: they would split the line and shift every caret
// position after it.
inline QString PaneText(std::string_view aLine) {
  if (std::all_of(aLine.begin(), aLine.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\r'; }))
    return QString::fromLatin1(aLine.data(), static_cast<qsizetype>(aLine.size()));
  QString text;
  text.reserve(static_cast<qsizetype>(aLine.size()));
  for (std::size_t i = 0; i < aLine.size();) {
    char32_t code;
    i += qttext::NextCharacter(aLine, i, code);
    switch (code) {
    case u'\n': case u'\r': case 0x2028: case 0x2029: case 0xFDD0: case 0xFDD1:
      text += QChar(QChar::ReplacementCharacter);
      break;
    default:
      if (QChar::requiresSurrogates(code)) {
        text += QChar(QChar::highSurrogate(code));
        text += QChar(QChar::lowSurrogate(code));
      } else {
        text += QChar(static_cast<char16_t>(code));
      }
    }
  }
  return text;
}

// The number of UTF-16 units of PaneText(aLine) that its first aBytes bytes make; a
// sequence that begins before aBytes counts whole.
inline int PaneTextLength(std::string_view aLine, std::size_t aBytes) {
  const std::size_t bytes = std::min(aBytes, aLine.size());
  int length = 0;
  for (std::size_t i = 0; i < bytes;) {
    char32_t code;
    i += qttext::NextCharacter(aLine, i, code);
    length += QChar::requiresSurrogates(code) ? 2 : 1;
  }
  return length;
}

// A line of text that someone else put into a pane, as bytes: UTF-8.
inline std::string PaneBytes(const QString& aText) { return qttext::Utf8(aText); }

} // namespace lork
