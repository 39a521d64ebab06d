#include "terminal/Terminal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>

#include "desktop/QtText.h"

namespace lork {

namespace {


const QEvent::Type PassEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A whole line handed over may hold line breaks of its own; it shows as that many lines.
void AddLines(std::vector<std::string>& aLines, const std::string& aText) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = aText.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    aLines.emplace_back(aText, start, end - start);
    start = end + (aText[end] == '\r' && end + 1 < aText.size() && aText[end + 1] == '\n' ? 2 : 1);
  }
  aLines.emplace_back(aText, start);
}

} // namespace

TTerminalThread::TTerminalThread(TTerminal* aTerminal) : FTerminal(aTerminal) {}

TTerminalThread::~TTerminalThread() { Stop(); }

void TTerminalThread::AppendLine(const std::string& aText) {
  bool wake;
  {
    std::lock_guard<std::mutex> guard(Lock);
    PendingLines.push_back(aText);
    wake = !Wakeup;
    Wakeup = true;
  }
  if (wake) FSignal.notify_one();
}

void TTerminalThread::AppendText(const std::string& aText) {
  if (aText.empty()) return;
  bool wake;
  {
    std::lock_guard<std::mutex> guard(Lock);
    PendingText += aText;
    wake = !Wakeup;
    Wakeup = true;
  }
  if (wake) FSignal.notify_one();
}

void TTerminalThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    FTerminated = true;
  }
  FSignal.notify_all();
  if (FThread.joinable()) FThread.join();
}

bool TTerminalThread::PassRequested() const {
  std::lock_guard<std::mutex> guard(Lock);
  return FPassRequested;
}

bool TTerminalThread::Idle() const {
  std::lock_guard<std::mutex> guard(Lock);
  return PendingLines.empty() && PendingText.empty() && !Wakeup && !FPassRequested;
}

void TTerminalThread::Execute() {
  std::unique_lock<std::mutex> lock(Lock);
  auto lastPass = std::chrono::steady_clock::now() - MinPassInterval;
  for (;;) {
    FSignal.wait(lock, [this] { return Wakeup || FTerminated; });
    // Under a steady stream the passes come at most this often: each costs the GUI thread a
    // layout and a repaint whatever it brings, so fewer, larger passes cost it far less.
    // Text after a quiet spell shows at once.
    FSignal.wait_until(lock, lastPass + MinPassInterval, [this] { return FTerminated; });
    if (FTerminated) return;
    lastPass = std::chrono::steady_clock::now();
    Wakeup = false;
    FPassRequested = true;
    auto* request = new QEvent(PassEventType);
    FPassEvent.store(request, std::memory_order_release);
    lock.unlock();
    // The pane cannot be gone yet: its destructor joins this thread before the object
    // goes, and a request still queued then is discarded with it.
    QCoreApplication::postEvent(FTerminal, request);
    lock.lock();
    FSignal.wait(lock, [this] { return !FPassRequested || FTerminated; });
  }
}

void TTerminalThread::RunPass() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (FTerminated || !FPassRequested) return;
  }
  try {
    FTerminal->UpdateTerminal();
  } catch (...) {
    // Nothing may cross the event loop; the worker is released below either way so that
    // later text still shows.
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    FPassRequested = false;
  }
  FSignal.notify_all();
}

TTerminal::TTerminal(QWidget* aParent) : QPlainTextEdit(aParent), FWorker(this) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // A log pane only ever grows at the bottom; an undo history would keep every line.
  setUndoRedoEnabled(false);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  WatchDocument();
  FWorker.FThread = std::thread([this] { FWorker.Execute(); });
}

TTerminal::~TTerminal() {
  Q_EMIT Destroying();
  FWorker.Stop();
}

void TTerminal::WatchDocument() {
  if (FDocument) disconnect(FDocument, nullptr, this, nullptr);
  FDocument = document();
  connect(FDocument, &QTextDocument::contentsChanged, this, [this] {
    if (!FEditing) FForeignEdit = true;
  });
  FForeignEdit = true;
}

void TTerminal::SetMaxLines(int aValue) { FMaxLines = std::max(aValue, 0); }

void TTerminal::AppendLine(const std::string& aText) { FWorker.AppendLine(aText); }

void TTerminal::AppendText(const std::string& aText) { FWorker.AppendText(aText); }

bool TTerminal::event(QEvent* aEvent) {
  if (aEvent == FWorker.FPassEvent.load(std::memory_order_acquire)) {
    FWorker.FPassEvent.store(nullptr, std::memory_order_relaxed);
    FWorker.RunPass();
    return true;
  }
  return QPlainTextEdit::event(aEvent);
}

void TTerminal::PutChar(char aCh, std::vector<std::string>& aLines) {
  if (aLines.empty()) aLines.emplace_back();
  switch (aCh) {
  case '\b':
    if (FColumn > 0) --FColumn;
    break;
  case '\n':
    aLines.emplace_back(static_cast<std::size_t>(FColumn), ' ');
    break;
  case '\r':
    FColumn = 0;
    break;
  default: {
    std::string& line = aLines.back();
    const auto column = static_cast<std::size_t>(FColumn);
    if (line.size() < column + 1) line.resize(column + 1, ' ');
    line[column] = aCh;
    if (FColumn < INT_MAX) ++FColumn;
    break;
  }
  }
}

