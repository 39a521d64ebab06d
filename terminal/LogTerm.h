#pragma once
// STUB (branch i15 only, replaced by the real terminal logger when it lands on main; never land it).

#include "connect/FileLogger.h"

namespace lork {

class TTerminal;

class TFileTermLogger : public TFileLogger {
public:
  explicit TFileTermLogger(TComponent* aOwner = nullptr) : TFileLogger(aOwner) {}
  TTerminal* Terminal() const { return FTerminal; }
  void SetTerminal(TTerminal* aValue);
  bool TermChar() const { return FTermChar; }
  void SetTermChar(bool aValue) { FTermChar = aValue; }

protected:
  void WriteText(const std::string& aText) override;

private:
  TTerminal* FTerminal = nullptr;
  bool FTermChar = false;
};

} // namespace lork
