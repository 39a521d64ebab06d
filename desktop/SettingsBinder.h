#pragma once
// Ties input widgets to keys of the settings table: each widget is bound once, and the
// binding reads it from the INI file and writes it back through the table's typed
// accessors. Used by the settings dialog and the main window's Save/restore. It also tells
// the operator what a bound field's key does (ToolTip).
//
// Text fields show the bytes of their value through the owner's conversion; a field left
// as shown gives back those very bytes (a value written by another program in another
// character set stays as it was), an edited one the conversion of its text.

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/SettingsSchema.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

namespace lork {

class TMemIniFile;

class TSettingsBinder {
public:
  // The owner's pair of conversions from QtText.h.
  using TToQ = QString (*)(std::string_view);
  using TFromQ = std::string (*)(const QString&);
  TSettingsBinder(TToQ aToQ, TFromQ aFromQ) : FToQ(aToQ), FFromQ(aFromQ) {}

  // The text of the value, any type (a number shows as stored).
  void Bind(QLineEdit* aEdit, const TSettingKey& aKey);
  // The index of a Choice key; the list's items are the key's choices.
  void Bind(QComboBox* aList, const TSettingKey& aKey);
  void Bind(QCheckBox* aBox, const TSettingKey& aKey);
  void Bind(QSpinBox* aBox, const TSettingKey& aKey);
  // A Hex key holding lines: stored joined with CR LF, as they are sent; read back with
  // CR LF or LF between them.
  void Bind(QPlainTextEdit* aEdit, const TSettingKey& aKey);
  // A field whose reading and writing is its owner's own.
  void Bind(const TSettingKey& aKey, std::function<void(const TMemIniFile&)> aLoad,
            std::function<void(TSettingsWriter&)> aStore);

  // Reads every bound field, in the order bound.
  void Load(const TMemIniFile& aIni);
  // Every bound field's value into aWriter (which writes them in the table's order).
  void Store(TSettingsWriter& aWriter) const;
  void Store(TMemIniFile& aIni) const;

  // A text field's bytes: as shown when unedited, else its text converted.
  std::string Bytes(const QLineEdit* aEdit) const;
  // Shows aValue in a text field and remembers its bytes.
  void Show(QLineEdit* aEdit, const std::string& aValue);

  bool IsBound(const QWidget* aWidget) const;
  // The keys bound, in the order bound.
  std::vector<const TSettingKey*> Keys() const;
  // The widget bound to aKey (the first, when several are); nullptr for none.
  QWidget* Widget(const TSettingKey& aKey) const;

  // Plain text for a field of aKey: what the key does, then its unit, range and default as
  // the table gives them, and where the file holds it; lines of at most ToolTipWidth
  // characters.
  static QString ToolTip(const TSettingKey& aKey);
  static constexpr qsizetype ToolTipWidth = 72;
  // Sets every bound widget's tooltip from its key.
  void ShowToolTips() const;

private:
  struct TBinding {
    const TSettingKey* Key;
    QWidget* Widget;
    std::function<void(const TMemIniFile&)> Load;
    std::function<void(TSettingsWriter&)> Store;
  };
  void Add(QWidget* aWidget, const TSettingKey& aKey, std::function<void(const TMemIniFile&)> aLoad,
           std::function<void(TSettingsWriter&)> aStore);

  TToQ FToQ;
  TFromQ FFromQ;
  std::vector<TBinding> FBindings;
  std::map<const QLineEdit*, std::pair<QString, std::string>> FShown;
};

} // namespace lork
