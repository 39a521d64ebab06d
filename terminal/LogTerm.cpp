/*
 * Shows everything the file logger writes in an attached log pane as well as in the file, and lets
 * go of the pane when it emits Destroying, so no write reaches a destroyed pane.
 */
#include "terminal/LogTerm.h"

#include "terminal/Terminal.h"

namespace lork {

TFileTermLogger::TFileTermLogger(TComponent* aOwner) : TFileLogger(aOwner) {
  KeepsBaseDivideStream(typeid(TFileTermLogger)); // the application's loggers stay fast
}

TFileTermLogger::~TFileTermLogger() { SetTerminal(nullptr); }

TTerminal* TFileTermLogger::Terminal() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FTerminal;
}

void TFileTermLogger::SetTerminal(TTerminal* aValue) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (aValue == FTerminal) return;
  // The old pane's connection goes first, so a pane that is no longer attached cannot clear a
  // newer one when it is destroyed.
  QObject::disconnect(FTerminalGone);
  FTerminal = aValue;
  if (FTerminal)
    FTerminalGone = QObject::connect(FTerminal, &TTerminal::Destroying, [this] { SetTerminal(nullptr); });
}

bool TFileTermLogger::TermChar() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FTermChar;
}

void TFileTermLogger::SetTermChar(bool aValue) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FTermChar = aValue;
}

void TFileTermLogger::WriteText(const std::string& aText) {
  if (FTerminal) {
    if (FTermChar || LogFlags().Contains(lfAutoCR))
      FTerminal->AppendText(aText);
    else
      FTerminal->AppendLine(aText);
  }
  TFileLogger::WriteText(aText);
}

} // namespace lork
