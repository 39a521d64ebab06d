// STUB (branch i15 only, replaced by the real log pane when it lands on main; never land it).
#include "terminal/Terminal.h"

namespace lork {

TTerminal::TTerminal(QWidget* aParent) : QPlainTextEdit(aParent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setMaximumBlockCount(FMaxLines);
}

void TTerminal::SetMaxLines(int aValue) {
  FMaxLines = aValue;
  setMaximumBlockCount(aValue);
}

void TTerminal::AppendLine(const std::string& aText) { AppendText(aText + "\n"); }

void TTerminal::AppendText(const std::string& aText) {
  std::lock_guard<std::mutex> g(FLock);
  FPending += aText;
  if (FQueued) return;
  FQueued = true;
  QMetaObject::invokeMethod(this, [this] { Flush(); }, Qt::QueuedConnection);
}

void TTerminal::Flush() {
  std::string text;
  {
    std::lock_guard<std::mutex> g(FLock);
    text.swap(FPending);
    FQueued = false;
  }
  std::string clean;
  for (char c : text)
    if (c != '\r') clean += c;
  moveCursor(QTextCursor::End);
  insertPlainText(QString::fromLatin1(clean.data(), static_cast<int>(clean.size())));
  moveCursor(QTextCursor::End);
}

} // namespace lork
