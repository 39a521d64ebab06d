/*
 * Each Bind overload wraps a widget in a pair of closures: one reads the key from a TMemIniFile
 * through the schema's typed reads, the other writes the widget's value into a TSettingsWriter.
 * The pairs are kept in FBindings in the order bound, and Load and Store walk them in that order.
 * Line edits go through Show and Bytes, which keep in FShown the text shown and the bytes it came
 * from. A field read by Load before Store can give back its original bytes; one never shown
 * converts its text. ToolTip builds each field's plain-text help from the key's table entry and
 * wraps it with Wrapped.
 */
#include "desktop/SettingsBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStringList>

#include <climits>
#include <cstddef>
#include <utility>

#include "desktop/QtText.h"
#include "support/IniFile.h"

namespace lork {

namespace {

using S = TSettingsSchema;

// The default as the field shows it: a choice by its item, a flag as on or off.
QString DefaultShown(const TSettingKey& aKey) {
  switch (aKey.Type) {
  case TSettingType::Choice:
    // A choice default outside the list shows nothing: with two choices, an IntDefault of 2 or -1
    // gives an empty string, and ToolTip then leaves out the default.
    return aKey.IntDefault >= 0 && static_cast<std::size_t>(aKey.IntDefault) < aKey.Choices.size()
               ? QStringLiteral("\"%1\"").arg(ProtocolText(aKey.Choices[static_cast<std::size_t>(aKey.IntDefault)]))
               : QString();
  case TSettingType::Flag:
    return aKey.IntDefault != 0 ? QStringLiteral("on") : QStringLiteral("off");
  case TSettingType::Int:
    return QString::number(aKey.IntDefault);
  case TSettingType::Text:
  case TSettingType::Hex:
    break;
  }
  // Text and Hex keys reach this point. An empty default shows nothing, not a pair of quotes.
  return aKey.TextDefault.empty() ? QString() : QStringLiteral("\"%1\"").arg(ProtocolText(aKey.TextDefault));
}

// Plain text does not wrap in a tooltip: each line of aText broken at blanks to at most
// aWidth characters (a longer word stands alone).
QStringList Wrapped(const QString& aText, qsizetype aWidth) {
  QStringList lines;
  for (const QString& paragraph : aText.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      // A line breaks only when it already holds a word: with width 72, a line of 70 characters
      // plus a blank and a 2-character word makes 73, so the word starts a new line. An empty line
      // takes any word, however long.
      if (!line.isEmpty() && line.size() + 1 + word.size() > aWidth) {
        lines << line;
        line.clear();
      }
      line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // An empty paragraph still adds an empty line, so the blank lines of the description stay.
    lines << line;
  }
  return lines;
}

} // namespace

void TSettingsBinder::Add(QWidget* aWidget, const TSettingKey& aKey,
                          std::function<void(const TMemIniFile&)> aLoad, std::function<void(TSettingsWriter&)> aStore) {
  // The key is kept by address, and the closures capture it and this, so the key and the binder
  // must outlive every later Load and Store.
  FBindings.push_back(TBinding{&aKey, aWidget, std::move(aLoad), std::move(aStore)});
}

void TSettingsBinder::Bind(QLineEdit* aEdit, const TSettingKey& aKey) {
  Add(aEdit, aKey, [this, aEdit, &aKey](const TMemIniFile& aIni) { Show(aEdit, S::ReadText(aIni, aKey)); },
      [this, aEdit, &aKey](TSettingsWriter& aWriter) { aWriter.Text(aKey, Bytes(aEdit)); });
}

void TSettingsBinder::Bind(QComboBox* aList, const TSettingKey& aKey) {
  // A key without choices leaves the list's items as they are.
  if (!aKey.Choices.empty()) {
    aList->clear();
    for (std::string_view item : aKey.Choices)
      aList->addItem(ProtocolText(item));
  }
  Add(aList, aKey, [aList, &aKey](const TMemIniFile& aIni) { aList->setCurrentIndex(S::ReadInt(aIni, aKey)); },
      [aList, &aKey](TSettingsWriter& aWriter) { aWriter.Int(aKey, aList->currentIndex()); });
}

void TSettingsBinder::Bind(QCheckBox* aBox, const TSettingKey& aKey) {
  Add(aBox, aKey, [aBox, &aKey](const TMemIniFile& aIni) { aBox->setChecked(S::ReadFlag(aIni, aKey)); },
      [aBox, &aKey](TSettingsWriter& aWriter) { aWriter.Flag(aKey, aBox->isChecked()); });
}

void TSettingsBinder::Bind(QSpinBox* aBox, const TSettingKey& aKey) {
  Add(aBox, aKey, [aBox, &aKey](const TMemIniFile& aIni) { aBox->setValue(S::ReadInt(aIni, aKey)); },
      [aBox, &aKey](TSettingsWriter& aWriter) { aWriter.Int(aKey, aBox->value()); });
}

void TSettingsBinder::Bind(QPlainTextEdit* aEdit, const TSettingKey& aKey) {
  Add(
      aEdit, aKey,
      [this, aEdit, &aKey](const TMemIniFile& aIni) {
        // Lines stored as "a\r\nb" show as two lines. The store side joins them with CR LF again,
        // so a field left as shown writes the same lines.
        aEdit->setPlainText(FToQ(S::ReadHex(aIni, aKey)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
      },
      [this, aEdit, &aKey](TSettingsWriter& aWriter) {
        aWriter.Hex(aKey, FFromQ(aEdit->toPlainText().split(QLatin1Char('\n')).join(QStringLiteral("\r\n"))));
      });
}

void TSettingsBinder::Bind(const TSettingKey& aKey, std::function<void(const TMemIniFile&)> aLoad,
                           std::function<void(TSettingsWriter&)> aStore) {
  Add(nullptr, aKey, std::move(aLoad), std::move(aStore));
}

void TSettingsBinder::Load(const TMemIniFile& aIni) {
  for (const TBinding& b : FBindings) b.Load(aIni);
}

void TSettingsBinder::Store(TSettingsWriter& aWriter) const {
  for (const TBinding& b : FBindings) b.Store(aWriter);
}

void TSettingsBinder::Store(TMemIniFile& aIni) const {
  TSettingsWriter writer;
  Store(writer);
  writer.WriteTo(aIni);
}

// A later Show of the same field replaces the remembered pair.
void TSettingsBinder::Show(QLineEdit* aEdit, const std::string& aValue) {
  const QString text = FToQ(aValue);
  aEdit->setText(text);
  FShown[aEdit] = {text, aValue};
}

std::string TSettingsBinder::Bytes(const QLineEdit* aEdit) const {
  const QString text = aEdit->text();
  const auto shown = FShown.find(aEdit);
  // Only the text is compared. If the operator edits the field and then types back the text shown,
  // the original bytes still come back.
  if (shown != FShown.end() && shown->second.first == text) return shown->second.second;
  return FFromQ(text);
}

bool TSettingsBinder::IsBound(const QWidget* aWidget) const {
  for (const TBinding& b : FBindings)
    if (b.Widget == aWidget) return true;
  return false;
}

std::vector<const TSettingKey*> TSettingsBinder::Keys() const {
  std::vector<const TSettingKey*> keys;
  for (const TBinding& b : FBindings) keys.push_back(b.Key);
  return keys;
}

QWidget* TSettingsBinder::Widget(const TSettingKey& aKey) const {
  // Bindings made without a widget are skipped, so a key bound only through its owner's closures
  // gives nullptr.
  for (const TBinding& b : FBindings)
    if (b.Key == &aKey && b.Widget) return b.Widget;
  return nullptr;
}

QString TSettingsBinder::ToolTip(const TSettingKey& aKey) {
  QStringList lines;
  if (!aKey.Description.empty()) lines << Wrapped(ProtocolText(aKey.Description), ToolTipWidth);

  QStringList measure;
  if (!aKey.Unit.empty()) measure << QStringLiteral("Unit: %1.").arg(ProtocolText(aKey.Unit));
  // INT_MIN and INT_MAX mark a missing bound.
  const bool hasMin = aKey.Min != INT_MIN, hasMax = aKey.Max != INT_MAX;
  // A Choice key always states its range as item numbers, whether or not its bounds are set.
  if (aKey.Type == TSettingType::Choice)
    measure << QStringLiteral("Stored as the number of the item, %1 to %2.").arg(aKey.Min).arg(aKey.Max);
  else if (hasMin && hasMax)
    measure << QStringLiteral("Range: %1 to %2.").arg(aKey.Min).arg(aKey.Max);
  else if (hasMin)
    measure << QStringLiteral("At least %1.").arg(aKey.Min);
  else if (hasMax)
    measure << QStringLiteral("At most %1.").arg(aKey.Max);
  if (!measure.isEmpty()) lines << Wrapped(measure.join(QLatin1Char(' ')), ToolTipWidth);

  // An Int key with default 5 ends this line with ", default 5." after its key and section.
  QString place = QStringLiteral("Key %1 in [%2]").arg(ProtocolText(aKey.Name), ProtocolText(aKey.Section));
  const QString shown = DefaultShown(aKey);
  if (!shown.isEmpty()) place += QStringLiteral(", default %1").arg(shown);
  lines << Wrapped(place + QLatin1Char('.'), ToolTipWidth);
  return lines.join(QLatin1Char('\n'));
}

void TSettingsBinder::ShowToolTips() const {
  for (const TBinding& b : FBindings)
    if (b.Widget) b.Widget->setToolTip(ToolTip(*b.Key));
}

} // namespace lork
