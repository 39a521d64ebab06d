#pragma once
// STUB (branch i15 only, replaced by the real log pane when it lands on main; never land it).

#include <QPlainTextEdit>
#include <mutex>
#include <string>

namespace lork {

class TTerminal : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TTerminal(QWidget* aParent = nullptr);
  int MaxLines() const { return FMaxLines; }
  void SetMaxLines(int aValue);
  void AppendLine(const std::string& aText);
  void AppendText(const std::string& aText);

private:
  void Flush();
  int FMaxLines = 100;
  std::mutex FLock;
  std::string FPending;
  bool FQueued = false;
};

} // namespace lork
