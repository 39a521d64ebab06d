/*
 * Builds and runs the settings dialog. The constructor ties each field to its settings key through
 * TSettingsBinder, masks the password, copies tooltips to labels and adds a file picker beside
 * each file field. Execute builds a dialog, fills it from the INI file with Fill, centres it, runs
 * it modally and on OK calls Store, which writes the fields back and saves the file. Fill reads
 * the password from the secret store when the file gives none. Store writes or removes it there,
 * keeping it in the file only when the store is unavailable or its reply is not Ok.
 */
#include "desktop/LORKSetDlg.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QToolButton>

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

// Fill puts the INI file's name in place of %s.
inline constexpr const char* SCaption = "Setings (%s)";
// Fill shows this note only when the store replies Unavailable; the store's error becomes the
// note's tooltip.
inline constexpr const char* SNoSecretStore = "No secret store: the password stays in the file, for you only.";
inline constexpr const char* SChooseFile = "Choose the file";
// FilterFor reads the parenthesised patterns of these lists; FileRequest uses the log list for log
// keys and the PEM list for the others.
inline constexpr const char* SPemFilter = "PEM files (*.pem *.crt *.key);;All files (*)";
inline constexpr const char* SLogFilter = "Log files (*.log);;All files (*)";

// The password is masked with "*" whatever the style would use.
class TStarMaskStyle : public QProxyStyle {
public:
  // Returns '*' for the password character and passes every other hint to the base style.
  int styleHint(StyleHint aHint, const QStyleOption* aOption, const QWidget* aWidget,
                QStyleHintReturn* aReturn) const override {
    if (aHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(aHint, aOption, aWidget, aReturn);
  }
};

// Searches every label of the dialog for the first one whose buddy is aField. Null when none is,
// and the callers then leave the label out.
QLabel* BuddyLabel(const QWidget* aDialog, const QWidget* aField) {
  for (QLabel* label : aDialog->findChildren<QLabel*>())
    if (label->buddy() == aField) return label;
  return nullptr;
}

// "Choose the file: <label>, <key>": the picker's accessible name and its dialog's caption.
QString PickerCaption(const QWidget* aDialog, const QWidget* aField, const TSettingKey& aKey) {
  // Example: a label "Log file" and key LogFile give "Choose the file: Log file, LogFile".
  const QLabel* label = BuddyLabel(aDialog, aField);
  return ProtocolText(SChooseFile) + QStringLiteral(": ") + (label ? label->text() + QStringLiteral(", ") : QString()) +
         ProtocolText(aKey.Name);
}

// The first of aFilters whose patterns match aFile ("a (*.x *.y);;b (*)"); the last when none does.
QString FilterFor(const QString& aFilters, const QString& aFile) {
  // With "PEM files (*.pem *.crt *.key);;All files (*)", "client.key" picks the first filter and
  // "client.txt" the second.
  const QStringList filters = aFilters.split(QStringLiteral(";;"));
  for (const QString& filter : filters) {
    // The last parentheses hold the patterns, so a name with parentheses of its own still works. A
    // filter without a pair is skipped.
    const qsizetype open = filter.lastIndexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) continue;
    const QStringList patterns = filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (QDir::match(patterns, aFile)) return filter;
  }
  return filters.last();
}

} // namespace

// The seven client keys are bound by hand. Every connection key is bound by widget name, and a
// schema key with no matching line edit or combo box throws, so the form and the schema must stay
// in step.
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
    // Only direct children of the LORK group are searched.
    QWidget* field = FUi->LORK->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) FBinder.Bind(edit, *key);
    else if (auto* list = qobject_cast<QComboBox*>(field)) FBinder.Bind(list, *key);
    else throw std::logic_error("the settings dialog has no field " + std::string(key->Name));
  }
  // setStyle does not take ownership, so the style is parented to the password field and freed
  // with it.
  auto* mask = new TStarMaskStyle;
  mask->setParent(FUi->Password);
  FUi->Password->setStyle(mask);
  // Each field and its label tell what the key does.
  FBinder.ShowToolTips();
  // Each label takes its field's tooltip, so hovering either explains the key. Fields without a
  // buddy label get none.
  for (const TSettingKey* key : FBinder.Keys())
    if (QLabel* label = BuddyLabel(this, FBinder.Widget(*key))) label->setToolTip(FBinder.Widget(*key)->toolTip());
  // Runs after the bindings, since it walks FBinder.Keys.
  AddFilePickers();
  // The dialog's own size is the starting point; its layouts grow it where fonts need it.
  resize(sizeHint().expandedTo(QSize(317, 632)));
}

