#include "desktop/SettingsBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <utility>

#include "desktop/QtText.h"
#include "support/IniFile.h"

namespace lork {

namespace {

using S = TSettingsSchema;

} // namespace

void TSettingsBinder::Add(const QWidget* aWidget, const TSettingKey& aKey,
                          std::function<void(const TMemIniFile&)> aLoad, std::function<void(TSettingsWriter&)> aStore) {
  FBindings.push_back(TBinding{&aKey, aWidget, std::move(aLoad), std::move(aStore)});
}

void TSettingsBinder::Bind(QLineEdit* aEdit, const TSettingKey& aKey) {
  Add(aEdit, aKey, [this, aEdit, &aKey](const TMemIniFile& aIni) { Show(aEdit, S::ReadText(aIni, aKey)); },
      [this, aEdit, &aKey](TSettingsWriter& aWriter) { aWriter.Text(aKey, Bytes(aEdit)); });
}

void TSettingsBinder::Bind(QComboBox* aList, const TSettingKey& aKey) {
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

void TSettingsBinder::Show(QLineEdit* aEdit, const std::string& aValue) {
  const QString text = FToQ(aValue);
  aEdit->setText(text);
  FShown[aEdit] = {text, aValue};
}

std::string TSettingsBinder::Bytes(const QLineEdit* aEdit) const {
  const QString text = aEdit->text();
  const auto shown = FShown.find(aEdit);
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

} // namespace lork
