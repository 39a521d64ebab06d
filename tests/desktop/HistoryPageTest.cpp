// The history page over a small journal made with the journal's own calls: the model's
// filters and lazy pages, a result of an earlier filter dropped, the details of a message,
// the CSV export through its file seam, the chart's counts, and the one-line message in
// place of the table when there is no journal to show.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/Journal.h"
#include "common/WaitFor.h"
#include "app/JournalTestSupport.h"
#include "desktop/HistoryChart.h"
#include "desktop/HistoryDetails.h"
#include "desktop/HistoryModel.h"
#include "desktop/HistoryPage.h"
#include "desktop/QtText.h"

using namespace lork;
using namespace lork::journaltest;

namespace {

using S = TJournalState;

// Each test starts from the same journal of ten messages that SetUp writes through the journal's
// own calls. Ids keeps their journal ids oldest first, while the model lists rows newest first, so
// row r of an unfiltered model is Ids[9 - r].
class HistoryPageTest : public JournalFixture {
protected:
  // Ten rows in all: eight outbound through the lambda and two inbound added directly. The clock
  // moves an hour after each, and three more minutes within the delivered one, so the second
  // message is created at T0 + 1h 3m.
  void SetUp() override {
    auto j = Open();
    // The session id ties the later Sent, Accepted, Receipt and Error calls to the same login.
    const std::int64_t session = j->BeginSession("1000");
    // Incremented before each outbound message whether or not it is sent, so the first one is 1001
    // and the last, "Last call", is 1008.
    std::int64_t id = 1000;
    // Oldest first, one hour apart: a message in each state, the number and text varied.
    auto out = [&](const char* aNumber, const char* aText, S aState) {
      // Queued and cancelled messages start in the queue, because a cancel takes a message back
      // from it. The others start as sending, which is why a sent message's changes begin with
      // "sending".
      const std::int64_t m = j->AddOutbound(Sms(aNumber, aText), aState == S::Queued || aState == S::Cancelled
                                                                      ? S::Queued
                                                                      : S::Sending);
      // Kept before the switch so that every outbound message gets its own id, even one that never
      // reaches the platform.
      ++id;
      switch (aState) {
      case S::Cancelled: j->Move(m, S::Cancelled); break;
      // Code 53 and its text are what the cells test reads back as the code cell and its tooltip.
      case S::Refused: j->Refused(m, 53, "User has no credit"); break;
      case S::Unknown: j->Unknown(m, "Read timed out"); break;
      case S::Sent: j->Sent(m, session, id); break;
      case S::Accepted:
        j->Sent(m, session, id);
        j->Accepted(session, id, aNumber, 0);
        break;
      // A minute between the steps gives each change its own time in the details dialog.
      case S::Delivered:
        j->Sent(m, session, id);
        Clock += 60000;
        j->Accepted(session, id, aNumber, 0);
        Clock += 60000;
        j->Receipt(session, id, aNumber, 45419.5, 45419.51);
        Clock += 60000;
        // The second receipt is recorded as a change of its own but marked "kept", so the details
        // test expects five changes, the last one not applied.
        j->Receipt(session, id, aNumber, 45419.5, 45419.51); // the same receipt again: kept
        break;
      case S::Failed:
        j->Sent(m, session, id);
        // Code 7 becomes the failed row's code cell.
        j->Error(session, id, "sms", 7);
        break;
      // A queued message is left as AddOutbound made it.
      default: break;
      }
      Ids.push_back(m);
      // Rows an hour apart let the range filter pick exact ones. For example, T0 + 2h to T0 + 4h
      // takes "Yes please" (T0 + 2h 3m) and "hello again" (T0 + 3h 3m), but not "Refused one" at
      // T0 + 4h 3m.
      Clock += Hour;
    };
    out("601000111", "Hello Anna\nsecond line", S::Delivered);
    out("601000222", "50% off today", S::Failed);
    // Inbound messages skip the lambda, so their id and the clock are handled here by hand.
    Ids.push_back(j->AddInbound(Mo("5001", "601000111", "Yes please"), session));
    Clock += Hour;
    out("601000333", "hello again", S::Queued);
    out("601000444", "Refused one", S::Refused);
    out("601000555", "Lost answer", S::Unknown);
    out("601000666", "Taken back", S::Cancelled);
    out("601000111", "Accepted only", S::Accepted);
    // The same number with a prefix: the partial filter "0222" matches both this one and "50% off
    // today".
    Ids.push_back(j->AddInbound(Mo("5002", "420601000222", "STOP"), session));
    Clock += Hour;
    out("601000777", "Last call", S::Sent);
  }

