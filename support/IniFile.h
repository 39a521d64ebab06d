#pragma once
// The application's INI file held in memory: sections of name=value lines, read from a
// file once and written back whole on request. Section and key names are compared
// without regard to ASCII letter case; when a name occurs twice the first one counts.
// Used through AppIni (AuxProj) by the data module, the main window and the settings
// dialog; not meant for use from several threads at once.

#include <string>
#include <string_view>
#include <vector>

#include "support/StringList.h"
#include "support/SysUtils.h"

namespace lork {

// A name or value that the file format cannot hold (line breaks, "=" in a key, ...).
class EIniFileError : public Exception {
public:
  using Exception::Exception;
};

class TMemIniFile {
public:
  // Loads aFileName when it exists; a missing file (or an empty name) gives an empty INI.
  // A file that exists but cannot be read raises EFileError naming it.
  explicit TMemIniFile(std::string aFileName = std::string());

  const std::string& FileName() const { return FFileName; }

  // The value of aKey in aSection, or aDefault when the key is missing.
  std::string ReadValue(std::string_view aSection, std::string_view aKey, std::string_view aDefault) const;
  // Decimal, or hexadecimal after "0x", "0X" or "$", with an optional sign; aDefault when
  // the key is missing or its value is not a 32-bit number.
  int ReadInt(std::string_view aSection, std::string_view aKey, int aDefault) const;
  // An integer that is not 0.
  bool ReadFlag(std::string_view aSection, std::string_view aKey, bool aDefault) const;

  // Replaces the line of aKey in place or appends it to its section; a new section is
  // appended after the last. Names and the value lose their leading and trailing blanks,
  // as they would when the file is read again; EIniFileError for what the file cannot hold.
  void WriteValue(std::string_view aSection, std::string_view aKey, std::string_view aValue);
  void WriteInt(std::string_view aSection, std::string_view aKey, int aValue);
  void WriteFlag(std::string_view aSection, std::string_view aKey, bool aValue);

  // Removes the line of aKey from aSection (nothing when it is missing); the section stays.
  void DeleteKey(std::string_view aSection, std::string_view aKey);

  // Replaces aLines by the lines of aSection in file order (empty when it is missing).
  void ReadSectionLines(std::string_view aSection, TStringList& aLines) const;
  // Replaces aSections by the section names in file order.
  void ReadSections(TStringList& aSections) const;
  bool SectionExists(std::string_view aSection) const;
  bool ValueExists(std::string_view aSection, std::string_view aKey) const;

  // Writes the whole file: each section's header, its lines and one empty line, CR LF
  // ends. The old file stays intact until the new one is complete; on failure EFileError
  // names the file and the memory copy is unchanged. Only when the folder refuses a new file
  // while the file itself may be written is the file rewritten in place.
  void SaveToDisk() const;
  // With it set, SaveToDisk leaves the file readable and writable by its owner only, also
  // when it existed with a wider mode: for a file that holds a login password.
  bool OwnerOnly() const { return FOwnerOnly; }
  void SetOwnerOnly(bool aValue) { FOwnerOnly = aValue; }

  // The file's content as SaveToDisk writes it, and loading from such a text.
  std::string Text() const;
  void SetText(std::string_view aText);
  void Clear() { FSections.clear(); }

private:
  // The fallback of SaveToDisk when no file can be created beside aTarget.
  void RewriteInPlace(const std::string& aTarget, const std::string& aText) const;

  struct TSection {
    std::string Name;
    TStringList Lines;
  };
  const TSection* FindSection(std::string_view aName) const;
  TSection* FindSection(std::string_view aName);
  void LoadFromFile();

  std::string FFileName;
  std::vector<TSection> FSections;
  bool FOwnerOnly = false;
};

} // namespace lork
