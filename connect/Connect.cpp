/*
 * Opens and closes a connection through SetActive, which runs the before hook, the subclass's
 * DoOpen or DoClose, then the after hook, and keeps FActive in step. While the component is
 * loading, a request to open is only remembered and Loaded applies it afterwards. DoOpen and
 * DoClose throw EAbstractError here, so a subclass must provide both. TLogConnection adds logging:
 * each text may be rewritten by OnFormatLog and then goes to FLogger under FLogName.
 */
#include "connect/Connect.h"

#include <iterator>

#include "connect/ConnectConsts.h"
#include "connect/Logger.h"

namespace lork {

void RaiseConnectError(const std::string& aMsg) { throw EConnectError(aMsg); }

TConnection::TConnection(TComponent* aOwner) : TComponent(aOwner) {}

TConnection::~TConnection() { CloseOnDestroy(); }

void TConnection::CloseOnDestroy() noexcept {
  // Marked first so that closing during destruction skips the before and after close hooks.
  MarkDestroying();
  try {
    SetActive(false);
  } catch (...) {
    // a destructor cannot report; the medium is released as far as DoClose got
  }
}

void TConnection::SetActive(bool aValue) {
  if (Loading()) {
    if (aValue) FStreamedActive = true;
    return;
  }
  if (aValue == FActive) return;
  if (aValue) {
    DoBeforeOpen();
    try {
      DoOpen();
    } catch (...) {
      DoClose();
      throw;
    }
    FActive = true;
    DoAfterOpen();
  } else {
    if (!Destroying()) DoBeforeClose();
    DoClose();
    FActive = false;
    if (!Destroying()) DoAfterClose();
  }
}

void TConnection::CheckInactive() const {
  if (FActive) RaiseConnectError(SConnectionActive);
}

void TConnection::CheckActive() const {
  if (!FActive) RaiseConnectError(SConnectionInactive);
}

void TConnection::DoOpen() { throw EAbstractError(); }
void TConnection::DoClose() { throw EAbstractError(); }
void TConnection::DoBeforeOpen() { if (BeforeOpen) BeforeOpen(this); }
void TConnection::DoBeforeClose() { if (BeforeClose) BeforeClose(this); }
void TConnection::DoAfterOpen() { if (AfterOpen) AfterOpen(this); }
void TConnection::DoAfterClose() { if (AfterClose) AfterClose(this); }

void TConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

// ---------------------------------------------------------------------------------------

TLogConnection::TLogConnection(TComponent* aOwner) : TConnection(aOwner) {}

void TLogConnection::DoFormatLog(Byte aChannel, std::string& aText) {
  if (OnFormatLog) OnFormatLog(this, aChannel, aText);
}

void TLogConnection::Log(Byte aChannel, std::string aText) {
  DoFormatLog(aChannel, aText);
  if (FLogger) FLogger->Log(FLogName, aChannel, aText);
}

void TLogConnection::LogStream(Byte aChannel, std::istream& aStream) {
  aStream.clear();
  // The whole stream is logged from its start, then the read position is put back; clear comes
  // first so tellg can report the position after an earlier failure.
  std::streampos saved = aStream.tellg();
  aStream.seekg(0, std::ios::beg);
  std::string content{std::istreambuf_iterator<char>(aStream), std::istreambuf_iterator<char>()};
  aStream.clear();
  aStream.seekg(saved);
  Log(aChannel, std::move(content));
}

} // namespace lork
