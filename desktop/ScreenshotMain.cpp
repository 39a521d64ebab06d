// lork-client-shots: opens the main window on an INI file, connects, runs a few commands and
// saves pictures of the window on each page, of a bulk send on its way and of the settings
// dialog. Used by
// scripts/screenshot.sh (under Xvfb, against lork-gpsim) for the pictures in docs/.
//
//   lork-client-shots -I:FILE OUTDIR

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/Outbox.h"
#include "desktop/BulkProgress.h"
#include "desktop/ErrorBox.h"
#include "desktop/LORKClnt.h"
#include "desktop/LORKDM.h"
#include "desktop/LORKForm.h"
#include "desktop/LORKSetDlg.h"
#include "desktop/QtText.h"
#include "support/AuxProj.h"
#include "support/CmdLine.h"
#include "terminal/Terminal.h"
#include "ui_LORKForm.h"

namespace {

using namespace lork;

bool Save(QWidget* aWidget, const QString& aFile) {
  QApplication::processEvents();
  const bool ok = aWidget->grab().save(aFile);
  std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(aFile));
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(ProtocolText(SApplicationTitle));
  SetDesktopIdentity();
  SetProgramParams(argc, argv);
  // The folder is the last parameter; it may begin with "/", which the switches also use.
  const std::string out = ParamCount() > 0 ? ParamStr(ParamCount()) : std::string();
  if (!ParamSwitch("I:") || out.empty() || out[0] == '-') {
    std::fprintf(stderr, "usage: lork-client-shots -I:FILE OUTDIR\n");
    return 2;
  }
  const QString dir = FileNameText(out);
  QDir().mkpath(dir);
  InitAppIni();
  int failures = 0;
  {
    TLORKDM dm(AppIni());
    TLORKForm form(dm);
    auto& ui = form.UI();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "the window did not show\n");
    auto settle = [](int aMs) { QTest::qWait(aMs); };
    // A command runs on the session thread: wait for it before the next.
    auto press = [&dm](QPushButton* aButton) {
      aButton->click();
      if (!QTest::qWaitFor([&dm] { return dm.Settled(); }, 30000)) std::fprintf(stderr, "a command did not end\n");
    };

    press(ui.ConnectButton);
    if (!dm.LORKClient().Active()) {
      std::fprintf(stderr, "could not connect\n");
      return 1;
    }
    ui.MSISDN->setText(QStringLiteral("601000000"));
    ui.MsgEdit->setText(QStringLiteral("Hello from the window"));
    ui.DeliveryReport->setChecked(true);
    ui.VP->setValue(24);
    press(ui.Button3); // Transmit
    settle(600);
    ui.TabSet1->setCurrentIndex(1);
    ui.MSISDN->setText(QStringLiteral("601000001"));
    ui.Nick->setText(QStringLiteral("Tom"));
    press(ui.Button2); // Add nick
    ui.Score->setValue(5);
    press(ui.Button8); // Set score
    press(ui.Button7); // Retrieve nicks
    ui.TabSet1->setCurrentIndex(2);
    ui.MMSText->setPlainText(QStringLiteral("<subject>Today's game</subject>\n<text>Round 2 starts at 8 pm</text>"));
    press(ui.Button12); // Send MMS
    settle(600);
    form.StatusBarClick();
    dm.Timer1Timer();

    const char* pages[] = {"sms", "nick-score", "mms"};
    for (int i = 0; i < 3; ++i) {
      ui.TabSet1->setCurrentIndex(i);
      settle(300);
      failures += !Save(&form, dir + QStringLiteral("/lork-client-%1.png").arg(ProtocolText(pages[i])));
    }

    // A bulk send on its way: 30 recipients at a slow pace, paused part-way; the platform
    // refuses the numbers that end in 6.
    {
      const QString recipients = QFileInfo(FileNameText(AppIni().FileName())).absolutePath() + QStringLiteral("/recipients.csv");
      QFile csv(recipients);
      if (csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const char* names[] = {"Ann", "Bob", "Cid", "Dana", "Eve", "Finn"};
        csv.write("number,name\n");
        for (int i = 0; i < 30; ++i) csv.write(QStringLiteral("6010001%1,%2\n").arg(i, 2, 10, QLatin1Char('0')).arg(QLatin1String(names[i % 6])).toLatin1());
        csv.close();
      }
      ui.TabSet1->setCurrentIndex(0);
      if (TOutbox* outbox = dm.Core().Outbox()) outbox->SetRate(3);
      form.BulkSendAction()->trigger();
      std::int64_t batch = 0;
      if (TBulkSendDialog* dialog = form.BulkSendDialog()) {
        QObject::connect(dialog, &TBulkSendDialog::queued, [&batch](qint64 aBatch) { batch = aBatch; });
        dialog->TextEdit()->setText(QStringLiteral("Round 2 starts at 8 pm, {name}!"));
        dialog->SetFile(recipients);
        if (!QTest::qWaitFor([dialog] { return dialog->Ready(); }, 10000)) std::fprintf(stderr, "the recipients were not read\n");
        QTimer::singleShot(300, [] {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Yes)->click();
        });
        dialog->QueueClick();
        if (!QTest::qWaitFor([&dm] { return dm.Settled(); }, 30000)) std::fprintf(stderr, "the batch was not queued\n");
      }
      TBulkBatchRow* row = nullptr;
      const bool midway = QTest::qWaitFor(
          [&] {
            row = form.BulkProgress()->Row(batch);
            return row && TOutboxProgress{row->Counts()}.Done() >= 12;
          },
          30000);
      if (!midway || !row) {
        std::fprintf(stderr, "the bulk send did not get going\n");
        ++failures;
      } else {
        row->PauseClick();
        if (!QTest::qWaitFor([row] { return row->Counts().State == TJournalBatchState::Paused; }, 30000))
          std::fprintf(stderr, "the bulk send did not pause\n");
        settle(300);
        failures += !Save(&form, dir + QStringLiteral("/lork-client-bulk.png"));
        // Nothing of it is left for the next start.
        QTimer::singleShot(300, [] {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Yes)->click();
        });
        row->CancelClick();
        if (!QTest::qWaitFor([&dm] { return dm.Settled(); }, 30000)) std::fprintf(stderr, "the cancel did not end\n");
        if (QTest::qWaitFor([row] { return row->Finished(); }, 30000)) row->DismissButton()->click();
      }
    }

    // The settings dialog opens only while the client is closed.
    press(ui.DisconnectButton);
    settle(300);
    failures += !Save(&form, dir + QStringLiteral("/lork-client-disconnected.png"));
    bool shot = false;
    QTimer::singleShot(500, [&] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        shot = Save(dialog, dir + QStringLiteral("/lork-client-settings.png"));
        dialog->close();
      }
    });
    TLORKSetupDlg::Execute(AppIni(), &form);
    failures += !shot;
    form.close();
    if (!QTest::qWaitFor([&form] { return !form.isVisible(); }, 30000)) std::fprintf(stderr, "the window did not close\n");
  }
  DoneAppIni();
  return failures == 0 ? 0 : 1;
}
