#include "connect/Logger.h"

TLogger::TLogger(TComponent* aOwner) : TConnection(aOwner) {}

TLogger::~TLogger() = default;

void TLogger::SetAutoOpen(bool aValue) {
  CheckInactive();
  FAutoOpen = aValue;
}

void TLogger::WriteText(const std::string&) { throw EAbstractError(); }

void TLogger::FormatText(const std::string&, Byte, const std::string&, std::string&) { throw EAbstractError(); }

void TLogger::Log(const std::string& aLogName, Byte aChannel, const std::string& aText) {
  if (!Active() && !FAutoOpen) return;
  bool accept = true;
  if (AcceptChannel) AcceptChannel(this, aLogName, aChannel, accept);
  if (!accept) return;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  bool wasActive = Active();
  try {
    Open();
    std::string result;
    FormatText(aLogName, aChannel, aText, result);
    WriteText(result);
  } catch (...) {
    SetActive(wasActive);
    throw;
  }
  SetActive(wasActive);
}