  // The texts of the model's rows, "|" between them.
  static std::string Texts(const THistoryModel& aModel) {
    std::string texts;
    // Content is the whole text, so a line break inside a message stays inside its piece and only
    // "|" separates rows.
    for (int i = 0; i < aModel.rowCount(); ++i) texts += (i ? "|" : "") + aModel.Row(i).Content;
    return texts;
  }
  // Treats a negative total as not yet counted, so this waits for both the rows and their count of
  // the current filter.
  static bool Loaded(const THistoryModel& aModel) {
    return QTest::qWaitFor([&] { return !aModel.Loading() && aModel.Total() >= 0; }, 10000);
  }

  std::vector<std::int64_t> Ids; // oldest first
};

TEST_F(HistoryPageTest, FiltersListTheirRowsNewestFirst) {
  struct TCase {
    const char* Name;
    TJournalFilter Filter;
    const char* Expected;
  };
  // Each filter's expected texts are listed newest first, as the model orders them.
  const std::array<TCase, 10> cases{{
      {"everything", {},
       "Last call|STOP|Accepted only|Taken back|Lost answer|Refused one|hello again|Yes please|50% off today|"
       "Hello Anna\nsecond line"},
      {"a number", {.Number = "601000111"}, "Accepted only|Yes please|Hello Anna\nsecond line"},
      {"part of a number", {.Number = "0222"}, "STOP|50% off today"},
      {"text in any letter case", {.Text = "HELLO"}, "hello again|Hello Anna\nsecond line"},
      {"a percent sign as it stands", {.Text = "50%"}, "50% off today"},
      {"a state", {.State = S::Failed}, "50% off today"},
      {"inbound", {.Direction = TJournalDirection::Inbound}, "STOP|Yes please"},
      {"a range", {.Since = T0 + 2 * Hour, .Until = T0 + 4 * Hour}, "hello again|Yes please"},
      {"all together", {.Number = "111", .Direction = TJournalDirection::Outbound, .Since = T0 + Hour},
       "Accepted only"},
      {"nothing matches", {.Number = "999"}, ""},
  }};
  // Each SetFilter starts a fresh load on the same model, so the cases also show that nothing of
  // the previous filter remains.
  THistoryModel model(File);
  for (const TCase& c : cases) {
    model.SetFilter(c.Filter);
    ASSERT_TRUE(Loaded(model)) << c.Name;
    EXPECT_EQ(Texts(model), c.Expected) << c.Name;
    // With the default page size all ten rows come in the first page, so the total and the row
    // count agree for every case.
    EXPECT_EQ(model.Total(), model.rowCount()) << c.Name;
    EXPECT_TRUE(model.Problem().isEmpty()) << c.Name << ": " << model.Problem().toStdString();
  }
}

TEST_F(HistoryPageTest, CellsShowTheFirstLineStateNamesAndCodes) {
  THistoryModel model(File);
  model.SetFilter({});
  ASSERT_TRUE(Loaded(model));
  // Ten rows: the eight outbound and the two inbound messages.
  ASSERT_EQ(model.rowCount(), 10);
  struct TCase {
    int Row;
    // The time column is left out because it depends on the local time zone; it is checked
    // separately below.
    std::array<const char*, THistoryModel::ColumnCount - 1> Cells; // all but the time
  };
  // Row 9 is the oldest. It shows only its first line with an ellipsis, and the code of the
  // acceptance, 0. An inbound row has no code and keeps the sender's prefixed number.
  const std::array<TCase, 4> cases{{
      {9, {"out", "sms", "601000111", "Hello Anna\u2026", "delivered", "0"}},
      {8, {"out", "sms", "601000222", "50% off today", "failed", "7"}},
      {5, {"out", "sms", "601000444", "Refused one", "refused", "53"}},
      {1, {"in", "sms", "420601000222", "STOP", "received", ""}},
  }};
  for (const TCase& c : cases) {
    for (int col = 1; col < THistoryModel::ColumnCount; ++col)
      EXPECT_EQ(model.index(c.Row, col).data().toString(), QString::fromUtf8(c.Cells[col - 1]))
          << "row " << c.Row << " column " << col;
  }
  // The time is the message's creation time, in local time and in this format.
  EXPECT_EQ(model.index(9, THistoryModel::ColTime).data().toString(),
            QDateTime::fromMSecsSinceEpoch(T0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  // The refusal's text is not a column of its own; it is the code cell's tooltip.
  EXPECT_EQ(model.index(5, THistoryModel::ColCode).data(Qt::ToolTipRole).toString(), QStringLiteral("User has no credit"));
}

// Ten rows in pages of three are read as 3, 6, 9 and 10, a page only when the view asks with
// fetchMore.
TEST_F(HistoryPageTest, PagesAreReadOnlyWhenTheViewAsksForMore) {
  THistoryModel model(File);
  model.SetPageSize(3);
  model.SetFilter({});
  ASSERT_TRUE(Loaded(model));
  // The total came after the first page: the event loop has run, and no second page was read.
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.PagesRequested(), 1);
  EXPECT_EQ(model.Total(), 10);
  std::vector<int> counts;
  while (model.canFetchMore()) {
    model.fetchMore();
    // While a page is being read, canFetchMore is false, so a view cannot ask for two pages at
    // once.
    EXPECT_FALSE(model.canFetchMore()) << "one page at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.Loading(); }, 10000));
    counts.push_back(model.rowCount());
  }
  EXPECT_EQ(counts, (std::vector<int>{6, 9, 10}));
  EXPECT_EQ(model.PagesRequested(), 4);
  // Journal ids grow with time, so strictly falling ids prove that the pages joined newest first
  // without a gap or a repeat.
  for (int i = 1; i < model.rowCount(); ++i) EXPECT_LT(model.Row(i).Id, model.Row(i - 1).Id) << i;
  // A page that ends exactly with the last row knows there is no next one.
  model.SetPageSize(5);
  model.SetFilter({});
  ASSERT_TRUE(Loaded(model));
  model.fetchMore();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.Loading(); }, 10000));
  EXPECT_EQ(model.rowCount(), 10);
  EXPECT_FALSE(model.canFetchMore());
}

