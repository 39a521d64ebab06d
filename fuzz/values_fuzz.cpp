// Protocol values: id, address and UTF-8 readers on any text. Ids read from their own
// decimal form come back unchanged, address lists are walked to their end, and 8-bit
// text survives UTF-8 and Base64 round trips.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lork/LORKValues.h"
#include "lork/LORKXML.h"

using namespace lork;

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string text(reinterpret_cast<const char*>(aData), aSize);

  std::int64_t id = StrToId(text);
  Check(StrToId(IdToStr(id)) == id);
  bool canonical = !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos &&
                   (text == "0" || text[0] != '0') &&
                   (text.size() < 20 || text <= "18446744073709551615");
  if (canonical) Check(IdToStr(id) == text);

  std::string host;
  int port = 0;
  if (ParseAddress(text, host, port)) Check(!host.empty() && port >= 0 && port <= 65535);

  int pos = 1;
  int items = 0;
  while (pos <= static_cast<int>(text.size())) {
    int before = pos;
    if (NextAddress(text, host, port, pos)) Check(!host.empty() && port >= 0 && port <= 65535);
    Check(pos > before);
    ++items;
  }
  Check(items <= static_cast<int>(text.size()));

  std::string decoded = DecodeUTF8(text);
  Check(decoded.size() <= text.size());
  Check(DecodeUTF8(EncodeUTF8(text)) == text);
  Check(DecodeBase64(EncodeBase64(text)) == text);
  return 0;
}
