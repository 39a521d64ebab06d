#pragma once
// Shared by the desktop tests: the one QApplication of the test process (offscreen), a
// secret store held in memory, and pressing a button of the modal dialog that a call is
// about to run.

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "desktop/SecretStore.h"

namespace lork {

inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "test_desktop";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends, as the widgets of every test need it.
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// A store that lives in memory and can be told not to answer.
class TMemorySecretStore : public lork::TSecretStore {
public:
  bool Answers = true;
  bool WriteFails = false;
  std::map<std::string, std::string> Items;

  TReply Read(const std::string& aKey) override {
    if (!Answers) return {TStatus::Unavailable, {}, "no store on this bus"};
    auto it = Items.find(aKey);
    if (it == Items.end()) return {TStatus::NotFound, {}, {}};
    return {TStatus::Ok, it->second, {}};
  }
  TReply Write(const std::string& aKey, const std::string& aValue) override {
    if (!Answers || WriteFails) return {TStatus::Unavailable, {}, "refused"};
    Items[aKey] = aValue;
    return {TStatus::Ok, {}, {}};
  }
  TReply Remove(const std::string& aKey) override {
    if (!Answers || WriteFails) return {TStatus::Unavailable, {}, "refused"};
    Items.erase(aKey);
    return {TStatus::Ok, {}, {}};
  }
};

// Once a modal widget is up, hands it to aAction (polled, with a deadline, from the event
// loop that the modal call runs). Gives up after 10 s so that a test cannot hang.
inline void WhenModal(std::function<void(QWidget*)> aAction) {
  auto* timer = new QTimer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, aAction, deadline] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      aAction(modal);
    } else if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

// Clicks the push button aName of the modal widget once it is up.
inline void ClickWhenModal(const char* aName, std::function<void(QWidget*)> aBefore = nullptr) {
  WhenModal([aName, aBefore](QWidget* aModal) {
    if (aBefore) aBefore(aModal);
    if (auto* button = aModal->findChild<QPushButton*>(aName)) button->click();
  });
}

} // namespace lork
