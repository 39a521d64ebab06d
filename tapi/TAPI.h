#pragma once
// The error side of the telephony line: its exception class and the conversion of a
// telephony result code into a message text.

#include <cstdint>
#include <string>

#include "support/SysUtils.h"

namespace lork {

// A failed telephony call. Stands apart from the connection errors on purpose: a handler
// for EConnectError does not catch it.
class ETAPIError : public Exception {
public:
  using Exception::Exception;
};

// Returns aResult when it is 0 or positive; a negative result raises ETAPIError with the
// text of TAPIErrorText.
std::int32_t CheckTAPI(std::int32_t aResult);

// The message text for a telephony result code: the platform's text for its message id,
// else our own text for the line error, else "TAPI error: %x" with the id.
std::string TAPIErrorText(std::uint32_t aCode);

// The message id that the platform's message table uses for a telephony result code.
std::uint32_t TAPIErrorId(std::uint32_t aCode);

[[noreturn]] void RaiseTAPIError(const std::string& aMsg);

} // namespace lork
