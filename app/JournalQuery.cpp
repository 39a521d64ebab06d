// Reading the journal: filtered pages of messages, one message with its state changes, CSV
// export and counts for a chart. Queries are put together from fixed pieces; every value
// given is a bound parameter.

#include <ostream>

#include "app/Journal.h"
#include "app/JournalInternal.h"
#include "app/JournalTime.h"
#include "support/AuxStr.h"

namespace lork {

namespace {

// Each export page is a separate Rows call, so the lock is released between pages.
constexpr int CsvPage = 1000;

// The %s slot takes the content expression. The column order must match the indexes used in
// ReadRow. The size is measured as bytes, so ContentSize is filled even when MMS content is
// replaced by NULL. "WHERE 1" lets every condition be appended as " AND ...".
const char* const RowColumns =
    "SELECT id, direction, kind, state, session, our_id, platform_id, number, cc, bcc, app_addr, %s, "
    "length(CAST(content AS BLOB)), report, class, validity, dcs, esm, bill_key, event_bill, bill_number, batch, "
    "created, sent, accepted, delivered, received, updated, platform_submit, platform_done, code, code_text, orphan "
    "FROM messages WHERE 1";

// A NULL timestamp reads as 0.
std::int64_t OrZero(const TSQLiteStmt& aStmt, int aColumn) { return aStmt.OptInt(aColumn).value_or(0); }

// Texts that are not recognised fall back to Outbound, SMS and Unknown. Code stays empty when the
// column is NULL.
TJournalRow ReadRow(const TSQLiteStmt& s) {
  TJournalRow r;
  r.Id = s.Int(0);
  r.Direction = JournalDirectionOf(s.Text(1)).value_or(TJournalDirection::Outbound);
  r.Kind = JournalKindOf(s.Text(2)).value_or(TJournalKind::SMS);
  r.State = JournalStateOf(s.Text(3)).value_or(TJournalState::Unknown);
  r.Session = s.OptInt(4);
  r.OurId = s.Text(5);
  r.PlatformId = s.Text(6);
  r.Number = s.Text(7);
  r.CC = s.Text(8);
  r.BCC = s.Text(9);
  r.AppAddr = s.Text(10);
  r.Content = s.Text(11);
  r.ContentSize = s.Int(12);
  r.Report = s.Int(13) != 0;
  r.MessageClass = static_cast<int>(s.Int(14));
  r.ValidityHours = static_cast<int>(s.Int(15));
  r.DCS = static_cast<int>(s.Int(16));
  r.ESM = static_cast<int>(s.Int(17));
  r.BillKey = s.Text(18);
  r.EventBill = s.Text(19);
  r.BillNumber = s.Text(20);
  r.Batch = s.OptInt(21);
  r.Created = s.Int(22);
  r.Sent = OrZero(s, 23);
  r.Accepted = OrZero(s, 24);
  r.Delivered = OrZero(s, 25);
  r.Received = OrZero(s, 26);
  r.Updated = s.Int(27);
  r.PlatformSubmit = OrZero(s, 28);
  r.PlatformDone = OrZero(s, 29);
  if (!s.IsNull(30)) r.Code = static_cast<int>(s.Int(30));
  r.CodeText = s.Text(31);
  r.Orphan = s.Int(32) != 0;
  return r;
}

// aText as a LIKE pattern that matches it anywhere, its own wildcards taken literally.
std::string ContainsPattern(const std::string& aText) {
  // For example, "50%" becomes "%50\%%". The backslash is the escape character that FilterSQL
  // names in each ESCAPE clause.
  std::string pattern = "%";
  for (char c : aText) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// aText must not be empty, which CsvField checks before calling. For example, "+420123" and "-5.5"
// are numbers, while "+" (it has no digit) and "1.2.3" are not.
bool PlainNumber(std::string_view aText) {
  std::size_t i = aText[0] == '+' || aText[0] == '-' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < aText.size(); ++i) {
    if (aText[i] >= '0' && aText[i] <= '9') digits = true;
    else if (aText[i] == '.' && !point) point = true;
    else return false;
  }
  return digits;
}

// Binary SMS content is exported as hex text, and other kinds as they are.
std::string CsvContent(const TJournalRow& aRow) {
  return aRow.Kind == TJournalKind::BinarySMS ? StrToHexStr(aRow.Content) : aRow.Content;
}

// The conditions of a filter (its paging aside) and their values, as ?1 to ?6.
std::string FilterSQL(const TJournalFilter& aFilter) {
  // Each condition has a fixed parameter number, so BindFilter can bind by the same numbers
  // whichever conditions are present; numbers that are not used stay unbound. A single ?1 is
  // matched against number, cc and bcc. A Since or Until of 0 adds no condition.
  std::string sql;
  if (!aFilter.Number.empty())
    sql += " AND (number LIKE ?1 ESCAPE '\\' OR cc LIKE ?1 ESCAPE '\\' OR bcc LIKE ?1 ESCAPE '\\')";
  if (!aFilter.Text.empty()) sql += " AND content LIKE ?2 ESCAPE '\\'";
  if (aFilter.State) sql += " AND state = ?3";
  if (aFilter.Direction) sql += " AND direction = ?4";
  if (aFilter.Since) sql += " AND created >= ?5";
  if (aFilter.Until) sql += " AND created < ?6";
  return sql;
}

// This must test exactly what FilterSQL tests; otherwise a parameter would be bound that the SQL
// does not use, or used without being bound.
void BindFilter(TSQLiteStmt& aStmt, const TJournalFilter& aFilter) {
  if (!aFilter.Number.empty()) aStmt.Bind(1, ContainsPattern(aFilter.Number));
  if (!aFilter.Text.empty()) aStmt.Bind(2, ContainsPattern(aFilter.Text));
  if (aFilter.State) aStmt.Bind(3, JournalName(*aFilter.State));
  if (aFilter.Direction) aStmt.Bind(4, JournalName(*aFilter.Direction));
  if (aFilter.Since) aStmt.Bind(5, aFilter.Since);
  if (aFilter.Until) aStmt.Bind(6, aFilter.Until);
}

} // namespace

// For example, "=SUM(A1)" becomes "'=SUM(A1)" while "+420..." stays as it is. A field holding a
// comma, quote, CR or LF is then quoted with its inner quotes doubled, so a"b becomes "a""b".
std::string CsvField(std::string_view aText) {
  // A spreadsheet runs a cell that starts with these as a formula; a plain number ("+420...",
  // "-5") is only a number and stays as it is.
  const bool formula = !aText.empty() && std::string_view("=+-@\t\r").find(aText[0]) != std::string_view::npos &&
                       !PlainNumber(aText);
  std::string text;
  text.reserve(aText.size() + 1);
  if (formula) text += '\'';
  text += aText;
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Pages come without MMS content; Message and Details return it.
std::vector<TJournalRow> TJournal::Query(const TJournalFilter& aFilter) {
  return Rows(aFilter, false);
}

// Paging is by key, newest first: the next page passes the last id received as BeforeId. A Limit
// of 0 or less returns no rows. aWithContent decides whether MMS content is read.
std::vector<TJournalRow> TJournal::Rows(const TJournalFilter& aFilter, bool aWithContent) {
  LORK_JOURNAL_CALL(std::vector<TJournalRow>(), {
    std::string sql = Format(RowColumns, aWithContent ? "content" : "CASE WHEN kind = 'mms' THEN NULL ELSE content END");
    sql += FilterSQL(aFilter);
    if (aFilter.BeforeId) sql += " AND id < ?7";
    sql += " ORDER BY id DESC LIMIT ?8";
    TSQLiteStmt stmt(*FDB, sql);
    BindFilter(stmt, aFilter);
    if (aFilter.BeforeId) stmt.Bind(7, aFilter.BeforeId);
    stmt.Bind(8, static_cast<std::int64_t>(aFilter.Limit > 0 ? aFilter.Limit : 0));
    std::vector<TJournalRow> rows;
    while (stmt.Step()) rows.push_back(ReadRow(stmt));
    return rows;
  })
}

// BeforeId and Limit are ignored, so this counts every match of the filter.
std::int64_t TJournal::Count(const TJournalFilter& aFilter) {
  LORK_JOURNAL_CALL(0, {
    TSQLiteStmt stmt(*FDB, "SELECT count(*) FROM messages WHERE 1" + FilterSQL(aFilter));
    BindFilter(stmt, aFilter);
    return stmt.Step() ? stmt.Int(0) : 0;
  })
}

std::optional<TJournalRow> TJournal::Message(std::int64_t aMessage) {
  LORK_JOURNAL_CALL(std::nullopt, {
    TSQLiteStmt row(*FDB, Format(RowColumns, "content") + " AND id = ?1");
    if (!row.Bind(1, aMessage).Step()) return std::nullopt;
    return ReadRow(row);
  })
}

// The result holds queued outbound messages with ids above aAfter, in ascending order. Messages in
// paused or cancelled batches are left out. Passing the last id received gives the next page.
std::vector<TJournalRow> TJournal::Ready(std::int64_t aAfter, int aLimit) {
  LORK_JOURNAL_CALL(std::vector<TJournalRow>(), {
    TSQLiteStmt stmt(*FDB, Format(RowColumns, "CASE WHEN kind = 'mms' THEN NULL ELSE content END") +
                               " AND state = 'queued' AND id > ?1 AND direction = 'out' AND "
                               "(batch IS NULL OR batch IN (SELECT id FROM batches WHERE state = 'queued')) "
                               "ORDER BY id LIMIT ?2");
    stmt.Bind(1, aAfter).Bind(2, static_cast<std::int64_t>(aLimit > 0 ? aLimit : 0));
    std::vector<TJournalRow> rows;
    while (stmt.Step()) rows.push_back(ReadRow(stmt));
    return rows;
  })
}

// Changes come in id order. For an inbound message that is not an orphan and whose first change is
// not Received, an arrival change is put first. Its Id stays at the default, and its time is the
// receipt time, or the creation time when no receipt time is recorded.
std::optional<TJournalDetails> TJournal::Details(std::int64_t aMessage) {
  LORK_JOURNAL_CALL(std::nullopt, {
    TSQLiteStmt row(*FDB, Format(RowColumns, "content") + " AND id = ?1");
    if (!row.Bind(1, aMessage).Step()) return std::nullopt;
    TJournalDetails details;
    details.Message = ReadRow(row);
    TSQLiteStmt changes(*FDB, "SELECT id, at, state, applied, code, text, session, number FROM changes "
                              "WHERE message = ?1 ORDER BY id");
    changes.Bind(1, aMessage);
    while (changes.Step()) {
      TJournalChange c;
      c.Id = changes.Int(0);
      c.At = changes.Int(1);
      c.State = JournalStateOf(changes.Text(2)).value_or(TJournalState::Unknown);
      c.Applied = changes.Int(3) != 0;
      if (!changes.IsNull(4)) c.Code = static_cast<int>(changes.Int(4));
      c.Text = changes.Text(5);
      c.Session = changes.OptInt(6);
      c.Number = changes.Text(7);
      details.Changes.push_back(std::move(c));
    }
    // An inbound message's arrival is its row itself (journals of earlier versions also
    // hold it as a change).
    const TJournalRow& m = details.Message;
    if (m.Direction == TJournalDirection::Inbound && !m.Orphan &&
        (details.Changes.empty() || details.Changes.front().State != TJournalState::Received)) {
      TJournalChange arrival;
      arrival.At = m.Received ? m.Received : m.Created;
      arrival.State = TJournalState::Received;
      arrival.Session = m.Session;
      details.Changes.insert(details.Changes.begin(), std::move(arrival));
    }
    return details;
  })
}

// The header is written even for a journal with no database. Pages of 1000 rows go newest first.
// For example, 2500 matching rows come as 1000, 1000 and 500, and aProgress sees 1000, 2000 and
// 2500. When the last page is exactly full, one more, empty query runs.
std::int64_t TJournal::ExportCsv(const TJournalFilter& aFilter, std::ostream& aOut,
                         const std::function<bool(std::int64_t)>& aProgress) {
  aOut << "id,direction,kind,state,number,cc,bcc,app_addr,text,created,sent,accepted,delivered,received,"
          "submitted,done,our_id,platform_id,code,code_text\r\n";
  TJournalFilter page = aFilter;
  page.BeforeId = 0;
  page.Limit = CsvPage;
  std::int64_t written = 0;
  for (;;) {
    const std::vector<TJournalRow> rows = Rows(page, true);
    for (const TJournalRow& r : rows) {
      const std::string fields[] = {
          std::to_string(r.Id),        std::string(JournalName(r.Direction)), std::string(JournalName(r.Kind)),
          std::string(JournalName(r.State)), r.Number, r.CC, r.BCC, r.AppAddr, CsvContent(r),
          IsoDateTime(r.Created),      IsoDateTime(r.Sent),  IsoDateTime(r.Accepted), IsoDateTime(r.Delivered),
          IsoDateTime(r.Received),     IsoDateTime(r.PlatformSubmit), IsoDateTime(r.PlatformDone), r.OurId,
          r.PlatformId,                r.Code ? std::to_string(*r.Code) : std::string(), r.CodeText,
      };
      bool first = true;
      for (const std::string& f : fields) {
        if (!first) aOut << ',';
        first = false;
        aOut << CsvField(f);
      }
      aOut << "\r\n";
    }
    written += static_cast<std::int64_t>(rows.size());
    // A reader that went away (a closed pipe) ends the export, and so does a caller's stop.
    if (aProgress && !aProgress(written)) break;
    // A short page means the rows are exhausted; a failed stream also ends the export.
    if (static_cast<int>(rows.size()) < page.Limit || !aOut) break;
    page.BeforeId = rows.back().Id;
  }
  return written;
}

// Only outbound messages that have left the queue are counted, grouped by local hour, or by day
// when aDays is set. created is in milliseconds, so it is divided by 1000 for 'unixepoch'. Buckets
// with no messages are absent from the result, and a bucket whose text cannot be parsed is
// skipped.
std::vector<TJournalCount> TJournal::Counts(std::int64_t aSince, std::int64_t aUntil, bool aDays) {
  LORK_JOURNAL_CALL(std::vector<TJournalCount>(), {
    TSQLiteStmt stmt(*FDB, "SELECT strftime(?1, created / 1000, 'unixepoch', 'localtime') AS bucket, count(*), "
                           "sum(state = 'delivered'), sum(state IN ('failed', 'refused')) FROM messages "
                           "WHERE direction = 'out' AND state NOT IN ('queued', 'sending', 'cancelled') "
                           "AND created >= ?2 AND created < ?3 GROUP BY bucket ORDER BY bucket");
    stmt.Bind(1, aDays ? "%Y-%m-%dT00:00:00" : "%Y-%m-%dT%H:00:00").Bind(2, aSince).Bind(3, aUntil);
    std::vector<TJournalCount> counts;
    while (stmt.Step()) {
      TJournalCount c;
      if (!ParseIsoDateTime(stmt.Text(0), c.Start)) continue;
      c.Sent = static_cast<int>(stmt.Int(1));
      c.Delivered = static_cast<int>(stmt.Int(2));
      c.Failed = static_cast<int>(stmt.Int(3));
      counts.push_back(c);
    }
    return counts;
  })
}

} // namespace lork