TEST_F(HistoryPageTest, AResultOfAnEarlierFilterIsDropped) {
  THistoryModel model(File);
  std::atomic<bool> release{false};
  std::atomic<int> reads{0};
  // The hook runs off the test's thread. The test waits for it with WaitFor, which does not run
  // the event loop, and releases it only after the second SetFilter.
  model.BeforePageDelivered = [&] {
    // The first read waits until the filter has changed under it.
    if (reads++ == 0)
      WaitFor([&] { return release.load(); }, std::chrono::milliseconds(10000));
  };
  std::vector<std::string> inserted;
  // Records every row that ever reached the model, to show that the first filter's rows were never
  // inserted.
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int aFirst, int aLast) {
    for (int i = aFirst; i <= aLast; ++i) inserted.push_back(model.Row(i).Content);
  });
  model.SetFilter({.Number = "601000111"});
  // Holds the first filter's page inside its read, so that the filter can change before that page
  // arrives.
  ASSERT_TRUE(WaitFor([&] { return reads.load() == 1; }, std::chrono::milliseconds(10000)));
  model.SetFilter({.Text = "STOP"});
  release = true;
  ASSERT_TRUE(Loaded(model));
  // The first filter's page was delivered before the second's: it has come and gone.
  EXPECT_EQ(Texts(model), "STOP");
  EXPECT_EQ(inserted, std::vector<std::string>{"STOP"});
  // The total is the second filter's count, not that of the three rows of 601000111.
  EXPECT_EQ(model.Total(), 1);
}

