#include "desktop/HistoryWorker.h"

#include "app/Journal.h"

namespace lork {

THistoryWorker::THistoryWorker(std::string aFileName)
    : FFileName(std::move(aFileName)), FContext(std::make_unique<QObject>()) {
  FThread.setObjectName(QStringLiteral("history"));
  FContext->moveToThread(&FThread);
  FThread.start();
}

THistoryWorker::~THistoryWorker() {
  Stopping = true;
  FThread.quit();
  FThread.wait();
  FContext.reset();
  FJournal.reset();
}

void THistoryWorker::Post(TJob aJob, TFailed aFailed) {
  QMetaObject::invokeMethod(
      FContext.get(),
      [this, job = std::move(aJob), failed = std::move(aFailed)] {
        try {
          if (!FJournal) {
            TJournalOptions options;
            options.Mode = TJournalOptions::Read;
            FJournal = std::make_unique<TJournal>(FFileName, options);
          }
          job(*FJournal);
        } catch (const EJournalError& e) {
          // Opened again at the next job: the file may be back, or no longer busy.
          FJournal.reset();
          if (failed) failed(e.Message());
        } catch (const std::exception& e) {
          if (failed) failed(e.what());
        }
      },
      Qt::QueuedConnection);
}

} // namespace lork
