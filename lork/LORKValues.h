#pragma once
// Values shared by every part of the protocol client: its exception class, the text forms
// of message ids, dates and addresses, Base64 for message content, and the check of the
// platform's answers to send commands.

#include <cstdint>
#include <string>

#include "connect/Connect.h"
#include "support/SysUtils.h"

namespace lork {

class TLORKXML;

// A login document as it may be shown (traces, the simulator's output): the content of the
// first "password" element becomes a fixed mask, whatever its length.
std::string MaskPassword(const std::string& aBody);

// A protocol error. ErrorCode is the platform's "err_code" for errors the platform
// reports, the HTTP-range code (400 and more) for those, and -1 for errors the client
// detects itself.
class ELORKError : public EComError {
public:
  ELORKError(int aCode, std::string aMessage) : EComError(std::move(aMessage)), FErrorCode(aCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int aValue) noexcept { FErrorCode = aValue; }

private:
  int FErrorCode;
};

[[noreturn]] void RaiseLORKError(int aCode, const std::string& aMessage);

// One "host:port" item; text from the first ";" on is ignored. A missing port is 0.
// False for an empty host or a port that is not a decimal number from 0 to 65535.
bool ParseAddress(const std::string& aText, std::string& aHost, int& aPort);
// The next item of a ";"-separated list from the 1-based position aPos on; advances aPos
// past the item's ";" (or past the end). False for an empty or invalid item.
bool NextAddress(const std::string& aList, std::string& aHost, int& aPort, int& aPos);

// Message ids are unsigned 64-bit numbers held in the bits of an int64_t.
std::string IdToStr(std::int64_t aId);
std::int64_t StrToId(const std::string& aText);

// "yymmddhhnnssz" (milliseconds without leading zeros), "-" for the value 0.
std::string FormatDate(TDateTime aValue);

// Standard Base64 (MIME alphabet, "=" padding, no line breaks).
std::string EncodeBase64(const std::string& aText);
// Decodes Base64 text; bytes of 32 or less (line breaks) are skipped.
std::string DecodeBase64(const std::string& aText);

// An address longer than 15 characters is an alias, not a phone number.
bool IsAliasAddress(const std::string& aAddress);

// The error check of a "snd_rsp" answer: "err_code" of 400 and more fails with the code
// and its HTTP reason phrase, other non-zero codes with the send table's messages.
void CheckSendErrorCode(const TLORKXML& aXML);

// Reads an integer field the way the protocol does: 0 when empty or not a number. A number
// outside the 32-bit range is kept non-zero (saturated) so that it never reads as success.
int ReadErrorCode(const std::string& aText);

} // namespace lork
