#pragma once
// STUB (branch i15 only, replaced by the settings dialog when it lands on main; never land it).

#include <QDialog>

class TMemIniFile;

namespace lork {
class TLORKSetupDlg : public QDialog {
public:
  static bool Execute(TMemIniFile& aIni, QWidget* aParent);
};
} // namespace lork
