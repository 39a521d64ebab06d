/*
 * TLORKXML keeps a message as a TStringList of "name=value" items in stored form. Each item can
 * own an attribute list in its object slot, and the command, type name and type value are held
 * beside the items. This part covers the UTF-8 conversions, deep copies of the attribute lists,
 * unescaping of stored values, the answer checks that raise ELORKError with the code they found,
 * and loading and saving through Data and SetData.
 */
#include "lork/LORKXML.h"

#include <istream>
#include <iterator>
#include <memory>
#include <ostream>

#include "lork/LORKConsts.h"
#include "lork/LORKXMLText.h"
#include "support/NumParse.h"

namespace lork {

using namespace xmltext;

// ---------------------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------------------
std::string EncodeUTF8(std::string_view aText) {
  std::string r;
  r.reserve(aText.size() + aText.size() / 8);
  AppendUTF8(r, aText);
  return r;
}

// Bytes below 0x80 are copied in runs up to FindHighByte. Each complete multi-byte sequence keeps
// only the low 8 bits of its code point: C3 A9 (U+00E9) gives the byte 0xE9, and E2 82 AC (U+20AC)
// gives 0xAC.
std::string DecodeUTF8(std::string_view aText) {
  std::string r;
  r.reserve(aText.size());
  const size_t n = aText.size();
  size_t i = 0;
  while (i < n) {
    size_t h = FindHighByte(aText, i);
    r.append(aText.data() + i, h - i);
    i = h;
    if (i == n) break;
    unsigned char lead = static_cast<unsigned char>(aText[i]);
    int follow;
    std::uint32_t code;
    if ((lead & 0xE0) == 0xC0) { follow = 1; code = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { follow = 2; code = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { follow = 3; code = lead & 0x07; }
    else if ((lead & 0xFC) == 0xF8) { follow = 4; code = lead & 0x03; }
    else if ((lead & 0xFE) == 0xFC) { follow = 5; code = lead & 0x01; }
    else { ++i; continue; } // a continuation byte, 0xFE or 0xFF cannot start a character
    size_t j = i + 1;
    int got = 0;
    while (got < follow && j < n && (static_cast<unsigned char>(aText[j]) & 0xC0) == 0x80) {
      code = (code << 6) | (static_cast<unsigned char>(aText[j]) & 0x3F);
      ++j;
      ++got;
    }
    // A cut-short sequence is dropped; the byte that cut it starts what follows.
    if (got == follow) r.push_back(static_cast<char>(code & 0xFF));
    i = j;
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// TLORKXML: items, attributes, stored form
// ---------------------------------------------------------------------------------------
TLORKXML::TLORKXML(const TLORKXML& aSource)
    : TStringList(aSource), FCommand(aSource.FCommand), FTypeName(aSource.FTypeName),
      FTypeValue(aSource.FTypeValue) {
  // Each attribute list is replaced by a copy of its own, so that editing the copy's attributes
  // leaves the source's untouched.
  for (int i = 0; i < Count(); ++i)
    if (Objects(i)) SetObjects(i, std::make_shared<TStringList>(*ObjectAs<TStringList>(i)));
}

TLORKXML& TLORKXML::operator=(const TLORKXML& aSource) {
  if (this != &aSource) {
    // The complete copy is built before anything is moved into *this.
    TLORKXML copy(aSource);
    *this = std::move(copy);
  }
  return *this;
}

std::string TLORKXML::Names(int aIndex) const {
  const std::string& t = Strings(aIndex);
  size_t p = t.find('=');
  // An item without '=' has an empty name.
  return p == std::string::npos ? std::string() : t.substr(0, p);
}

TStringList& TLORKXML::Attributes(int aIndex) {
  // An item's attribute list is created the first time it is asked for, so even a read through
  // Attributes leaves an empty list on the item.
  if (!Objects(aIndex)) SetObjects(aIndex, std::make_shared<TStringList>());
  return *ObjectAs<TStringList>(aIndex);
}

TStringList* TLORKXML::AttributesOf(std::string_view aName) {
  int i = IndexOfName(aName);
  return i < 0 ? nullptr : &Attributes(i);
}

void TLORKXML::Clear() {
  // Besides the items, Clear resets the command and type; TStringList::Clear alone would keep
  // them.
  TStringList::Clear();
  FCommand.clear();
  FTypeName.clear();
  FTypeValue.clear();
}

std::string TLORKXML::EscapeValue(std::string_view aText) {
  std::string r;
  r.reserve(aText.size() + 8);
  AppendEscaped(r, aText);
  return r;
}

std::string TLORKXML::UnescapeValue(std::string_view aStored) {
  std::string r;
  r.reserve(aStored.size());
  size_t i = 0;
  while (i < aStored.size()) {
    size_t b = aStored.find('\\', i);
    if (b == std::string_view::npos) {
      r.append(aStored.substr(i));
      break;
    }
    r.append(aStored.substr(i, b - i));
    if (b + 1 < aStored.size()) {
      switch (aStored[b + 1]) {
      case '\\': r.push_back('\\'); break;
      case 'l': r.push_back('\n'); break;
      case 'n': r.push_back('\r'); break;
      default: break; // an unknown pair is dropped whole
      }
    }
    i = b + 2;
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Checks of an answer
// ---------------------------------------------------------------------------------------
void TLORKXML::ExpectCommand(const std::string& aExpected) const {
  if (FCommand != aExpected) RaiseLORKError(-1, Format(SExpectedCommand, aExpected, FCommand));
}

void TLORKXML::ExpectId(std::int64_t aId) const {
  // Both sides are compared as ids, so a 20-digit unsigned text matches its negative int64. A
  // missing or malformed id reads 0.
  std::string text = Values("id");
  // Ids are unsigned on the wire; show them that way.
  if (StrToId(text) != aId) RaiseLORKError(-1, Format(SExpectedId, static_cast<std::uint64_t>(aId), text));
}

void TLORKXML::CheckError(const std::vector<int>& aCodes, const std::vector<std::string>& aMessages,
                          const std::string& aField) const {
  // A code of 0 passes. Any other code raises, with the table's message when it is listed and the
  // unknown-error text when it is not.
  int code = ReadErrorCode(Values(aField));
  if (code == 0) return;
  for (size_t i = 0; i < aCodes.size(); ++i)
    if (aCodes[i] == code && i < aMessages.size()) RaiseLORKError(code, aMessages[i]);
  RaiseLORKError(code, Format(SUnknownError, code));
}

// ---------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------
void TLORKXML::LoadData(std::istream& aStream) {
  // The flags are cleared and the stream rewound, so a stream left at its end after writing is
  // read from the start.
  aStream.clear();
  aStream.seekg(0);
  if (aStream.fail()) aStream.clear(); // not seekable: read what is there
  std::string text((std::istreambuf_iterator<char>(aStream)), std::istreambuf_iterator<char>());
  // Reaching the end is no error; only a bad stream fails.
  if (aStream.bad()) RaiseLORKError(-1, SXMLStreamRead);
  aStream.clear();
  SetData(text);
}

void TLORKXML::SaveData(std::ostream& aStream) const {
  std::string text = Data();
  aStream.write(text.data(), static_cast<std::streamsize>(text.size()));
  aStream.flush();
  if (!aStream) RaiseLORKError(-1, SXMLStreamWrite);
  // Both positions are rewound so that an iostream just written can be passed straight to
  // LoadData.
  aStream.seekp(0);
  if (auto* in = dynamic_cast<std::istream*>(&aStream)) {
    in->clear();
    in->seekg(0);
  }
}

} // namespace lork
