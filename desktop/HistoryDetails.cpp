/*
 * Builds a dialog for one journal message, entirely in the constructor. On the left is a form of
 * the message's fields. On the right, split one above the other, are its whole content and a table
 * of its state changes. A field whose value text comes out empty gets no row, so the form shows
 * only what the message has. Fields() reads the form back row by row, and the Changes() and
 * Content() accessors return the widgets kept from the constructor.
 */
#include "desktop/HistoryDetails.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/HistoryConsts.h"
#include "desktop/HistoryModel.h"
#include "desktop/QtText.h"
#include "support/AuxStr.h"

namespace lork {

namespace {

QString Text(const std::string& aBytes) { return ProtocolText(aBytes); }
QString Number(std::int64_t aValue) { return QString::number(aValue); }
// An absent value gives an empty string, which the add lambda below treats as "no row".
QString Optional(const std::optional<std::int64_t>& aValue) { return aValue ? Number(*aValue) : QString(); }

} // namespace

THistoryDetails::THistoryDetails(const TJournalDetails& aDetails, QWidget* aParent) : QDialog(aParent) {
  const TJournalRow& m = aDetails.Message;
  setWindowTitle(QString::fromLatin1(SHistoryDetailsTitle).arg(m.Id));
  setObjectName(QStringLiteral("HistoryDetails"));

  auto* fields = new QWidget;
  FForm = new QFormLayout(fields);
  FForm->setContentsMargins(0, 0, 0, 0);
  // Only values longer than 40 characters wrap, so short values stay on one line and keep the form
  // narrow.
  auto add = [&](const char* aLabel, const QString& aValue) {
    if (aValue.isEmpty()) return; // a field the message does not have
    auto* value = new QLabel(aValue);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(aValue.size() > 40);
    FForm->addRow(QString::fromLatin1(aLabel), value);
  };
  // HistoryTime returns an empty string for 0, so every unset time below leaves out its row.
  auto time = [](std::int64_t aMs) { return HistoryTime(aMs); };
  add("Journal id", Number(m.Id));
  add("Direction", ProtocolText(JournalName(m.Direction)));
  add("Kind", ProtocolText(JournalName(m.Kind)));
  // The orphan note is appended to the state name, so it shares that row rather than adding one.
  add("State", ProtocolText(JournalName(m.State)) + (m.Orphan ? QStringLiteral(" (no message of ours)") : QString()));
  add("Number", Text(m.Number));
  add("CC", Text(m.CC));
  add("BCC", Text(m.BCC));
  add("Application", Text(m.AppAddr));
  add("Our id", Text(m.OurId));
  add("Platform id", Text(m.PlatformId));
  add("Session", Optional(m.Session));
  add("Batch", Optional(m.Batch));
  // Number never returns an empty string, so a numeric field shown only for one direction must
  // pass an empty QString for the other. Otherwise the row would always appear.
  add("Delivery report", m.Direction == TJournalDirection::Outbound ? QString::fromLatin1(m.Report ? "yes" : "no") : QString());
  // A negative class or a validity of 0 or less means none, and the row is left out.
  add("Class", m.MessageClass >= 0 ? Number(m.MessageClass) : QString());
  add("Validity (hours)", m.ValidityHours > 0 ? Number(m.ValidityHours) : QString());
  add("DCS", m.Direction == TJournalDirection::Inbound ? Number(m.DCS) : QString());
  add("ESM", m.Direction == TJournalDirection::Inbound ? Number(m.ESM) : QString());
  add("Bill key", Text(m.BillKey));
  add("Event bill", Text(m.EventBill));
  add("Bill number", Text(m.BillNumber));
  add("Created", time(m.Created));
  add("Sent", time(m.Sent));
  add("Accepted", time(m.Accepted));
  add("Delivered", time(m.Delivered));
  add("Received", time(m.Received));
  add("Submitted (platform)", time(m.PlatformSubmit));
  add("Done (platform)", time(m.PlatformDone));
  add("Updated", time(m.Updated));
  add("Code", m.Code ? Number(*m.Code) : QString());
  add("Code text", Text(m.CodeText));
  // The size row always shows, even for 0, because Number is never empty.
  add("Size (bytes)", Number(m.ContentSize));

  FContent = new QPlainTextEdit;
  FContent->setObjectName(QStringLiteral("HistoryContent"));
  FContent->setReadOnly(true);
  // A binary SMS is shown as hexadecimal, the same as its cell in the table.
  FContent->setPlainText(Text(m.Kind == TJournalKind::BinarySMS ? StrToHexStr(m.Content) : m.Content));

  // The table is sized from the change count up front, and the loop below fills the rows in the
  // order the changes come.
  FChanges = new QTableWidget(static_cast<int>(aDetails.Changes.size()), 6);
  FChanges->setObjectName(QStringLiteral("HistoryChanges"));
  FChanges->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("State"), QStringLiteral("Applied"),
                                       QStringLiteral("Code"), QStringLiteral("Text"), QStringLiteral("Number")});
  FChanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FChanges->setSelectionBehavior(QAbstractItemView::SelectRows);
  FChanges->verticalHeader()->hide();
  // The row height is one text line plus 6 pixels, so rows stay compact.
  FChanges->verticalHeader()->setDefaultSectionSize(FChanges->fontMetrics().height() + 6);
  FChanges->horizontalHeader()->setStretchLastSection(true);
  int row = 0;
  for (const TJournalChange& c : aDetails.Changes) {
    const QString cells[] = {time(c.At),
                             ProtocolText(JournalName(c.State)),
                             QString::fromLatin1(c.Applied ? "yes" : "kept"),
                             c.Code ? Number(*c.Code) : QString(),
                             Text(c.Text),
                             Text(c.Number)};
    for (int col = 0; col < 6; ++col) FChanges->setItem(row, col, new QTableWidgetItem(cells[col]));
    ++row;
  }
  FChanges->resizeColumnsToContents();

  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(FContent);
  right->addWidget(FChanges);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(fields);
  split->addWidget(right);
  // The right-hand splitter takes any extra width; the form keeps its size.
  split->setStretchFactor(1, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  // Close emits rejected, so the dialog closes through reject().
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split);
  layout->addWidget(buttons);
  resize(860, 480);
}

// Only rows whose label and value are both QLabels are returned. addRow with a QString label makes
// a QLabel, and add always adds a QLabel value, so every row the constructor made is included.
QList<QPair<QString, QString>> THistoryDetails::Fields() const {
  QList<QPair<QString, QString>> fields;
  for (int i = 0; i < FForm->rowCount(); ++i) {
    auto* label = qobject_cast<QLabel*>(FForm->itemAt(i, QFormLayout::LabelRole)->widget());
    auto* value = qobject_cast<QLabel*>(FForm->itemAt(i, QFormLayout::FieldRole)->widget());
    if (label && value) fields.append({label->text(), value->text()});
  }
  return fields;
}

} // namespace lork
