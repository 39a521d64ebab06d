#include "desktop/LORKSetDlg.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>

#include <algorithm>

#include "app/LORKDMCore.h"
#include "app/StoredPassword.h"
#include "desktop/SecretStore.h"
#include "support/IniFile.h"
#include "support/SysUtils.h"
#include "ui_LORKSetDlg.h"

namespace lork {

namespace {

inline constexpr const char* SCaption = "Setings (%s)";
inline constexpr const char* SNoSecretStore = "No secret store: the password stays in the file, for you only.";
inline constexpr const char* PasswordKey = "Password";

// The password is masked with "*" whatever the style would use.
class TStarMaskStyle : public QProxyStyle {
public:
  int styleHint(StyleHint aHint, const QStyleOption* aOption, const QWidget* aWidget,
                QStyleHintReturn* aReturn) const override {
    if (aHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(aHint, aOption, aWidget, aReturn);
  }
};

QString ToQ(const std::string& aText) { return QString::fromLocal8Bit(aText.data(), static_cast<qsizetype>(aText.size())); }
std::string FromQ(const QString& aText) { return aText.toLocal8Bit().toStdString(); }

// The input controls lying directly in the group box, in their order of creation.
QList<QWidget*> InputControls(QWidget* aBox) {
  QList<QWidget*> inputs;
  for (QWidget* w : aBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) inputs.append(w);
  return inputs;
}

} // namespace

TLORKSetupDlg::TLORKSetupDlg(QWidget* aParent) : QDialog(aParent), FUi(std::make_unique<Ui::TLORKSetupDlg>()) {
  FUi->setupUi(this);
  auto* mask = new TStarMaskStyle;
  mask->setParent(FUi->Password);
  FUi->Password->setStyle(mask);
  // The dialog's own size is the starting point; its layouts grow it where fonts need it.
  resize(sizeHint().expandedTo(QSize(317, 632)));
}

TLORKSetupDlg::~TLORKSetupDlg() = default;

void TLORKSetupDlg::Fill(const TMemIniFile& aIni) {
  setWindowTitle(ToQ(Format(SCaption, aIni.FileName())));
  struct TField {
    QLineEdit* Edit;
    const char* Key;
    const char* Default;
  };
  const TField fields[] = {
      {FUi->LogFile, "LogFile", "NUL"},
      {FUi->HTTPLogFile, "HttpLogFile", "NUL"},
      {FUi->ReconnectTimeout, "ReconnectTimeout", "60"},
      {FUi->InquireLinkTimeout, "InquireLinkTimeout", "60"},
      {FUi->ReadTimeout, "HttpReadTimeout", "5000"},
      {FUi->ConnectTimeout, "HttpConnectTimeout", "5000"},
      {FUi->CallbackTimeout, "GPHTTPConnectionTimeout", "5000"},
  };
  for (const TField& f : fields) f.Edit->setText(ToQ(aIni.ReadValue(SecClient, f.Key, f.Default)));

  for (QWidget* w : InputControls(FUi->LORK)) {
    const std::string key = FromQ(w->objectName());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      edit->setText(ToQ(aIni.ReadValue(SecLORK, key, FromQ(edit->text()))));
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
      int index = aIni.ReadInt(SecLORK, key, list->currentIndex());
      index = std::max(std::min(index, list->count() - 1), 0);
      list->setCurrentIndex(index);
    }
  }

  // The store is asked also when the file still holds a password: it tells whether OK can
  // move the password there.
  const TSecretStore::TReply stored = SecretStore().Read(SecretKey(aIni.FileName(), FromQ(FUi->User->text())));
  FStoreAnswers = stored.Status != TSecretStore::TStatus::Unavailable;
  if (FUi->Password->text().isEmpty() && stored.Status == TSecretStore::TStatus::Ok)
    FUi->Password->setText(ToQ(stored.Value));
  FUi->StoreNote->setText(FStoreAnswers ? QString() : QString::fromUtf8(SNoSecretStore));
  FUi->StoreNote->setToolTip(FStoreAnswers ? QString() : ToQ(stored.Error));
  FUi->StoreNote->setVisible(!FStoreAnswers);
}

void TLORKSetupDlg::Store(TMemIniFile& aIni) {
  aIni.WriteValue(SecClient, "LogFile", FromQ(FUi->LogFile->text()));
  aIni.WriteValue(SecClient, "HttpLogFile", FromQ(FUi->HTTPLogFile->text()));
  aIni.WriteValue(SecClient, "ReconnectTimeout", FromQ(FUi->ReconnectTimeout->text()));
  aIni.WriteValue(SecClient, "InquireLinkTimeout", FromQ(FUi->InquireLinkTimeout->text()));
  aIni.WriteValue(SecClient, "HttpReadTimeout", FromQ(FUi->ReadTimeout->text()));
  aIni.WriteValue(SecClient, "HttpConnectTimeout", FromQ(FUi->ConnectTimeout->text()));
  aIni.WriteValue(SecClient, "GPHTTPConnectionTimeout", FromQ(FUi->CallbackTimeout->text()));

  // The password goes to the store when it answers; a copy left in the file goes then.
  const std::string password = FromQ(FUi->Password->text());
  bool passwordInFile = true;
  if (FStoreAnswers) {
    const std::string key = SecretKey(aIni.FileName(), FromQ(FUi->User->text()));
    const TSecretStore::TReply reply =
        password.empty() ? SecretStore().Remove(key) : SecretStore().Write(key, password);
    passwordInFile = reply.Status != TSecretStore::TStatus::Ok;
  }
  if (passwordInFile) aIni.SetOwnerOnly(true);

  for (QWidget* w : InputControls(FUi->LORK)) {
    const std::string key = FromQ(w->objectName());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (edit == FUi->Password && !passwordInFile) aIni.DeleteKey(SecLORK, PasswordKey);
      else aIni.WriteValue(SecLORK, key, FromQ(edit->text()));
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
      aIni.WriteInt(SecLORK, key, list->currentIndex());
    }
  }
  aIni.SaveToDisk();
}

bool TLORKSetupDlg::Execute(TMemIniFile& aIni, QWidget* aParent) {
  TLORKSetupDlg dialog(aParent);
  dialog.Fill(aIni);
  // Centred on the screen, as the settings have nothing to do with where the window is.
  if (QScreen* screen = aParent ? aParent->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.Store(aIni);
  return true;
}

} // namespace lork
