#include "desktop/LORKSetDlg.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QStringDecoder>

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

// Settings are bytes. Valid UTF-8 (what this dialog writes) shows as its characters; any
// other value (an 8-bit code page of an older program) byte for byte as Latin-1.
QString ToQ(const std::string& aText) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(aText.data(), static_cast<qsizetype>(aText.size())));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(aText.data(), static_cast<qsizetype>(aText.size()));
}
std::string FromQ(const QString& aText) { return aText.toUtf8().toStdString(); }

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
  for (const TField& f : fields) Show(f.Edit, aIni.ReadValue(SecClient, f.Key, f.Default));

  for (QWidget* w : InputControls(FUi->LORK)) {
    const std::string key = FromQ(w->objectName());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      Show(edit, aIni.ReadValue(SecLORK, key, FromQ(edit->text())));
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
      int index = aIni.ReadInt(SecLORK, key, list->currentIndex());
      index = std::max(std::min(index, list->count() - 1), 0);
      list->setCurrentIndex(index);
    }
  }

  // The store is asked also when the file still holds a password: it tells whether OK can
  // move the password there.
  const TSecretStore::TReply stored = SecretStore().Read(SecretKey(aIni.FileName(), Bytes(FUi->User)));
  FStoreAnswers = stored.Status != TSecretStore::TStatus::Unavailable;
  if (FUi->Password->text().isEmpty() && stored.Status == TSecretStore::TStatus::Ok) Show(FUi->Password, stored.Value);
  FUi->StoreNote->setText(FStoreAnswers ? QString() : QString::fromUtf8(SNoSecretStore));
  FUi->StoreNote->setToolTip(FStoreAnswers ? QString() : ToQ(stored.Error));
  FUi->StoreNote->setVisible(!FStoreAnswers);
}

void TLORKSetupDlg::Show(QLineEdit* aEdit, const std::string& aValue) {
  const QString text = ToQ(aValue);
  aEdit->setText(text);
  FShown[aEdit] = {text, aValue};
}

std::string TLORKSetupDlg::Bytes(const QLineEdit* aEdit) const {
  const QString text = aEdit->text();
  const auto shown = FShown.find(aEdit);
  if (shown != FShown.end() && shown->second.first == text) return shown->second.second;
  return FromQ(text);
}

void TLORKSetupDlg::Store(TMemIniFile& aIni) {
  aIni.WriteValue(SecClient, "LogFile", Bytes(FUi->LogFile));
  aIni.WriteValue(SecClient, "HttpLogFile", Bytes(FUi->HTTPLogFile));
  aIni.WriteValue(SecClient, "ReconnectTimeout", Bytes(FUi->ReconnectTimeout));
  aIni.WriteValue(SecClient, "InquireLinkTimeout", Bytes(FUi->InquireLinkTimeout));
  aIni.WriteValue(SecClient, "HttpReadTimeout", Bytes(FUi->ReadTimeout));
  aIni.WriteValue(SecClient, "HttpConnectTimeout", Bytes(FUi->ConnectTimeout));
  aIni.WriteValue(SecClient, "GPHTTPConnectionTimeout", Bytes(FUi->CallbackTimeout));

  // The password goes to the store when it answers; a copy left in the file goes then.
  const std::string password = Bytes(FUi->Password);
  bool passwordInFile = true;
  if (FStoreAnswers) {
    const std::string key = SecretKey(aIni.FileName(), Bytes(FUi->User));
    const TSecretStore::TReply reply =
        password.empty() ? SecretStore().Remove(key) : SecretStore().Write(key, password);
    passwordInFile = reply.Status != TSecretStore::TStatus::Ok;
  }
  if (passwordInFile) aIni.SetOwnerOnly(true);

  for (QWidget* w : InputControls(FUi->LORK)) {
    const std::string key = FromQ(w->objectName());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (edit == FUi->Password && !passwordInFile) aIni.DeleteKey(SecLORK, PasswordKey);
      else aIni.WriteValue(SecLORK, key, Bytes(edit));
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