TEST_F(HistoryPageTest, DetailsShowEveryFieldAndEveryStateChange) {
  // The page starts its own load on construction: no SetFilter is called.
  THistoryPage page(File);
  ASSERT_TRUE(Loaded(page.Model()));
  QWidget* shown = nullptr;
  QObject::connect(&page, &THistoryPage::DetailsShown, [&](QWidget* aDialog) { shown = aDialog; });
  page.ShowDetails(9); // the oldest: delivered, with a repeated receipt
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown != nullptr; }, 10000));
  auto* details = qobject_cast<THistoryDetails*>(shown);
  ASSERT_NE(details, nullptr);
  QTableWidget* changes = details->Changes();
  struct TChange {
    const char* State;
    const char* Applied;
  };
  // The columns of the changes table are time, state, applied, code and text. "sending" comes from
  // AddOutbound, and the repeated receipt is the fifth change, marked kept.
  const std::array<TChange, 5> expected{{
      {"sending", "yes"}, {"sent", "yes"}, {"accepted", "yes"}, {"delivered", "yes"}, {"delivered", "kept"}}};
  ASSERT_EQ(changes->rowCount(), static_cast<int>(expected.size()));
  for (int i = 0; i < changes->rowCount(); ++i) {
    EXPECT_EQ(changes->item(i, 1)->text().toStdString(), expected[i].State) << i;
    EXPECT_EQ(changes->item(i, 2)->text().toStdString(), expected[i].Applied) << i;
    EXPECT_FALSE(changes->item(i, 0)->text().isEmpty()) << "every change has its time: " << i;
  }
  EXPECT_EQ(changes->item(2, 3)->text(), QStringLiteral("0")) << "the acceptance's code";
  EXPECT_EQ(details->Content()->toPlainText(), QStringLiteral("Hello Anna\nsecond line"));
  const auto fields = details->Fields();
  auto field = [&](const char* aLabel) {
    for (const auto& f : fields)
      if (f.first == QLatin1String(aLabel)) return f.second;
    // "(none)" stands for a label that is not among the fields, so the Delivered check below only
    // asks that the field exists.
    return QStringLiteral("(none)");
  };
  EXPECT_EQ(field("Number"), QStringLiteral("601000111"));
  EXPECT_EQ(field("State"), QStringLiteral("delivered"));
  // The first id that SetUp handed out.
  EXPECT_EQ(field("Our id"), QStringLiteral("1001"));
  EXPECT_EQ(field("Application"), QStringLiteral("1234"));
  // Compared through the same formatting helper the page uses, not a fixed string, so the time
  // zone does not matter.
  EXPECT_EQ(field("Created"), HistoryTime(T0));
  EXPECT_NE(field("Delivered"), QStringLiteral("(none)"));

  // A refusal: its code and text are on its change.
  shown = nullptr;
  // Row 5 is "Refused one": its only changes are "sending" from AddOutbound and the refusal.
  page.ShowDetails(5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown != nullptr; }, 10000));
  changes = qobject_cast<THistoryDetails*>(shown)->Changes();
  ASSERT_EQ(changes->rowCount(), 2);
  EXPECT_EQ(changes->item(1, 1)->text(), QStringLiteral("refused"));
  EXPECT_EQ(changes->item(1, 3)->text(), QStringLiteral("53"));
  EXPECT_EQ(changes->item(1, 4)->text(), QStringLiteral("User has no credit"));
}

