#pragma once
// Stream decoder for uuencoded, Base64 and quoted-printable text.

#include <functional>
#include <istream>
#include <ostream>

#include "support/SysUtils.h"

namespace lork {

// Called before each decoding step with the source's position and size (low 32 bits).
using TDecodeProgress = std::function<void(int aPosition, int aSize)>;

enum : Byte {
  dmUUEncode = 0,
  dmBase64 = 1,
  dmQuotedPrintable = 2,
};

// Reads aSource from its current position to its end and appends the decoded bytes to
// aDest. aMode: 0 uuencode, 1 Base64, 2 quoted-printable (EConvertError for others).
// A failing source or destination raises Exception "Stream read error" /
// "Stream write error".
void DecodeStream(std::istream& aSource, std::ostream& aDest, Byte aMode,
                  TDecodeProgress aOnProgress = nullptr);

} // namespace lork
