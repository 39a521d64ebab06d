#include "connect/LoggerBase.h"

namespace lork {

TLogger::TLogger(TComponent* aOwner) : TConnection(aOwner) {}

TLogger::~TLogger() = default;

void TLogger::SetAutoOpen(bool aValue) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  CheckInactive();
  FAutoOpen = aValue;
}

void TLogger::SetActive(bool aValue) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TConnection::SetActive(aValue);
}

void TLogger::WriteText(const std::string&) { throw EAbstractError(); }

void TLogger::FormatText(const std::string&, Byte, const std::string&, std::string&) { throw EAbstractError(); }

void TLogger::ReportError(const char* aMessage) noexcept {
  if (!OnLogError) return;
  try {
    OnLogError(this, aMessage);
  } catch (...) {
  }
}

void TLogger::Log(const std::string& aLogName, Byte aChannel, const std::string& aText) {
  if (!FAutoOpen && !Active()) return;
  bool accept = true;
  if (AcceptChannel) AcceptChannel(this, aLogName, aChannel, accept);
  if (!accept) return;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Closed by another thread since the test above: drop it as if it had come after the close.
  if (!FAutoOpen && !Active()) return;
  const bool wasActive = Active();
  // The output buffer is kept from message to message; a message logged from inside one of
  // this logger's own handlers gets a fresh one.
  std::string nested;
  std::string& result = FLogDepth == 0 ? FFormatted : nested;
  ++FLogDepth;
  try {
    if (!wasActive) Open();
    FormatText(aLogName, aChannel, aText, result);
    WriteText(result);
  } catch (const std::exception& e) {
    --FLogDepth;
    if (Active() != wasActive) SetActive(wasActive);
    ReportError(e.what());
    throw;
  } catch (...) {
    --FLogDepth;
    if (Active() != wasActive) SetActive(wasActive);
    throw;
  }
  --FLogDepth;
  if (FFormatted.capacity() > MaxKeptBuffer) std::string().swap(FFormatted);
  if (Active() != wasActive) SetActive(wasActive);
}

} // namespace lork