TEST_F(HistoryPageTest, EnterOnARowOpensItsDetails) {
  THistoryPage page(File);
  // Shown, so that the table can take focus and the key press reaches it.
  page.show();
  ASSERT_TRUE(Loaded(page.Model()));
  QWidget* shown = nullptr;
  QObject::connect(&page, &THistoryPage::DetailsShown, [&](QWidget* aDialog) { shown = aDialog; });
  page.Table()->setFocus();
  // Row 1 is "STOP", the ninth message written, so the dialog's title carries Ids[8].
  page.Table()->setCurrentIndex(page.Model().index(1, 0));
  QTest::keyClick(page.Table(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown != nullptr; }, 10000));
  EXPECT_EQ(shown->windowTitle(), QStringLiteral("Message %1").arg(Ids[8]));
}

TEST_F(HistoryPageTest, CsvExportWritesTheHeaderAndTheFilteredRows) {
  THistoryPage page(File);
  // Found by object name. ApplyFilter reads the field, so the export gets only this number's three
  // rows.
  page.findChild<QLineEdit*>(QStringLiteral("HistoryNumber"))->setText(QStringLiteral("601000111"));
  page.ApplyFilter();
  ASSERT_TRUE(Loaded(page.Model()));
  std::vector<QString> errors;
  // These seams stand in for the error box and the file dialog, so no dialog blocks the test.
  page.ShowExportError = [&](const QString& aMessage) { errors.push_back(aMessage); };
  struct TCase {
    const char* Name;
    std::string File;
    bool Ok;
  };
  const std::array<TCase, 2> cases{{
      {"a file", Dir.File("out.csv"), true},
      {"a folder that does not exist", Dir.File("missing/out.csv"), false},
  }};
  for (const TCase& c : cases) {
    errors.clear();
    page.ChooseExportFile = [&] { return QString::fromStdString(c.File); };
    // The spy is made before ExportCsv so that a quickly finished export is not missed.
    QSignalSpy done(&page, &THistoryPage::ExportFinished);
    page.ExportCsv();
    ASSERT_TRUE(done.wait(10000)) << c.Name;
    std::ifstream in(c.File, std::ios::binary);
    // A path in a folder that does not exist: no file is made, and exactly one error names the
    // path.
    if (!c.Ok) {
      EXPECT_FALSE(in.good()) << c.Name;
      ASSERT_EQ(errors.size(), 1u) << c.Name;
      EXPECT_TRUE(errors[0].contains(QString::fromStdString(c.File))) << c.Name << ": " << errors[0].toStdString();
      continue;
    }
    EXPECT_TRUE(errors.empty()) << c.Name;
    std::stringstream text;
    text << in.rdbuf();
    // Records end with CR LF; the text's own line break stays inside its quotes.
    std::vector<std::string> lines;
    const std::string all = text.str();
    // Splits only on CR LF. The "\n" inside the quoted text does not end a record, so the header
    // and three rows give four lines.
    for (std::size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(all.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << all;
    // The header's first 33 characters: the columns up to "cc".
    EXPECT_EQ(lines[0].substr(0, 33), "id,direction,kind,state,number,cc");
    // Rows follow the model's order, newest first: the accepted message, the reply, then the
    // delivered one. Each follows its id, hence the leading comma.
    const char* expected[] = {",out,sms,accepted,601000111,", ",in,sms,received,601000111,",
                              ",out,sms,delivered,601000111,"};
    for (int i = 0; i < 3; ++i) EXPECT_NE(lines[i + 1].find(expected[i]), std::string::npos) << lines[i + 1];
    EXPECT_NE(text.str().find("\"Hello Anna\nsecond line\""), std::string::npos) << "the whole text, quoted";
    EXPECT_TRUE(page.Status()->text().contains(QStringLiteral("3 messages written"))) << page.Status()->text().toStdString();
  }
}

TEST_F(HistoryPageTest, FieldsApplyAfterTypingAndClearShowsEverything) {
  THistoryPage page(File);
  ASSERT_TRUE(Loaded(page.Model()));
  auto* number = page.findChild<QLineEdit*>(QStringLiteral("HistoryNumber"));
  auto* state = page.findChild<QComboBox*>(QStringLiteral("HistoryState"));
  auto* direction = page.findChild<QComboBox*>(QStringLiteral("HistoryDirection"));
  auto* fromOn = page.findChild<QCheckBox*>(QStringLiteral("HistoryFromOn"));
  auto* from = page.findChild<QDateEdit*>(QStringLiteral("HistoryFrom"));
  auto* toOn = page.findChild<QCheckBox*>(QStringLiteral("HistoryToOn"));
  auto* to = page.findChild<QDateEdit*>(QStringLiteral("HistoryTo"));
  ASSERT_TRUE(number && state && direction && fromOn && from && toOn && to);
  // No ApplyFilter here: the page applies the fields on its own, and the wait allows for any delay
  // before it does.
  QTest::keyClicks(number, QStringLiteral("111"));
  state->setCurrentIndex(state->findText(QStringLiteral("delivered")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.Model().Filter().Number == "111" && page.Model().Filter().State; }, 5000));
  ASSERT_TRUE(Loaded(page.Model()));
  // Of the three rows of 111, only the oldest is delivered.
  EXPECT_EQ(Texts(page.Model()), "Hello Anna\nsecond line");
  EXPECT_EQ(page.Status()->text(), QStringLiteral("1 message"));

  const QDate day = QDateTime::fromMSecsSinceEpoch(T0).date();
  from->setDate(day);
  fromOn->setChecked(true);
  to->setDate(day);
  toOn->setChecked(true);
  direction->setCurrentIndex(direction->findText(QStringLiteral("in")));
  // Applied at once: the filter is read right after the call, with no wait.
  page.ApplyFilter();
  const TJournalFilter f = page.Model().Filter();
  // From the start of the chosen day in local time.
  EXPECT_EQ(f.Since, QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch());
  // To the next midnight, so the whole last day is included even when both dates are the same day.
  EXPECT_EQ(f.Until, QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch()) << "the last day is included";
  EXPECT_EQ(f.Direction, TJournalDirection::Inbound);

  // Clear empties the fields and unchecks both dates, then loads again with no filter.
  QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("HistoryClear")), Qt::LeftButton);
  EXPECT_TRUE(number->text().isEmpty());
  EXPECT_FALSE(fromOn->isChecked() || toOn->isChecked());
  ASSERT_TRUE(Loaded(page.Model()));
  EXPECT_EQ(page.Model().rowCount(), 10);
  EXPECT_EQ(page.Status()->text(), QStringLiteral("10 messages"));
}

