// The settings dialog's help and file pickers: every field says what its key does, with the
// unit, range and default the settings table gives; every field that names a file has a
// "..." button whose choice lands in the field and, on OK, in the file.
#include "desktop/LORKSetDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DesktopTestSupport.h"
#include "app/SettingsSchema.h"
#include "desktop/SettingsBinder.h"
#include "support/IniFile.h"
#include "support/SysUtils.h"
#include "support/TempDir.h"

using namespace lork;

namespace {

// The size is passed explicitly, so a view that is not null-terminated converts only its own
// bytes. The bytes are read as UTF-8, which the file-name cases with non-ASCII characters rely on.
QString Q(std::string_view aText) { return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())); }

// The words of a text, one blank between them: the tooltip breaks lines of its own.
QString Words(const QString& aText) { return aText.simplified(); }

// Finds a field's label by its buddy link, not by name; nullptr when no label in the dialog names
// the field as its buddy.
QLabel* LabelOf(QWidget* aDialog, const QWidget* aField) {
  for (QLabel* l : aDialog->findChildren<QLabel*>())
    if (l->buddy() == aField) return l;
  return nullptr;
}

QToolButton* PickerOf(QWidget* aDialog, const TSettingKey& aKey) {
  // Pickers are found by object name, the key's name followed by "Picker"; nullptr for a key
  // without one, which the picker test requires for every non-file key.
  return aDialog->findChild<QToolButton*>(Q(aKey.Name) + QStringLiteral("Picker"));
}

// The keys the dialog binds whose values are files.
std::vector<const TSettingKey*> FileKeys(const TLORKSetupDlg& aDialog) {
  std::vector<const TSettingKey*> keys;
  // Keeps the bound keys whose File kind is not None; the picker test expects eight of them.
  for (const TSettingKey* key : aDialog.Binder().Keys())
    if (key->File != TFileKind::None) keys.push_back(key);
  return keys;
}

// Each test gets an in-memory secret store in place of the system's store, and a temporary folder
// with conf and certs subfolders. The certs folder holds a.pem and chain.txt, whose extensions
// decide which filter the picker selects. The settings file is named in conf but not written here.
class SetDlgHelpTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
  void SetUp() override {
    // The store is a fixture member, so it outlives every dialog in the test; TearDown hands back
    // the system's store before the member is destroyed.
    SetSecretStore(&Store);
    std::filesystem::create_directories(Dir.Path() / "conf");
    std::filesystem::create_directories(Dir.Path() / "certs");
    TTempDir::Write(Dir.File("certs/a.pem"), "pem");
    TTempDir::Write(Dir.File("certs/chain.txt"), "pem");
    IniName = Dir.File("conf/lork-client.INI");
  }
  void TearDown() override {
    SetSecretStore(nullptr);
    // One test moves the working directory into the temporary folder. Restoring it keeps later
    // tests' relative paths from resolving there, and keeps the folder from being the current
    // directory when it is removed.
    QDir::setCurrent(Q(Before.string()));
  }

  TTempDir Dir;
  std::string IniName;
  TMemorySecretStore Store;
  // Captured when the fixture is constructed, before SetUp or any test can change the working
  // directory.
  std::filesystem::path Before = std::filesystem::current_path();
};

