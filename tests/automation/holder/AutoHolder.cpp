// A D-Bus client for the automation tests that keeps its bus connection (and so its
// objects) between commands, one per line on standard input:
//   create [BUSNAME]   -> the new object's path, or "error NAME"
//   release PATH [BUSNAME] -> "ok" or "error NAME"
// It ends at the end of its input; a test kills it to play a crashed client.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::cout << "error no-bus" << std::endl;
    return 1;
  }
  std::cout << "ready " << bus.baseService().toStdString() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, first, second;
    in >> command >> first >> second;
    QDBusMessage call;
    if (command == "create") {
      const QString name = QString::fromStdString(first.empty() ? "org.lork.Client" : first);
      call = QDBusMessage::createMethodCall(name, "/org/lork/Client", "org.lork.Client.Factory", "CreateObject");
    } else if (command == "release") {
      const QString name = QString::fromStdString(second.empty() ? "org.lork.Client" : second);
      call = QDBusMessage::createMethodCall(name, QString::fromStdString(first), "org.lork.Client.IAutoLORK",
                                            "Release");
    } else {
      std::cout << "error unknown-command" << std::endl;
      continue;
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, 20000);
    if (reply.type() == QDBusMessage::ErrorMessage)
      std::cout << "error " << reply.errorName().toStdString() << std::endl;
    else if (command == "create")
      std::cout << qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path().toStdString() << std::endl;
    else
      std::cout << "ok" << std::endl;
  }
  return 0;
}
