#include "desktop/LORKClnt.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "automation/AutoStartup.h"
#include "desktop/ErrorBox.h"
#include "desktop/LORKDM.h"
#include "desktop/LORKForm.h"
#include "desktop/QtText.h"
#include "support/AuxProj.h"
#include "support/CmdLine.h"

// The resource is in a static library: named here, it is linked into every program that
// sets the icon. The macro cannot stand in a namespace.
static void InitIconResource() { Q_INIT_RESOURCE(LORKIcons); }

namespace lork {

void SetDesktopIdentity() {
  InitIconResource();
  const QString name = QString::fromLatin1(SDesktopEntryName);
  QGuiApplication::setDesktopFileName(name);
  QApplication::setWindowIcon(QIcon::fromTheme(name, QIcon(QStringLiteral(":/icons/lork-client.svg"))));
}

int LORKClntMain(int argc, char** argv) {
  SetProgramParams(argc, argv);
  // 2. The automation server of this instance (its bus name follows the "I:" file).
  std::string iniSwitch;
  ParamSwitchValue("I:", 0, iniSwitch);
  std::vector<std::string> params;
  for (int i = 1; i <= ParamCount(); ++i) params.push_back(ParamStr(i));
  TAutomation automation(params, ParamStr(0), iniSwitch);
  // 3. Registration: "REGSERVER" and "UNREGSERVER" end here, before anything needs a
  // display; every other start registers anew and ignores a failure.
  if (const auto code = automation.Register(std::cerr)) return *code;

  QApplication app(argc, argv);
  // The title names the program in the task list and captions the message boxes; it is not
  // the display name, which Qt would append to every window title.
  QApplication::setApplicationName(ProtocolText(SApplicationTitle));
  SetDesktopIdentity();

  // 1. The support units: the application INI file.
  try {
    InitAppIni();
  } catch (const std::exception& e) {
    ShowErrorBox(nullptr, e.what());
    return 1;
  }

  // An automation start ends when its last object goes: the window closes (closing the
  // client; with no object left there is nothing to ask) and the loop ends. Called on the
  // bus thread, so set before the server starts; the window is reached on the GUI thread.
  QPointer<TLORKForm> mainWindow; // read and written on the GUI thread only
  automation.OnLastRelease = [&automation, &mainWindow] {
    QMetaObject::invokeMethod(
        qApp,
        [&automation, &mainWindow] {
          if (automation.ObjectCount() == 0 && mainWindow) mainWindow->close();
        },
        Qt::QueuedConnection);
  };
  // 3. The factory made available on the session bus; without it the program runs on.
  automation.Start(std::cerr);

  int result = 0;
  {
    // 5. The data module and its session thread; its tick waits for the window. (No global
    // references: the window and the automation reach it through the objects they are given.)
    auto dm = std::make_unique<TLORKDM>(AppIni());
    // 6. The main window: ties the loggers to its panes and restores the saved fields.
    auto form = std::make_unique<TLORKForm>(*dm);
    mainWindow = form.get();
    dm->SetAutomation(&automation);
    // 7. The loop, until the window closes (its close handler closes the client).
    form->show();
    // "CONNECT" (ours, for run.sh and demonstrations): press Connect once the loop runs.
    if (ParamSwitch("CONNECT")) QTimer::singleShot(0, form.get(), [f = form.get()] { f->ConnectButtonClick(); });
    result = QApplication::exec();
    // Reverse order of creation: the window (untying the loggers), then the data module
    // (closing the client and destroying the automation objects that are left).
    form.reset();
    dm.reset();
  }
  automation.Stop();
  // The INI file is released without being written.
  DoneAppIni();
  return result;
}

} // namespace lork