TEST_F(SetDlgHelpTest, EveryFieldAndItsLabelSayWhatTheKeyDoesWithUnitRangeAndDefault) {
  TLORKSetupDlg dialog;
  const auto keys = dialog.Binder().Keys();
  ASSERT_FALSE(keys.empty());
  for (const TSettingKey* key : keys) {
    const std::string name = std::string(key->Section) + "/" + std::string(key->Name);
    QWidget* field = dialog.Binder().Widget(*key);
    ASSERT_NE(field, nullptr) << name;
    const QString tip = field->toolTip();
    EXPECT_EQ(tip, TSettingsBinder::ToolTip(*key)) << name;
    EXPECT_FALSE(key->Description.empty()) << name << ": the table says nothing about the key";
    // Both sides are reduced to single blanks because ToolTip rewraps the description at its own
    // width.
    EXPECT_TRUE(Words(tip).startsWith(Words(Q(key->Description)))) << name << "\n" << tip.toStdString();
    for (const QString& line : tip.split(QLatin1Char('\n')))
      EXPECT_LE(line.size(), TSettingsBinder::ToolTipWidth) << name << ": " << line.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Key %1 in [%2]").arg(Q(key->Name), Q(key->Section)))) << name;
    if (!key->Unit.empty()) {
      EXPECT_TRUE(tip.contains(QStringLiteral("Unit: ") + Q(key->Unit))) << name;
    }
    // INT_MIN and INT_MAX stand for an open end, so a bound is looked for only where the table
    // sets one.
    if (key->Min != INT_MIN) {
      EXPECT_TRUE(tip.contains(QString::number(key->Min))) << name;
    }
    if (key->Max != INT_MAX) {
      EXPECT_TRUE(tip.contains(QString::number(key->Max))) << name;
    }
    // Only integer keys show their default as a bare number; other kinds quote it, name an item or
    // say on or off, as the next test shows.
    if (key->Type == TSettingType::Int) {
      EXPECT_TRUE(tip.contains(QStringLiteral("default %1").arg(key->IntDefault))) << name;
    }
    // Plain text: Qt would read text that looks like markup as rich text.
    EXPECT_FALSE(Qt::mightBeRichText(tip)) << name;
    const QLabel* label = LabelOf(&dialog, field);
    ASSERT_NE(label, nullptr) << name;
    // The label repeats the field's tooltip, so hovering either shows the same help.
    EXPECT_EQ(label->toolTip(), tip) << name;
  }
}

TEST_F(SetDlgHelpTest, ToolTipTellsUnitRangeAndDefaultFromTheTable) {
  // The lines after the description, for keys of each kind, and for ranges open at one end.
  static constexpr TSettingKey AtLeastOne = IntKey(SecSave, "Probe", 5, 1);
  static constexpr TSettingKey AtMostNine = IntKey(SecSave, "Probe", -2, INT_MIN, 9).Describe("", "days");
  static constexpr TSettingKey Undescribed = TextKey(SecLORK, "Probe");
  struct TCase {
    const TSettingKey* Key;
    const char* Tail;
  };
  // A table key's tail starts with a line break after its description. A unit and a range share
  // one line, as in "Unit: hours. Range: 0 to 255.". An item key tells its numbering and shows its
  // default as the item's text. A text key with no default ends at the key line.
  const std::array<TCase, 10> cases{{
      {&SettingKey(SecClient, "ReconnectTimeout"), "\nUnit: seconds.\nKey ReconnectTimeout in [LORK-Client], default 60."},
      {&SettingKey(SecClient, "HttpReadTimeout"),
       "\nUnit: milliseconds.\nKey HttpReadTimeout in [LORK-Client], default 5000."},
      {&SettingKey(SecClient, "LogFile"), "\nKey LogFile in [LORK-Client], default \"NUL\"."},
      {&SettingKey(SecLORK, "GP_SSL_METHOD"),
       "\nStored as the number of the item, 0 to 4.\nKey GP_SSL_METHOD in [LORK], default \"no SSL\"."},
      {&SettingKey(SecLORK, "XA_PATH"), "\nKey XA_PATH in [LORK]."},
      {&SettingKey(SecSave, "VP.Hours"), "\nUnit: hours. Range: 0 to 255.\nKey VP.Hours in [LORK-Save], default 0."},
      {&SettingKey(SecSave, "Binary"), "\nKey Binary in [LORK-Save], default off."},
      {&AtLeastOne, "At least 1.\nKey Probe in [LORK-Save], default 5."},
      {&AtMostNine, "Unit: days. At most 9.\nKey Probe in [LORK-Save], default -2."},
      {&Undescribed, "Key Probe in [LORK]."},
  }};
  for (const TCase& c : cases) {
    const QString tip = TSettingsBinder::ToolTip(*c.Key);
    EXPECT_TRUE(tip.endsWith(QString::fromUtf8(c.Tail))) << c.Key->Name << ":\n" << tip.toStdString();
    EXPECT_TRUE(Words(tip).startsWith(Words(Q(c.Key->Description)))) << c.Key->Name;
  }
  // With an empty description nothing precedes the unit line: no leading line break and no blank
  // line.
  EXPECT_EQ(TSettingsBinder::ToolTip(AtMostNine), QStringLiteral("Unit: days. At most 9.\nKey Probe in [LORK-Save], default -2."));
  EXPECT_EQ(TSettingsBinder::ToolTip(Undescribed), QStringLiteral("Key Probe in [LORK]."));

  // Lines break at blanks within the width; a word longer than the width stands alone.
  static constexpr TSettingKey Long =
      TextKey(SecSave, "Probe")
          .Describe("0123456789 0123456789 0123456789 0123456789 0123456789 0123456789  0123456789 0123456789\n"
                    "x 0123456789012345678901234567890123456789012345678901234567890123456789012345 y\nEnd.");
  // The double blank collapses. Six ten-character words make a 65-character line and a seventh
  // would make 76, so this output puts the width between 65 and 75. The 76-character word
  // therefore gets a line to itself, pushing x and y onto lines of their own. The description's
  // own line breaks are kept.
  EXPECT_EQ(TSettingsBinder::ToolTip(Long).toStdString(),
            "0123456789 0123456789 0123456789 0123456789 0123456789 0123456789\n"
            "0123456789 0123456789\n"
            "x\n0123456789012345678901234567890123456789012345678901234567890123456789012345\ny\n"
            "End.\nKey Probe in [LORK-Save].");
}

