#include "desktop/ErrorBox.h"

#include <QMessageBox>
#include <QString>

namespace lork {

std::string ErrorBoxText(const std::string& aMessage) {
  if (!aMessage.empty() && aMessage.back() == '.') return aMessage;
  return aMessage + ".";
}

void ShowErrorBox(QWidget* aParent, const std::string& aMessage) {
  const std::string text = ErrorBoxText(aMessage);
  QMessageBox::critical(aParent, QString::fromUtf8(SApplicationTitle),
                        QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace lork
