#pragma once
// TLORKXML: one LORK protocol document in memory and the only code that writes and reads
// its XML text. Commands fill one and hand it to the transport, which writes it as the
// request body and reads the answer back into the same object; the callback server reads
// each inbound request into one and rewrites it into the answer.
//
// Items are lines "name=value". A name ending in "#" opens a container whose children
// follow as "container#child" lines (containers nest: "a#b#c"). Values are held in stored
// form (see EscapeValue). Each item may carry an attribute list ("name=value" lines) kept
// in the line's object slot and owned by the message.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "lork/LORKValues.h"
#include "support/StringList.h"

namespace lork {

// 8-bit text (bytes 128..255 as U+0080..U+00FF) to UTF-8 and back. Malformed UTF-8 is
// dropped, never an error.
std::string EncodeUTF8(std::string_view aText);
std::string DecodeUTF8(std::string_view aText);

class TLORKXML : public TStringList {
public:
  TLORKXML() = default;
  // Copies get their own attribute lists.
  TLORKXML(const TLORKXML& aSource);
  TLORKXML& operator=(const TLORKXML& aSource);
  TLORKXML(TLORKXML&&) noexcept = default;
  TLORKXML& operator=(TLORKXML&&) noexcept = default;

  const std::string& Command() const { return FCommand; }
  void SetCommand(std::string aValue) { FCommand = std::move(aValue); }
  const std::string& TypeName() const { return FTypeName; }
  void SetTypeName(std::string aValue) { FTypeName = std::move(aValue); }
  const std::string& TypeValue() const { return FTypeValue; }
  void SetTypeValue(std::string aValue) { FTypeValue = std::move(aValue); }

  // The whole document as UTF-8. Reading writes the XML; assigning clears the message and
  // parses the text (ELORKError -1 on a malformed document; items read so far stay).
  std::string Data() const;
  void SetData(std::string_view aValue);

  // The item's name: the text before the first "=", empty when the line has none.
  std::string Names(int aIndex) const;
  // The item's attribute list, created empty when it has none.
  TStringList& Attributes(int aIndex);
  // The attribute list of the first item named aName (created empty when that item has
  // none); nullptr when no item has that name.
  TStringList* AttributesOf(std::string_view aName);

  // Stored form: "\" -> "\\", CR -> "\n", LF -> "\l". UnescapeValue reverses it; a
  // backslash before any other character is dropped together with that character.
  static std::string EscapeValue(std::string_view aText);
  static std::string UnescapeValue(std::string_view aStored);
  // The text of the item aName as sent (its stored form unescaped); empty when missing.
  std::string Text(const std::string& aName) const { return UnescapeValue(Values(aName)); }

  // ELORKError -1 unless Command equals aExpected (case-sensitive).
  void ExpectCommand(const std::string& aExpected) const;
  // ELORKError -1 unless the item "id" holds aId.
  void ExpectId(std::int64_t aId) const;
  // Reads the item aField as an integer (0 when missing or not a number); a non-zero code
  // fails with ELORKError carrying the code and the message at the code's position in
  // aCodes, or "Unknown error %d".
  void CheckError(const std::vector<int>& aCodes, const std::vector<std::string>& aMessages,
                  const std::string& aField) const;

  // Reads the whole stream from position 0 and assigns it to Data.
  void LoadData(std::istream& aStream);
  // Writes Data into the stream and moves the stream back to position 0.
  void SaveData(std::ostream& aStream) const;

  // Deletes all items with their attribute lists and empties the header fields.
  void Clear();

private:
  std::string FCommand;
  std::string FTypeName;
  std::string FTypeValue;
};

} // namespace lork
