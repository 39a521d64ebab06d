#pragma once
// The terminal file logger: a file logger that also shows everything it writes in a log pane.
// The application's two loggers (protocol traffic and event messages) are of this class.

#include <QMetaObject>

#include <string>

#include "connect/FileLogger.h"

namespace lork {

class TTerminal;

// Terminal is a plain reference, not owned. Whoever owns the logger and the pane (the data
// module) clears Terminal before the pane is destroyed, in its own destructor at the latest;
// clearing waits for a message being written to the pane. Should a pane go first all the
// same, the logger lets go of it as the pane's destruction begins, so it never writes to a
// destroyed pane.
class TFileTermLogger : public TFileLogger {
public:
  explicit TFileTermLogger(TComponent* aOwner = nullptr);
  ~TFileTermLogger() override;

  TTerminal* Terminal() const;
  void SetTerminal(TTerminal* aValue);
  // Hand the output to the pane as characters to interpret rather than as whole lines.
  bool TermChar() const;
  void SetTermChar(bool aValue);

protected:
  // The pane gets the text before the file, so a failing write still shows it.
  void WriteText(const std::string& aText) override;

private:
  TTerminal* FTerminal = nullptr;
  bool FTermChar = false;
  QMetaObject::Connection FTerminalGone;
};

} // namespace lork
