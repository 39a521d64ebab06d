/*
 * Implements the typed reads over the settings table and the writer that collects values for it.
 * Each read looks the key up by its section and name; numbers then pass through InRange. The
 * writer keeps its values in a map keyed by each key's place in SettingKeys, so WriteTo puts them
 * out in table order.
 */
#include "app/SettingsSchema.h"

#include <algorithm>
#include <stdexcept>

#include "support/AuxStr.h"
#include "support/IniFile.h"
#include "support/SysUtils.h"

namespace lork {

// A number's default is given as its decimal text, so ReconnectTimeout gives "60".
std::string TSettingKey::DefaultText() const {
  return IsNumber() ? IntToStr(IntDefault) : std::string(TextDefault);
}

std::vector<const TSettingKey*> TSettingsSchema::SectionKeys(std::string_view aSection) {
  std::vector<const TSettingKey*> keys;
  for (const TSettingKey& k : SettingKeys)
    if (SameText(k.Section, aSection)) keys.push_back(&k);
  return keys;
}

// Returns the first match; the static_assert on the table makes sure there is at most one.
const TSettingKey* TSettingsSchema::Find(std::string_view aSection, std::string_view aName) {
  for (const TSettingKey& k : SettingKeys)
    if (SameText(k.Section, aSection) && SameText(k.Name, aName)) return &k;
  return nullptr;
}

std::string TSettingsSchema::ReadText(const TMemIniFile& aIni, const TSettingKey& aKey) {
  return aIni.ReadValue(aKey.Section, aKey.Name, aKey.DefaultText());
}

int TSettingsSchema::ReadInt(const TMemIniFile& aIni, const TSettingKey& aKey) {
  return ReadInt(aIni, aKey, aKey.IntDefault);
}

// The fallback is range-checked too: a default of 300 for VP.Hours (0..255) reads as 255.
int TSettingsSchema::ReadInt(const TMemIniFile& aIni, const TSettingKey& aKey, int aDefault) {
  return InRange(aKey, aIni.ReadInt(aKey.Section, aKey.Name, aDefault));
}

// No range rule here: any nonzero IntDefault gives a default of true.
bool TSettingsSchema::ReadFlag(const TMemIniFile& aIni, const TSettingKey& aKey) {
  return aIni.ReadFlag(aKey.Section, aKey.Name, aKey.IntDefault != 0);
}

// A missing key gives TextDefault as it stands, with no decoding; a decode that throws also gives
// it.
std::string TSettingsSchema::ReadHex(const TMemIniFile& aIni, const TSettingKey& aKey) {
  if (!aIni.ValueExists(aKey.Section, aKey.Name)) return std::string(aKey.TextDefault);
  try {
    return HexStrToStr(aIni.ReadValue(aKey.Section, aKey.Name, ""));
  } catch (const std::exception&) {
    return std::string(aKey.TextDefault);
  }
}

// GP_SSL_METHOD (0..4, Clamp) reads 7 as 4 and -2 as 0; DCS (0..3, NoChoice) reads 7 as -1.
int TSettingsSchema::InRange(const TSettingKey& aKey, int aValue) {
  if (aValue >= aKey.Min && aValue <= aKey.Max) return aValue;
  if (aKey.OutOfRange == TOutOfRange::NoChoice) return -1;
  return std::clamp(aValue, aKey.Min, aKey.Max);
}

// The address check turns away keys that lie outside the array, such as JournalFileKey, and throws
// for them. The map's [] makes the slot on first use, and a later call for the same key replaces
// it.
TSettingsWriter::TValue& TSettingsWriter::Slot(const TSettingKey& aKey) {
  const TSettingKey* first = std::data(SettingKeys);
  if (&aKey < first || &aKey >= first + std::size(SettingKeys))
    throw std::logic_error("not a key of the settings table: " + std::string(aKey.Name));
  return FValues[static_cast<size_t>(&aKey - first)];
}

void TSettingsWriter::Text(const TSettingKey& aKey, std::string aValue) {
  Slot(aKey) = TValue{false, std::move(aValue)};
}

void TSettingsWriter::Int(const TSettingKey& aKey, int aValue) { Slot(aKey) = TValue{false, IntToStr(aValue)}; }

void TSettingsWriter::Flag(const TSettingKey& aKey, bool aValue) { Slot(aKey) = TValue{false, aValue ? "1" : "0"}; }

void TSettingsWriter::Hex(const TSettingKey& aKey, std::string_view aText) {
  Slot(aKey) = TValue{false, StrToHexStr(aText)};
}

void TSettingsWriter::Remove(const TSettingKey& aKey) { Slot(aKey) = TValue{true, std::string()}; }

void TSettingsWriter::WriteTo(TMemIniFile& aIni) const {
  // The map is ordered by table index, so values come out in table order whatever the order they
  // were given in.
  for (const auto& [index, value] : FValues) {
    const TSettingKey& key = SettingKeys[index];
    if (value.Remove) aIni.DeleteKey(key.Section, key.Name);
    else aIni.WriteValue(key.Section, key.Name, value.Text);
  }
}

} // namespace lork