TEST_F(HistoryPageTest, ChartCountsWhatWasSentDeliveredAndFailedPerHourOfTheRange) {
  THistoryPage page(File);
  const QDate day = QDateTime::fromMSecsSinceEpoch(T0).date();
  // Yesterday to tomorrow, three days, is short enough for a point per hour.
  page.findChild<QDateEdit*>(QStringLiteral("HistoryFrom"))->setDate(day.addDays(-1));
  page.findChild<QCheckBox*>(QStringLiteral("HistoryFromOn"))->setChecked(true);
  page.findChild<QDateEdit*>(QStringLiteral("HistoryTo"))->setDate(day.addDays(1));
  page.findChild<QCheckBox*>(QStringLiteral("HistoryToOn"))->setChecked(true);
  // The spy is made before ApplyFilter so that the counts signal is not missed.
  QSignalSpy counted(&page.Model(), &THistoryModel::CountsReady);
  page.ApplyFilter();
  ASSERT_TRUE(counted.wait(10000));
  auto sum = [](const std::vector<THistoryChartPoint>& aLine) {
    int total = 0;
    for (const THistoryChartPoint& p : aLine) total += p.Value;
    return total;
  };
  THistoryChart& chart = page.Chart();
  // Three days: per hour. Sent: delivered, failed, refused, unknown, accepted, sent.
  EXPECT_GE(chart.Sent().size(), 71u);
  // The queued and the cancelled messages never left, so six of the eight outbound messages count
  // as sent.
  EXPECT_EQ(sum(chart.Sent()), 6);
  EXPECT_EQ(sum(chart.Delivered()), 1);
  EXPECT_EQ(sum(chart.Failed()), 2) << "failed and refused";
  EXPECT_TRUE(chart.Title().contains(QStringLiteral("hour")));

  // A week: per day.
  page.findChild<QDateEdit*>(QStringLiteral("HistoryFrom"))->setDate(day.addDays(-6));
  page.ApplyFilter();
  ASSERT_TRUE(counted.wait(10000));
  EXPECT_EQ(chart.Sent().size(), 8u);
  EXPECT_EQ(sum(chart.Sent()), 6);
  EXPECT_TRUE(chart.Title().contains(QStringLiteral("day")));
}