TEST_F(SetDlgHelpTest, TheTableMarksTheLogAndCertificateKeysAsFiles) {
  // The eight keys that name files, with their kinds. Every other key of the three sections must
  // have the kind None.
  const std::map<std::string, TFileKind> files{
      {"LogFile", TFileKind::Log},       {"HttpLogFile", TFileKind::Log},     {"GP_SSL_CRT", TFileKind::Pem},
      {"GP_SSL_KEY", TFileKind::Pem},    {"GP_SSL_ROOT_CRT", TFileKind::Pem}, {"XA_SSL_CRT", TFileKind::Pem},
      {"XA_SSL_KEY", TFileKind::Pem},    {"XA_SSL_ROOT_CRT", TFileKind::Pem},
  };
  for (const char* section : {SecClient, SecLORK, SecSave})
    for (const TSettingKey* key : TSettingsSchema::SectionKeys(section)) {
      const auto file = files.find(std::string(key->Name));
      EXPECT_EQ(key->File, file == files.end() ? TFileKind::None : file->second) << key->Name;
    }
}

TEST_F(SetDlgHelpTest, EachFileFieldHasAPickerRightBesideItAndNoOtherFieldHasOne) {
  TLORKSetupDlg dialog;
  // Showing the dialog and processing events lays it out, so geometry and visibility below are
  // real.
  dialog.show();
  QApplication::processEvents();
  const auto fileKeys = FileKeys(dialog);
  // The same eight keys the table marks as files are all bound by the dialog.
  EXPECT_EQ(fileKeys.size(), 8u);
  for (const TSettingKey* key : dialog.Binder().Keys()) {
    QToolButton* picker = PickerOf(&dialog, *key);
    if (key->File == TFileKind::None) {
      EXPECT_EQ(picker, nullptr) << key->Name;
      continue;
    }
    ASSERT_NE(picker, nullptr) << key->Name;
    auto* field = qobject_cast<QLineEdit*>(dialog.Binder().Widget(*key));
    ASSERT_NE(field, nullptr) << key->Name;
    EXPECT_EQ(picker->text(), QStringLiteral("...")) << key->Name;
    EXPECT_EQ(picker->toolTip(), QStringLiteral("Choose the file")) << key->Name;
    EXPECT_TRUE(picker->accessibleName().startsWith(QStringLiteral("Choose the file: "))) << key->Name;
    // The accessible name carries the field's label text, so each "..." button is told apart by
    // assistive tools.
    EXPECT_TRUE(picker->accessibleName().contains(LabelOf(&dialog, field)->text())) << key->Name;
    // The field stays where the dialog finds its fields: directly in its group.
    EXPECT_EQ(field->parentWidget(), picker->parentWidget()) << key->Name;
    EXPECT_TRUE(picker->isVisible()) << key->Name;
    // On the field's line, right of it, within the group, and reached by Tab from it.
    const QRect f = field->geometry(), p = picker->geometry();
    // In pixels: the picker starts at or right of the field's right edge, with a gap of at most
    // 12. Their vertical centres differ by at most 2, and the picker is no more than 2 shorter. It
    // ends inside the group's contents, and the field is at least three times as wide.
    EXPECT_GE(p.left(), f.right()) << key->Name;
    EXPECT_LE(p.left() - f.right(), 12) << key->Name;
    EXPECT_LE(std::abs(p.center().y() - f.center().y()), 2) << key->Name;
    EXPECT_GE(p.height(), f.height() - 2) << key->Name;
    EXPECT_LE(p.right(), field->parentWidget()->contentsRect().right()) << key->Name;
    EXPECT_GE(f.width(), 3 * p.width()) << key->Name;
    EXPECT_EQ(field->nextInFocusChain(), picker) << key->Name;
  }
  // The connection group's fields are still found as its direct children.
  auto* lork = dialog.findChild<QGroupBox*>("LORK");
  for (const TSettingKey* key : TSettingsSchema::SectionKeys(SecLORK))
    EXPECT_NE(lork->findChild<QWidget*>(Q(key->Name), Qt::FindDirectChildrenOnly), nullptr) << key->Name;
}

