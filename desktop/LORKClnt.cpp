#include "desktop/LORKClnt.h"

#include <QApplication>
#include <QTimer>
#include <memory>

#include "desktop/ErrorBox.h"
#include "desktop/LORKDM.h"
#include "desktop/LORKForm.h"
#include "support/AuxProj.h"
#include "support/CmdLine.h"

namespace lork {

int LORKClntMain(int argc, char** argv) {
  QApplication app(argc, argv);
  // The title names the program in the task list and captions the message boxes; it is not
  // the display name, which Qt would append to every window title.
  QApplication::setApplicationName(QString::fromLatin1(SApplicationTitle));
  QApplication::setDesktopFileName(QStringLiteral("lork-client"));

  // 1. The support units: the application INI file.
  SetProgramParams(argc, argv);
  try {
    InitAppIni();
  } catch (const std::exception& e) {
    ShowErrorBox(nullptr, e.what());
    return 1;
  }

  // ---- Automation: 2. prepare the class factory; 3. register the server (ends here under
  // "REGSERVER" and "UNREGSERVER") and make the factory available. Added with the automation
  // object. -----------------------------------------------------------------------------------

  int result = 0;
  {
    // 5. The data module; its tick waits for the window.
    auto dm = std::make_unique<TLORKDM>(AppIni());
    LORKDM = dm.get();
    // 6. The main window: ties the loggers to its panes and restores the saved fields.
    auto form = std::make_unique<TLORKForm>(*dm);
    LORKForm = form.get();
    // ---- Automation: the question on closing while automation objects exist, and the end
    // of an automation start when the last object is released, hook in here. -------------------
    // 7. The loop, until the window closes (its close handler closes the client).
    form->show();
    // "CONNECT" (ours, for run.sh and demonstrations): press Connect once the loop runs.
    if (ParamSwitch("CONNECT")) QTimer::singleShot(0, form.get(), [f = form.get()] { f->ConnectButtonClick(); });
    result = QApplication::exec();
    // Reverse order of creation: the window (untying the loggers), then the data module.
    form.reset();
    dm.reset();
  }
  // The INI file is released without being written.
  DoneAppIni();
  return result;
}

} // namespace lork
