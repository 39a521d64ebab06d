/*
 * Turns a telephony result code into a message text and raises ETAPIError for negative results.
 * TAPIErrorText tries the platform's text for the mapped id, then a name from the own sorted
 * table, then a formatted id.
 */
#include "tapi/TAPI.h"

#include <algorithm>

#include "tapi/TAPIConsts.h"
#include "tapi/TAPIPlatform.h"

namespace lork {

namespace {

std::string OwnErrorText(std::uint32_t aCode) {
  // The binary search needs STAPIErrorNames sorted by Code; it looks up the raw code, not the
  // mapped id.
  auto it = std::lower_bound(STAPIErrorNames.begin(), STAPIErrorNames.end(), aCode,
                             [](const TTAPIErrorName& e, std::uint32_t c) { return e.Code < c; });
  if (it == STAPIErrorNames.end() || it->Code != aCode) return {};
  return std::string(STAPIErrorPrefix) + it->Name;
}

// Message tables end their texts with a period and a line break.
void TrimMessageText(std::string& aText) {
  while (!aText.empty()) {
    unsigned char c = static_cast<unsigned char>(aText.back());
    // Strips trailing blanks, control bytes, periods and DEL, so "Busy.\r\n" becomes "Busy".
    if (c > ' ' && c != '.' && c != 0x7F) break;
    aText.pop_back();
  }
}

} // namespace

std::uint32_t TAPIErrorId(std::uint32_t aCode) {
  if (aCode >= 0xFFFF0001u) return aCode & 0xFFFFu;
  if (aCode & 0x10000000u) return aCode + 0x7000F000u;
  // For example, 0x80000001 has bit 28 clear and maps to 0x0000E001.
  return aCode - 0x7FFF2000u;
}

std::string TAPIErrorText(std::uint32_t aCode) {
  std::uint32_t id = TAPIErrorId(aCode);
  std::string text = TAPIPlatform()->MessageText(id);
  TrimMessageText(text);
  if (text.empty()) text = OwnErrorText(aCode);
  if (text.empty()) text = Format(STAPIError, id);
  return text;
}

std::int32_t CheckTAPI(std::int32_t aResult) {
  if (aResult < 0) RaiseTAPIError(TAPIErrorText(static_cast<std::uint32_t>(aResult)));
  return aResult;
}

void RaiseTAPIError(const std::string& aMsg) { throw ETAPIError(aMsg); }

} // namespace lork