TEST_F(SetDlgHelpTest, APickedFileLandsInItsFieldAndOkWritesItAsUtf8) {
  const QString chosen = Q(Dir.File("certs/Grüße € ✓.pem"));
  // A temporary dialog only lists the file keys; each key then gets a fresh file and a fresh
  // dialog.
  for (const TSettingKey* key : FileKeys(TLORKSetupDlg())) {
    // Every key starts from the same file, so the earlier key's stored choice does not change this
    // key's starting value.
    TTempDir::Write(IniName, "[LORK-Client]\r\nLogFile=old.log\r\n[LORK]\r\nGP_SSL_CRT=old.pem\r\n");
    TMemIniFile ini(IniName);
    TLORKSetupDlg dialog;
    dialog.Fill(ini);
    auto* field = qobject_cast<QLineEdit*>(dialog.Binder().Widget(*key));
    ASSERT_NE(field, nullptr) << key->Name;
    const QString before = field->text();
    int asked = 0;
    bool save = false;
    // The chooser returns an empty string on its first call; the dialog must treat that as a
    // cancel and leave the field as it was.
    QString answer; // first a cancel, then a choice
    dialog.SetFileChooser([&](QWidget* aParent, const TLORKSetupDlg::TFileRequest& aRequest) {
      ++asked;
      save = aRequest.Save;
      EXPECT_EQ(aParent, &dialog);
      return answer;
    });
    PickerOf(&dialog, *key)->click();
    EXPECT_EQ(asked, 1) << key->Name;
    EXPECT_EQ(field->text(), before) << key->Name << ": a cancelled picker changed the field";
    answer = chosen;
    PickerOf(&dialog, *key)->click();
    EXPECT_EQ(asked, 2) << key->Name;
    EXPECT_EQ(save, key->File == TFileKind::Log) << key->Name;
    EXPECT_EQ(field->text(), chosen) << key->Name;
    dialog.Store(ini);
    // The stored value must equal the UTF-8 bytes of the path, so the umlauts, the euro sign and
    // the check mark are written as UTF-8.
    EXPECT_EQ(ini.ReadValue(key->Section, key->Name, ""), Dir.File("certs/Grüße € ✓.pem")) << key->Name;
  }
}

TEST_F(SetDlgHelpTest, ThePickerOpensWhereTheFieldsFileIs) {
  // Relative values in the cases below resolve against this working directory, the temporary
  // folder's root.
  ASSERT_TRUE(QDir::setCurrent(Q(Dir.Path().string())));
  // conf is the settings file's own folder. The request opens there when the field names no file,
  // a file in a missing folder, or a null device.
  const QString certs = Q(Dir.File("certs")), conf = Q(Dir.File("conf"));
  const QString pem = QStringLiteral("PEM files (*.pem *.crt *.key)"), all = QStringLiteral("All files (*)"),
                logs = QStringLiteral("Log files (*.log)");
  struct TCase {
    const char* Key;
    std::string Value;
    QString Directory, File, Filter;
  };
  const std::array<TCase, 11> cases{{
      {"GP_SSL_CRT", Dir.File("certs/a.pem"), certs, "a.pem", pem},
      {"XA_SSL_KEY", "certs/a.pem", certs, "a.pem", pem},              // relative: from the working directory
      {"GP_SSL_ROOT_CRT", "certs/chain.txt", certs, "chain.txt", all}, // shown with the filter that shows it
      {"XA_SSL_ROOT_CRT", "  certs/b.crt ", certs, "b.crt", pem},      // need not exist yet
      {"XA_SSL_CRT", "", conf, "", pem},                               // none: the settings' folder
      {"GP_SSL_KEY", Dir.File("gone/a.pem"), conf, "", pem},           // a folder that is not there
      {"LogFile", "NUL", conf, "", logs},
      {"LogFile", "nul", conf, "", logs},
      {"HttpLogFile", "/dev/null", conf, "", logs},
      {"HttpLogFile", "trace.log", Q(Dir.Path().string()), "trace.log", logs},
      {"LogFile", "certs/app.txt", certs, "app.txt", all},
  }};
  for (const TCase& c : cases) {
    // A key is looked up in the client section first, then in the connection section.
    const TSettingKey* key = TSettingsSchema::Find(SecClient, c.Key);
    if (!key) key = TSettingsSchema::Find(SecLORK, c.Key);
    ASSERT_NE(key, nullptr) << c.Key;
    TMemIniFile ini(IniName);
    ini.WriteValue(key->Section, key->Name, c.Value);
    TLORKSetupDlg dialog;
    dialog.Fill(ini);
    const TLORKSetupDlg::TFileRequest r = dialog.FileRequest(*key);
    EXPECT_EQ(r.Directory, c.Directory) << c.Key << "=" << c.Value;
    EXPECT_EQ(r.File, c.File) << c.Key << "=" << c.Value;
    EXPECT_EQ(r.SelectedFilter, c.Filter) << c.Key << "=" << c.Value;
    EXPECT_EQ(r.Save, key->File == TFileKind::Log) << c.Key;
    // The kind's filter comes first and "All files" second, joined by ";;" in the form QFileDialog
    // takes.
    EXPECT_EQ(r.Filter, key->File == TFileKind::Log ? logs + ";;" + all : pem + ";;" + all) << c.Key;
    EXPECT_TRUE(r.Caption.startsWith(QStringLiteral("Choose the file: "))) << c.Key;
    EXPECT_TRUE(r.Caption.endsWith(Q(key->Name))) << c.Key;
  }
}

