// lork-history-shots: pictures of the history page for docs/. Makes a journal of a week of
// messages in every state (through the journal's own calls, in a temporary folder), opens
// the page on it and saves the page, its chart over the last two days (per hour) and the
// details of a delivered message. Used by scripts/screenshot.sh under Xvfb.
//
//   lork-history-shots OUTDIR

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <random>

#include "app/Journal.h"
#include "desktop/HistoryChart.h"
#include "desktop/HistoryModel.h"
#include "desktop/HistoryPage.h"

namespace {

using namespace lork;

bool Save(QWidget* aWidget, const QString& aFile) {
  QApplication::processEvents();
  const bool ok = aWidget->grab().save(aFile);
  std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(aFile));
  return ok;
}

// A week of traffic up to now: outbound messages that end in each state, and answers.
void MakeJournal(const std::string& aFile) {
  const std::int64_t hour = 3600000;
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  std::int64_t clock = now - 7 * 24 * hour;
  TJournalOptions options;
  options.RetentionDays = 0;
  options.Clock = [&clock] { return clock; };
  TJournal j(aFile, options);
  const std::int64_t session = j.BeginSession("100000");
  std::int64_t id = 100000;
  std::mt19937 random(7);
  const char* const texts[] = {"Round 2 starts at 8 pm", "Your score: 1250 points", "Welcome to the quiz!",
                               "Tonight's question: who scored first?", "Thanks for playing",
                               "Your nick Tom is registered"};
  const char* const answers[] = {"YES", "B", "STOP", "Tom", "How many points do I have?"};
  while (clock < now - hour) {
    // Busier by day than by night.
    const int h = QDateTime::fromMSecsSinceEpoch(clock).time().hour();
    const int burst = (h >= 8 && h <= 22 ? 3 : 0) + static_cast<int>(random() % 2);
    for (int k = 0; k < burst; ++k) {
      const std::string number = "60100" + std::to_string(1000 + random() % 9000);
      TJournalOutbound m;
      m.Number = number;
      m.AppAddr = "1234";
      m.Content = texts[random() % std::size(texts)];
      m.Report = true;
      const std::int64_t message = j.AddOutbound(m);
      const int fate = static_cast<int>(random() % 20);
      if (fate == 0) {
        j.Refused(message, 53, "User has no credit");
        continue;
      }
      if (fate == 1) {
        j.Unknown(message, "Read timed out");
        continue;
      }
      j.Sent(message, session, ++id);
      if (fate == 2) continue; // no news yet
      clock += 2000;
      j.Accepted(session, id, number, fate == 3 ? 7 : 0);
      if (fate <= 4) continue;
      clock += 5000;
      const TDateTime at = static_cast<double>(clock) / 86400000.0 + 25569.0;
      j.Receipt(session, id, number, at, fate == 5 ? 0 : at);
      if (random() % 3 == 0) {
        TJournalInbound in;
        in.PlatformId = std::to_string(500000 + id);
        in.Number = number;
        in.AppAddr = "1234";
        in.Content = answers[random() % std::size(answers)];
        clock += 30000;
        j.AddInbound(in, session);
      }
    }
    clock += hour - 40000 * burst;
  }
  // Waiting for a session, and taken back.
  TJournalOutbound later;
  later.Number = "601009999";
  later.AppAddr = "1234";
  later.Content = "See you tomorrow";
  j.AddOutbound(later, TJournalState::Queued);
  const std::int64_t cancelled = j.AddOutbound(later, TJournalState::Queued);
  j.Move(cancelled, TJournalState::Cancelled);
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: lork-history-shots OUTDIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(dir);
  QTemporaryDir work;
  const std::string file = QDir(work.path()).filePath(QStringLiteral("history.db")).toStdString();
  MakeJournal(file);
  int failures = 0;
  {
    THistoryPage page(file);
    page.setWindowTitle(QStringLiteral("LORK Client - History"));
    page.resize(1000, 680);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page)) std::fprintf(stderr, "the page did not show\n");
    if (!QTest::qWaitFor([&] { return page.Model().rowCount() > 0 && page.Model().Total() >= 0; }, 20000))
      std::fprintf(stderr, "the page did not fill\n");
    QTest::qWait(500);
    failures += !Save(page.window(), dir + QStringLiteral("/lork-client-history.png"));

    // The last two days, per hour.
    const QDate today = QDate::currentDate();
    page.findChild<QDateEdit*>(QStringLiteral("HistoryFrom"))->setDate(today.addDays(-1));
    page.findChild<QCheckBox*>(QStringLiteral("HistoryFromOn"))->setChecked(true);
    QSignalSpy counted(&page.Model(), &THistoryModel::CountsReady);
    page.ApplyFilter();
    if (!counted.wait(20000)) std::fprintf(stderr, "the chart was not counted\n");
    QTest::qWait(500);
    page.Chart().resize(900, 280);
    failures += !Save(&page.Chart(), dir + QStringLiteral("/lork-client-history-chart.png"));
    page.Chart().resize(page.Chart().parentWidget()->size());

    // The details of the newest delivered message.
    QWidget* details = nullptr;
    QObject::connect(&page, &THistoryPage::DetailsShown, [&](QWidget* aDialog) { details = aDialog; });
    for (int row = 0; row < page.Model().rowCount(); ++row) {
      if (page.Model().Row(row).State == TJournalState::Delivered) {
        page.ShowDetails(row);
        break;
      }
    }
    if (QTest::qWaitFor([&] { return details != nullptr; }, 20000)) {
      QTest::qWait(300);
      failures += !Save(details, dir + QStringLiteral("/lork-client-history-details.png"));
    } else {
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
