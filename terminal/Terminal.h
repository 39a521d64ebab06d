#pragma once
// The log pane: a read-only text view that behaves like a printing terminal. Any thread may
// write to it; the writers only append to the pane's pending text, and the pane's worker
// thread has the GUI thread apply everything gathered since the previous pass in one go.
// The main window carries two of them; the terminal file loggers write into them.

#include <QPlainTextEdit>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lork {

class TTerminal;

// The pane's worker. Writers append under Lock and set Wakeup; the worker waits for Wakeup,
// asks the GUI thread for a pass and waits until that pass has run (or the pane is going).
class TTerminalThread {
public:
  explicit TTerminalThread(TTerminal* aTerminal);
  ~TTerminalThread(); // stops and joins
  TTerminalThread(const TTerminalThread&) = delete;
  TTerminalThread& operator=(const TTerminalThread&) = delete;

  void AppendLine(const std::string& aText);
  void AppendText(const std::string& aText);

  // The shortest time from one pass to the next.
  static constexpr std::chrono::milliseconds MinPassInterval{15};

  // Leaves the loop and joins the thread; a pass already requested is dropped. GUI thread.
  void Stop();

  // Whether a pass has been asked of the GUI thread and has not run yet.
  bool PassRequested() const;
  // Nothing pending, no pass due or requested: everything written so far shows.
  bool Idle() const;

  // Guards PendingLines, PendingText and Wakeup.
  mutable std::mutex Lock;
  std::vector<std::string> PendingLines;
  std::string PendingText;
  bool Wakeup = false;
  // Whole lines were added since the last character update. GUI thread only.
  bool LinesAdded = false;

private:
  friend class TTerminal;
  void Execute();
  // Runs on the GUI thread for each request the worker posted.
  void RunPass();

  TTerminal* FTerminal;
  std::condition_variable FSignal;
  bool FTerminated = false;
  bool FPassRequested = false;
  // The request on its way to the GUI thread. The GUI thread knows it by its address,
  // loaded with acquire, before it reads the event: the event loop's own hand-over is
  // invisible to ThreadSanitizer.
  std::atomic<QEvent*> FPassEvent{nullptr};
  std::thread FThread;
};

class TTerminal : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TTerminal(QWidget* aParent = nullptr); // read-only, no wrap, worker started
  ~TTerminal() override;                          // stops the worker, joins it

  // The number of lines kept; older lines are dropped from the top at the next pass. The
  // properties below belong to the GUI thread.
  int MaxLines() const { return FMaxLines; }
  void SetMaxLines(int aValue);
  // The cursor's column (0-based, in bytes) in the last line. GUI thread.
  int Column() const { return FColumn; }

  // Callable from any thread; return at once, never waiting for the GUI thread.
  void AppendLine(const std::string& aText);
  void AppendText(const std::string& aText);

  // Applies one character to a list of lines, teleprinter style. GUI thread.
  virtual void PutChar(char aCh, std::vector<std::string>& aLines);

  TTerminalThread& Worker() { return FWorker; }

Q_SIGNALS:
  // Emitted first thing in the destructor, on the GUI thread, while writes are still safe:
  // whoever holds a reference to the pane drops it here.
  void Destroying();

protected:
  bool event(QEvent* aEvent) override;

private:
  friend class TTerminalThread;
  // One pass of the worker: pending lines, trim, pending characters, then the view.
  void UpdateTerminal();
  // Brings the view's text to aLines, editing only what changed.
  void ShowLines(const std::vector<std::string>& aLines, std::size_t aDropped);
  void PlaceCaret(const std::vector<std::string>& aLines);
  // Notices edits made by others, in the document the view shows now.
  void WatchDocument();

  int FMaxLines = 100;
  int FColumn = 0;
  // The lines the view shows, as bytes; read back from the view when someone else edited it.
  std::vector<std::string> FLines;
  QPointer<QTextDocument> FDocument;
  bool FForeignEdit = false;
  bool FEditing = false;
  std::vector<std::string> FTakenLines;
  std::string FTakenText;
  TTerminalThread FWorker;
};

} // namespace lork