TEST_F(SetDlgHelpTest, WithoutASeamThePickerIsAModalFileDialog) {
  // Non-native dialogs make the picker a QFileDialog widget that WhenModal can reach. The
  // attribute is application-wide, so it is switched off again at the end.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  struct TCase {
    const char* Section;
    const char* Key;
    std::string Pick; // an existing certificate, a log that is not there yet
  };
  const std::array<TCase, 2> cases{{
      {SecLORK, "GP_SSL_CRT", Dir.File("certs/a.pem")},
      {SecClient, "HttpLogFile", Dir.File("conf/new trace.log")},
  }};
  for (const TCase& c : cases) {
    const TSettingKey& key = *TSettingsSchema::Find(c.Section, c.Key);
    TMemIniFile ini(IniName);
    // Both fields start at certs/a.pem, so both dialogs open in certs. For the log key a.pem does
    // not match "Log files", so "All files" is the selected filter.
    ini.WriteValue(key.Section, key.Name, Dir.File("certs/a.pem"));
    TLORKSetupDlg dialog;
    dialog.Fill(ini);
    QString directory, filter;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool confirms = true;
    bool modal = false;
    WhenModal([&](QWidget* aModal) {
      auto* files = qobject_cast<QFileDialog*>(aModal);
      ASSERT_NE(files, nullptr);
      // A dialog that does not take the answer must not leave the test waiting forever.
      QTimer::singleShot(5000, files, [files] { files->reject(); });
      // Everything is read before the answer is given, since accept closes the dialog and PickFile
      // then returns.
      modal = files->isModal();
      directory = files->directory().absolutePath();
      filter = files->selectedNameFilter();
      mode = files->acceptMode();
      fileMode = files->fileMode();
      confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
      files->selectFile(Q(c.Pick));
      static_cast<QDialog*>(files)->accept(); // as its Open or Save button does
    });
    dialog.PickFile(key);
    const bool save = key.File == TFileKind::Log;
    EXPECT_TRUE(modal) << c.Key;
    EXPECT_EQ(directory, Q(Dir.File("certs"))) << c.Key;
    EXPECT_EQ(filter, save ? QStringLiteral("All files (*)") : QStringLiteral("PEM files (*.pem *.crt *.key)"))
        << c.Key;
    EXPECT_EQ(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen) << c.Key;
    // Opening a certificate requires an existing file; saving a log accepts a file that is not
    // there yet.
    EXPECT_EQ(fileMode, save ? QFileDialog::AnyFile : QFileDialog::ExistingFile) << c.Key;
    // A log is appended to, so an existing one is no reason for a warning.
    EXPECT_EQ(confirms, !save) << c.Key;
    // The accepted file lands in the field just as a seam's answer does.
    EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.Binder().Widget(key))->text(), Q(c.Pick)) << c.Key;
  }
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

} // namespace
