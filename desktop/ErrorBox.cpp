/*
 * Shows an operator's error in a critical message box titled with the application title, adding a
 * full stop when the message has none.
 */
#include "desktop/ErrorBox.h"

#include <QMessageBox>
#include <QString>

#include "desktop/QtText.h"

namespace lork {

std::string ErrorBoxText(const std::string& aMessage) {
  if (!aMessage.empty() && aMessage.back() == '.') return aMessage;
  return aMessage + ".";
}

void ShowErrorBox(QWidget* aParent, const std::string& aMessage) {
  QMessageBox::critical(aParent, ProtocolText(SApplicationTitle), MessageText(ErrorBoxText(aMessage)));
}

} // namespace lork
