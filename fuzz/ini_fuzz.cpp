// INI reader: any bytes must parse; what is written must read back to the same sections,
// keys and values, and a write that is accepted must be found again after a reload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/IniFile.h"

using namespace lork;

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

void CheckSame(const TMemIniFile& a, const TMemIniFile& b) {
  Check(a.Text() == b.Text());
  TStringList sa, sb;
  a.ReadSections(sa);
  b.ReadSections(sb);
  Check(sa.Lines() == sb.Lines());
  for (int i = 0; i < sa.Count(); ++i) {
    TStringList la, lb;
    a.ReadSectionLines(sa[i], la);
    b.ReadSectionLines(sa[i], lb);
    Check(la.Lines() == lb.Lines());
    for (int j = 0; j < la.Count(); ++j) {
      if (la[j].find('=') == std::string::npos) continue;
      std::string key = la.Names(j);
      Check(a.ReadValue(sa[i], key, "\x01") == b.ReadValue(sa[i], key, "\x02"));
      Check(a.ReadInt(sa[i], key, 7) == b.ReadInt(sa[i], key, 7));
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  std::string_view input(reinterpret_cast<const char*>(aData), aSize);

  TMemIniFile first;
  first.SetText(input);
  TMemIniFile second;
  second.SetText(first.Text());
  CheckSame(first, second);

  // The input split at NUL bytes also serves as section, key and value of a write.
  size_t p1 = input.find('\0');
  size_t p2 = p1 == std::string_view::npos ? p1 : input.find('\0', p1 + 1);
  if (p2 != std::string_view::npos) {
    std::string_view section = input.substr(0, p1), key = input.substr(p1 + 1, p2 - p1 - 1),
                     value = input.substr(p2 + 1);
    try {
      second.WriteValue(section, key, value);
      TMemIniFile reloaded;
      reloaded.SetText(second.Text());
      CheckSame(second, reloaded);
      Check(reloaded.ValueExists(section, key));
      Check(reloaded.ReadValue(section, key, "") == second.ReadValue(section, key, "\x01"));
    } catch (const EIniFileError&) {
      // names or values the file cannot hold are refused
    }
  }
  return 0;
}
