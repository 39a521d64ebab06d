#include "desktop/LORKSetDlg.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>

#include <stdexcept>

#include "app/SettingsSchema.h"
#include "app/StoredPassword.h"
#include "desktop/QtText.h"
#include "desktop/SecretStore.h"
#include "support/IniFile.h"
#include "support/SysUtils.h"
#include "ui_LORKSetDlg.h"

namespace lork {

namespace {

inline constexpr const char* SCaption = "Setings (%s)";
inline constexpr const char* SNoSecretStore = "No secret store: the password stays in the file, for you only.";

// The password is masked with "*" whatever the style would use.
class TStarMaskStyle : public QProxyStyle {
public:
  int styleHint(StyleHint aHint, const QStyleOption* aOption, const QWidget* aWidget,
                QStyleHintReturn* aReturn) const override {
    if (aHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(aHint, aOption, aWidget, aReturn);
  }
};

} // namespace

TLORKSetupDlg::TLORKSetupDlg(QWidget* aParent)
    : QDialog(aParent), FUi(std::make_unique<Ui::TLORKSetupDlg>()), FBinder(SettingText, SettingBytes) {
  FUi->setupUi(this);
  FBinder.Bind(FUi->LogFile, SettingKey(SecClient, "LogFile"));
  FBinder.Bind(FUi->HTTPLogFile, SettingKey(SecClient, "HttpLogFile"));
  FBinder.Bind(FUi->ReconnectTimeout, SettingKey(SecClient, "ReconnectTimeout"));
  FBinder.Bind(FUi->InquireLinkTimeout, SettingKey(SecClient, "InquireLinkTimeout"));
  FBinder.Bind(FUi->ReadTimeout, SettingKey(SecClient, "HttpReadTimeout"));
  FBinder.Bind(FUi->ConnectTimeout, SettingKey(SecClient, "HttpConnectTimeout"));
  FBinder.Bind(FUi->CallbackTimeout, SettingKey(SecClient, "GPHTTPConnectionTimeout"));
  // The connection group's fields are named after their keys.
  for (const TSettingKey* key : TSettingsSchema::SectionKeys(SecLORK)) {
    const QString name = ProtocolText(key->Name);
    QWidget* field = FUi->LORK->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) FBinder.Bind(edit, *key);
    else if (auto* list = qobject_cast<QComboBox*>(field)) FBinder.Bind(list, *key);
    else throw std::logic_error("the settings dialog has no field " + std::string(key->Name));
  }
  auto* mask = new TStarMaskStyle;
  mask->setParent(FUi->Password);
  FUi->Password->setStyle(mask);
  // The dialog's own size is the starting point; its layouts grow it where fonts need it.
  resize(sizeHint().expandedTo(QSize(317, 632)));
}

TLORKSetupDlg::~TLORKSetupDlg() = default;

void TLORKSetupDlg::Fill(const TMemIniFile& aIni) {
  setWindowTitle(FileNameText(Format(SCaption, aIni.FileName())));
  FBinder.Load(aIni);

  // The store is asked also when the file still holds a password: it tells whether OK can
  // move the password there.
  const TSecretStore::TReply stored = SecretStore().Read(SecretKey(aIni.FileName(), FBinder.Bytes(FUi->User)));
  FStoreAnswers = stored.Status != TSecretStore::TStatus::Unavailable;
  if (FUi->Password->text().isEmpty() && stored.Status == TSecretStore::TStatus::Ok)
    FBinder.Show(FUi->Password, stored.Value);
  FUi->StoreNote->setText(FStoreAnswers ? QString() : ProtocolText(SNoSecretStore));
  FUi->StoreNote->setToolTip(FStoreAnswers ? QString() : MessageText(stored.Error));
  FUi->StoreNote->setVisible(!FStoreAnswers);
}

void TLORKSetupDlg::Store(TMemIniFile& aIni) {
  // The password goes to the store when it answers; a copy left in the file goes then.
  const std::string password = FBinder.Bytes(FUi->Password);
  bool passwordInFile = true;
  if (FStoreAnswers) {
    const std::string key = SecretKey(aIni.FileName(), FBinder.Bytes(FUi->User));
    const TSecretStore::TReply reply =
        password.empty() ? SecretStore().Remove(key) : SecretStore().Write(key, password);
    passwordInFile = reply.Status != TSecretStore::TStatus::Ok;
  }
  if (passwordInFile) aIni.SetOwnerOnly(true);

  TSettingsWriter writer;
  FBinder.Store(writer);
  if (!passwordInFile) writer.Remove(SettingKey(SecLORK, "Password"));
  writer.WriteTo(aIni);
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
