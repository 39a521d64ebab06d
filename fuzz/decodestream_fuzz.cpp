// Stream decoder: the first byte picks the mode, the rest is the encoded text. Decoding
// must end, report positions inside the source in increasing order, and give the same
// bytes from a stream that cannot seek.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>

#include "support/UUEnc.h"

using namespace lork;

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

class TPipeBuf : public std::streambuf {
public:
  explicit TPipeBuf(std::string& aData) { setg(aData.data(), aData.data(), aData.data() + aData.size()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  Byte mode = static_cast<Byte>(aData[0] % 3);
  std::string text(reinterpret_cast<const char*>(aData + 1), aSize - 1);

  std::istringstream src(text);
  std::ostringstream dst;
  int last = -1, calls = 0;
  DecodeStream(src, dst, mode, [&](int aPosition, int aSize) {
    Check(aSize == static_cast<int>(text.size()));
    Check(aPosition > last && aPosition < aSize);
    last = aPosition;
    ++calls;
  });
  std::string out = dst.str();
  Check(text.empty() == (calls == 0));
  if (mode == dmQuotedPrintable || mode == dmUUEncode) Check(out.size() <= text.size());
  if (mode == dmBase64) Check(out.size() <= text.size() / 4 * 3 + 3);

  TPipeBuf buf(text);
  std::istream pipe(&buf);
  std::ostringstream pipeOut;
  DecodeStream(pipe, pipeOut, mode, nullptr);
  Check(pipeOut.str() == out);
  return 0;
}
