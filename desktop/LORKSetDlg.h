#pragma once
// The settings dialog: the operator edits the application settings (section "LORK-Client")
// and the connection settings (section "LORK") of the INI file. The main window's Setup
// button runs Execute while the client is closed, so new settings take effect at the next
// open. The login password goes to the user's secret store instead of the file; where no
// store answers, it stays in the file, which is then kept readable by its owner only.

#include <QDialog>

#include <QString>

#include <memory>

#include "desktop/SettingsBinder.h"

namespace Ui {
class TLORKSetupDlg;
}

namespace lork {

class TMemIniFile;

class TLORKSetupDlg : public QDialog {
  Q_OBJECT

public:
  explicit TLORKSetupDlg(QWidget* aParent = nullptr);
  ~TLORKSetupDlg() override;

  // The Setup button's whole job: fill from aIni, run modally, on OK write the keys and save
  // the file. Returns true on OK. A failed save raises lork's Exception (memory copy kept).
  static bool Execute(TMemIniFile& aIni, QWidget* aParent);

  // The caption with the INI file's name, every field from aIni (the password from the
  // secret store when the file has none), the store's note when no store answers.
  void Fill(const TMemIniFile& aIni);
  // Writes every field into aIni in the settings table's order (the password into the store
  // when it answers, else into the file), then saves the file.
  void Store(TMemIniFile& aIni);

  // Whether the secret store answered when the dialog was filled.
  bool SecretStoreAnswers() const { return FStoreAnswers; }
  // Each field tied to its key.
  const TSettingsBinder& Binder() const { return FBinder; }

private:
  std::unique_ptr<Ui::TLORKSetupDlg> FUi;
  TSettingsBinder FBinder;
  bool FStoreAnswers = false;
};

} // namespace lork