void TTerminal::UpdateTerminal() {
  if (document() != FDocument) WatchDocument();
  if (FForeignEdit) {
    // Someone else changed the text (cleared it, say): start from what the view shows.
    FLines.clear();
    const QString text = toPlainText();
    if (!text.isEmpty())
      for (const QString& line : text.split(u'\n')) FLines.push_back(PaneBytes(line));
    FForeignEdit = false;
  }
  {
    std::lock_guard<std::mutex> guard(FWorker.Lock);
    FTakenLines.swap(FWorker.PendingLines);
    FTakenText.swap(FWorker.PendingText);
  }
  // Writers woke the worker for text an earlier pass took already.
  if (FTakenLines.empty() && FTakenText.empty()) return;

  std::vector<std::string> work = FLines;
  for (const std::string& line : FTakenLines) {
    AddLines(work, line);
    FColumn = 0;
    FWorker.LinesAdded = true;
  }
  FTakenLines.clear();

  std::size_t dropped = 0;
  const auto maxLines = static_cast<std::size_t>(FMaxLines);
  if (work.size() > maxLines) {
    dropped = work.size() - maxLines;
    work.erase(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(dropped));
  }

  if (!FTakenText.empty()) {
    // Characters never continue a line that was handed over whole.
    if (FWorker.LinesAdded) work.emplace_back();
    FWorker.LinesAdded = false;
    for (char ch : FTakenText) PutChar(ch, work);
    // Keeps the capacity: the next swap hands it back to the writers.
    FTakenText.clear();
  }

  ShowLines(work, std::min(dropped, FLines.size()));
  FLines = std::move(work);
  PlaceCaret(FLines);
}

void TTerminal::ShowLines(const std::vector<std::string>& aLines, std::size_t aDropped) {
  // The view already shows the old lines. A pass drops some from the top and changes or adds
  // some at the bottom; only those are edited, in one edit block, so the document is laid
  // out once and the view repaints once, after the pass.
  const std::size_t oldCount = FLines.size();
  std::size_t common = 0;
  while (aDropped + common < oldCount && common < aLines.size() && FLines[aDropped + common] == aLines[common])
    ++common;
  const std::size_t keepEnd = aDropped + common;
  if (aDropped == 0 && keepEnd == oldCount && common == aLines.size()) return;

  QTextDocument* doc = document();
  FEditing = true;
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  // The bottom first, so that the block numbers of the top still hold. Changed lines are
  // replaced from the start of their first block: removing a line break instead would merge
  // the last kept line with a removed one, and the kept one would be laid out anew.
  QString added;
  for (std::size_t i = common; i < aLines.size(); ++i) {
    if (i > common) added += u'\n';
    added += PaneText(aLines[i]);
  }
  if (keepEnd < oldCount && common < aLines.size()) {
    cursor.setPosition(doc->findBlockByNumber(static_cast<int>(keepEnd)).position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(added);
  } else if (keepEnd < oldCount) {
    if (keepEnd > 0) {
      const QTextBlock last = doc->findBlockByNumber(static_cast<int>(keepEnd) - 1);
      cursor.setPosition(last.position() + last.length() - 1);
    }
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  } else if (common < aLines.size()) {
    cursor.movePosition(QTextCursor::End);
    if (keepEnd > 0) added.prepend(u'\n');
    cursor.insertText(added);
  }
  if (aDropped > 0) {
    cursor.setPosition(0);
    if (!aLines.empty())
      cursor.setPosition(doc->findBlockByNumber(static_cast<int>(aDropped)).position(), QTextCursor::KeepAnchor);
    else
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  cursor.endEditBlock();
  FEditing = false;
}

void TTerminal::PlaceCaret(const std::vector<std::string>& aLines) {
  // The caret goes to Column in the last line. Counted with two characters per line break,
  // that is Column plus each earlier line's length plus 2; the document counts one per
  // break and one character per shown character, so it is the last block's start plus the
  // shown length of the line's first Column bytes.
  int position = 0;
  if (!aLines.empty()) {
    const QTextBlock last = document()->lastBlock();
    position = last.position() + std::min(PaneTextLength(aLines.back(), static_cast<std::size_t>(FColumn)),
                                          last.length() - 1);
  }
  QTextCursor caret = textCursor();
  if (caret.selectionStart() != position || caret.hasSelection()) {
    caret.setPosition(position);
    setTextCursor(caret);
  }
  ensureCursorVisible();
  // A line that grew past the width brings up the horizontal scroll bar only when the
  // layout request it posted is handled, which shortens the view; the caret is brought
  // into view once more after that.
  QMetaObject::invokeMethod(this, &TTerminal::ensureCursorVisible, Qt::QueuedConnection);
}

} // namespace lork
