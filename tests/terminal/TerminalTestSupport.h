#pragma once
// Shared by the pane tests: waiting with a deadline while the GUI thread runs its passes,
// and reading back what a pane shows.

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/WaitFor.h"
#include "terminal/Terminal.h"

namespace lork::test {

// Runs the GUI thread's events until aDone holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& aDone, std::chrono::milliseconds aDeadline = std::chrono::seconds(20)) {
  return lork::WaitFor(aDone, std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline), [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::yieldCurrentThread();
  });
}

// Waits until everything written so far shows.
inline bool Flush(TTerminal& aTerminal) {
  return WaitFor([&] { return aTerminal.Worker().Idle(); });
}

// The lines the pane shows, as UTF-8; an empty pane shows none.
inline std::vector<std::string> Shown(const TTerminal& aTerminal) {
  std::vector<std::string> lines;
  const QTextDocument* doc = aTerminal.document();
  if (doc->isEmpty()) return lines;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines.push_back(b.text().toStdString());
  return lines;
}

inline std::vector<std::string> Numbered(const std::string& aPrefix, int aFrom, int aTo) {
  std::vector<std::string> lines;
  for (int i = aFrom; i < aTo; ++i) lines.push_back(aPrefix + std::to_string(i));
  return lines;
}

} // namespace lork::test