TEST_F(HistoryPageTest, AJournalThatCannotBeShownIsOneLineInPlaceOfTheTable) {
  const std::string newer = Dir.File("newer.db");
  {
    // Opened and closed at once, only to create a real journal file.
    TJournal j(newer);
  }
  {
    TRawDB raw(newer);
    // A schema version above the journal's own, which the page reports as newer.
    raw.Exec("PRAGMA user_version = 99");
  }
  const std::string garbage = Dir.File("garbage.db");
  // 4096 bytes of "x" are a file, but not a database.
  TTempDir::Write(garbage, std::string(4096, 'x'));
  struct TCase {
    const char* Name;
    std::string File;
    const char* Says;
  };
  const std::array<TCase, 4> cases{{
      {"off", "NUL", "The journal is off"},
      {"missing", Dir.File("none.db"), "No journal at"},
      {"newer", newer, "newer version"},
      {"not a journal", garbage, "not a database"},
  }};
  for (const TCase& c : cases) {
    THistoryPage page(c.File);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Model().Problem().isEmpty(); }, 10000)) << c.Name;
    EXPECT_FALSE(page.ShowsTable()) << c.Name;
    EXPECT_TRUE(page.Message()->isVisible()) << c.Name;
    EXPECT_TRUE(page.Message()->text().contains(QLatin1String(c.Says))) << c.Name << ": "
                                                                        << page.Message()->text().toStdString();
    // The problem is shown only on the page; no modal box appears that would stop the test.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.Name << ": no box";
    // Asking again says the same, and does not say it again.
    QSignalSpy changed(&page.Model(), &THistoryModel::ProblemChanged);
    page.Refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Model().Loading(); }, 10000)) << c.Name;
    EXPECT_EQ(changed.count(), 0) << c.Name;
    EXPECT_FALSE(page.ShowsTable()) << c.Name;
    EXPECT_TRUE(page.Message()->text().contains(QLatin1String(c.Says))) << c.Name;
  }

  // A journal that appears later is shown at the next refresh.
  const std::string later = Dir.File("later.db");
  // The page opens before the file exists, so it starts with the "No journal at" problem.
  THistoryPage page(later);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Model().Problem().isEmpty(); }, 10000));
  {
    TJournal j(later);
    j.AddInbound(Mo("1", "601000999", "First"));
  }
  page.Refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.ShowsTable() && page.Model().rowCount() == 1; }, 10000));
  // Once the journal is there, the message is emptied as well as the table shown.
  EXPECT_TRUE(page.Message()->text().isEmpty());
}

} // namespace
