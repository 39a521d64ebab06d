#pragma once
// The settings dialog: the operator edits the application settings (section "LORK-Client")
// and the connection settings (section "LORK") of the INI file. The main window's Setup
// button runs Execute while the client is closed, so new settings take effect at the next
// open. The login password goes to the user's secret store instead of the file; where no
// store answers, it stays in the file, which is then kept readable by its owner only.
// Every field's tooltip says what its key does; each field that names a file has a "..."
// button beside it that picks the file.

#include <QDialog>

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "desktop/SettingsBinder.h"

namespace Ui {
class TLORKSetupDlg;
}

class QLineEdit;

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

  // What a file picker is asked for.
  struct TFileRequest {
    QString Caption;
    QString Directory;      // where it opens
    QString File;           // the file chosen now, in Directory; empty for none
    QString Filter;         // name filters separated by ";;"
    QString SelectedFilter; // the one shown first
    bool Save = false;      // the file may not exist yet (a log, appended to)
  };
  // Returns the file chosen (an absolute path), or an empty text when the operator cancels.
  using TFileChooser = std::function<QString(QWidget* aParent, const TFileRequest& aRequest)>;
  // The picker the "..." buttons run; an empty function restores the file dialog.
  void SetFileChooser(TFileChooser aChooser) { FFileChooser = std::move(aChooser); }
  // The request for the field of aKey as it stands: a relative name counts from the
  // working directory, as the program opens it; an empty field or the null device opens
  // in the INI file's folder.
  TFileRequest FileRequest(const TSettingKey& aKey) const;
  // Runs the picker for the field of aKey and puts the chosen file into it.
  void PickFile(const TSettingKey& aKey);
  // The file dialog, modal over aParent.
  static QString ChooseFile(QWidget* aParent, const TFileRequest& aRequest);

private:
  void AddFilePickers();
  QLineEdit* FileField(const TSettingKey& aKey) const;

  std::unique_ptr<Ui::TLORKSetupDlg> FUi;
  TSettingsBinder FBinder;
  bool FStoreAnswers = false;
  std::string FIniFileName;
  TFileChooser FFileChooser;
};

} // namespace lork
