// STUB (branch i15 only, replaced by the settings dialog when it lands on main; never land it).
#include "desktop/LORKSetDlg.h"

#include <QMessageBox>

namespace lork {
bool TLORKSetupDlg::Execute(TMemIniFile&, QWidget* aParent) {
  QMessageBox::information(aParent, QStringLiteral("LORK Client"), QStringLiteral("Settings dialog not built yet"));
  return false;
}
} // namespace lork