TLORKSetupDlg::~TLORKSetupDlg() = default;

// FIniFileName is kept so FileRequest can open in the INI file's folder. Load runs before the
// store is asked, so a password in the file is already shown.
void TLORKSetupDlg::Fill(const TMemIniFile& aIni) {
  FIniFileName = aIni.FileName();
  setWindowTitle(FileNameText(Format(SCaption, aIni.FileName())));
  FBinder.Load(aIni);

  // The store is asked also when the file still holds a password: it tells whether OK can
  // move the password there.
  const TSecretStore::TReply stored = SecretStore().Read(SecretKey(aIni.FileName(), FBinder.Bytes(FUi->User)));
  // Every status but Unavailable, a failed read included, counts as an answer, and Store then
  // tries the store.
  FStoreAnswers = stored.Status != TSecretStore::TStatus::Unavailable;
  // A password the file holds wins over the store's.
  if (FUi->Password->text().isEmpty() && stored.Status == TSecretStore::TStatus::Ok)
    FBinder.Show(FUi->Password, stored.Value);
  FUi->StoreNote->setText(FStoreAnswers ? QString() : ProtocolText(SNoSecretStore));
  FUi->StoreNote->setToolTip(FStoreAnswers ? QString() : MessageText(stored.Error));
  FUi->StoreNote->setVisible(!FStoreAnswers);
}

void TLORKSetupDlg::Store(TMemIniFile& aIni) {
  // The password goes to the store when it answers; a copy left in the file goes then.
  const std::string password = FBinder.Bytes(FUi->Password);
  // The file keeps the password until the store confirms Ok.
  bool passwordInFile = true;
  if (FStoreAnswers) {
    // The key is built from the User field as it stands now, not as it was loaded.
    const std::string key = SecretKey(aIni.FileName(), FBinder.Bytes(FUi->User));
    const TSecretStore::TReply reply =
        password.empty() ? SecretStore().Remove(key) : SecretStore().Write(key, password);
    // An empty password removes the store entry. Any reply other than Ok keeps the password in the
    // file.
    passwordInFile = reply.Status != TSecretStore::TStatus::Ok;
  }
  // Marks the file as readable by its owner only whenever the password may stay in it.
  if (passwordInFile) aIni.SetOwnerOnly(true);

  TSettingsWriter writer;
  // The writer collects every bound field first, then loses the password only when the store took
  // it, and only then goes to the file.
  FBinder.Store(writer);
  if (!passwordInFile) writer.Remove(SettingKey(SecLORK, "Password"));
  writer.WriteTo(aIni);
  aIni.SaveToDisk();
}

// Throws when the key's widget is not a line edit or the key names no file. AddFilePickers,
// FileRequest and PickFile all rely on that check.
QLineEdit* TLORKSetupDlg::FileField(const TSettingKey& aKey) const {
  auto* edit = qobject_cast<QLineEdit*>(FBinder.Widget(aKey));
  if (!edit || aKey.File == TFileKind::None)
    throw std::logic_error("the settings dialog has no file field " + std::string(aKey.Name));
  return edit;
}

// A "..." button right of every field whose key names a file, in the field's place in its grid.
void TLORKSetupDlg::AddFilePickers() {
  // Takes the field out of its grid cell and puts a row of field and button back into the same
  // cell with the same span.
  for (const TSettingKey* key : FBinder.Keys()) {
    if (key->File == TFileKind::None) continue;
    QLineEdit* edit = FileField(*key);
    auto* grid = qobject_cast<QGridLayout*>(edit->parentWidget()->layout());
    const int index = grid ? grid->indexOf(edit) : -1;
    if (index < 0) throw std::logic_error("the file field " + std::string(key->Name) + " is not in a grid");
    int row = 0, column = 0, rows = 1, columns = 1;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    // takeAt hands back only the layout item, which is freed. The field stays a child of its
    // parent widget and is added back below.
    delete grid->takeAt(index);

    auto* button = new QToolButton(edit->parentWidget());
    button->setObjectName(ProtocolText(key->Name) + QStringLiteral("Picker"));
    button->setText(QStringLiteral("..."));
    button->setToolTip(ProtocolText(SChooseFile));
    button->setAccessibleName(PickerCaption(this, edit, *key));
    // As tall as the field beside it.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* line = new QHBoxLayout;
    line->setSpacing(2);
    line->addWidget(edit);
    line->addWidget(button);
    grid->addLayout(line, row, column, rows, columns);
    // Tab from the field goes to its button.
    QWidget::setTabOrder(edit, button);
    connect(button, &QToolButton::clicked, this, [this, key] { PickFile(*key); });
  }
}

