// A window-free host of the automation server for the tests: the start-up and shutdown of
// the desktop program without its window (the INI file named by "-I:", the registration
// step, the server, the client core ticking every 200 ms on the session thread, the end of an automation start
// after the last release). The bus starts it from the service file that its "-REGSERVER"
// wrote.

#include <QCoreApplication>
#include <QMetaObject>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/LORKDMCore.h"
#include "app/LORKSession.h"
#include "automation/AutoStartup.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "support/CmdLine.h"
#include "support/IniFile.h"

using namespace lork;

int main(int argc, char** argv) {
  SetProgramParams(argc, argv);
  std::string ini;
  ParamSwitchValue("I:", 0, ini);
  std::vector<std::string> params;
  for (int i = 1; i <= ParamCount(); ++i) params.push_back(ParamStr(i));

  TAutomation automation(params, ParamStr(0), ini);
  if (const auto code = automation.Register(std::cerr)) return *code;
  QCoreApplication app(argc, argv);
  automation.OnLastRelease = [&app] {
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  };
  automation.Start(std::cerr);

  TMemIniFile iniFile(ini);
  TFileLogger httpLogger, logger;
  TLORKClient client;
  int result = 0;
  {
    TLORKDMCore core(client, logger, httpLogger, iniFile);
    automation.AttachDataModule(core);
    {
      TLORKSession session(core); // ticks on its own thread, as in the program
      std::cout << "running" << std::endl;
      result = QCoreApplication::exec();
      automation.DetachDataModule();
    }
  }
  automation.DestroyObjects();
  automation.Stop();
  return result;
}