TLORKSetupDlg::TFileRequest TLORKSetupDlg::FileRequest(const TSettingKey& aKey) const {
  const QLineEdit* edit = FileField(aKey);
  TFileRequest request;
  request.Caption = PickerCaption(this, edit, aKey);
  // Log keys open a save dialog, since the file may not exist yet. The others open a dialog for an
  // existing file.
  request.Save = aKey.File == TFileKind::Log;
  request.Filter = ProtocolText(request.Save ? SLogFilter : SPemFilter);

  // The field's bytes are read as a file name, with surrounding spaces cut.
  const QString current = FileNameText(FBinder.Bytes(edit)).trimmed();
  const QFileInfo iniFile(FileNameText(FIniFileName));
  const QString iniFolder = FIniFileName.empty() ? QDir::currentPath() : iniFile.absolutePath();
  // "NUL" in any case, and any name that resolves to /dev/null, count as no file.
  const bool none = current.isEmpty() || current.compare(QStringLiteral("NUL"), Qt::CaseInsensitive) == 0 ||
                    QFileInfo(current).absoluteFilePath() == QStringLiteral("/dev/null");
  if (none) {
    request.Directory = iniFolder;
  } else {
    // A relative name counts from the working directory: "logs/a.log" under /srv gives
    // /srv/logs/a.log. If /srv/logs exists, the picker opens there with "a.log" chosen; otherwise
    // it opens in the INI file's folder with no file.
    const QFileInfo file(QDir::current(), current);
    request.Directory = QFileInfo(file.absolutePath()).isDir() ? file.absolutePath() : iniFolder;
    if (file.absolutePath() == request.Directory) request.File = file.fileName();
  }
  // A file the first filter would hide is shown with the filter that shows it.
  request.SelectedFilter = request.File.isEmpty() ? request.Filter.section(QStringLiteral(";;"), 0, 0)
                                                  : FilterFor(request.Filter, request.File);
  return request;
}

void TLORKSetupDlg::PickFile(const TSettingKey& aKey) {
  QLineEdit* edit = FileField(aKey);
  const TFileRequest request = FileRequest(aKey);
  // An injected chooser replaces the file dialog when one is set.
  const QString chosen = FFileChooser ? FFileChooser(this, request) : ChooseFile(this, request);
  // A cancel leaves the field as it was.
  if (chosen.isEmpty()) return;
  // The chosen name goes through FileNameBytes and the binder, like any loaded value.
  FBinder.Show(edit, FileNameBytes(chosen));
  edit->setFocus();
}

// exec blocks until the operator answers. Save mode takes any name; open mode takes only existing
// files.
QString TLORKSetupDlg::ChooseFile(QWidget* aParent, const TFileRequest& aRequest) {
  QFileDialog dialog(aParent, aRequest.Caption, aRequest.Directory, aRequest.Filter);
  dialog.setAcceptMode(aRequest.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(aRequest.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // A log is appended to, never replaced: choosing one that exists needs no warning.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, aRequest.Save);
  // The filter is chosen before the file, so the chosen file is not hidden by the first filter.
  if (!aRequest.SelectedFilter.isEmpty()) dialog.selectNameFilter(aRequest.SelectedFilter);
  if (!aRequest.File.isEmpty()) dialog.selectFile(aRequest.File);
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList files = dialog.selectedFiles();
  // Only the first selected file is returned.
  return files.isEmpty() ? QString() : files.first();
}

bool TLORKSetupDlg::Execute(TMemIniFile& aIni, QWidget* aParent) {
  // The dialog lives on the stack and is gone when Execute returns.
  TLORKSetupDlg dialog(aParent);
  dialog.Fill(aIni);
  // Centred on the screen, as the settings have nothing to do with where the window is.
  if (QScreen* screen = aParent ? aParent->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
  }
  // A cancel leaves aIni untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.Store(aIni);
  return true;
}

} // namespace lork
