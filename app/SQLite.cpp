#include "app/SQLite.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>

namespace lork {

namespace {
std::string ErrorText(sqlite3* aDB, int aResult) {
  const char* text = aDB ? sqlite3_errmsg(aDB) : nullptr;
  return text && *text ? text : sqlite3_errstr(aResult);
}
} // namespace

TSQLiteDB::TSQLiteDB(const std::string& aFileName, int aFlags) {
  const int rc = sqlite3_open_v2(aFileName.c_str(), &FDB, aFlags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string text = ErrorText(FDB, rc);
    const int extended = FDB ? sqlite3_extended_errcode(FDB) : rc;
    const int sysErrno = FDB ? sqlite3_system_errno(FDB) : 0;
    sqlite3_close_v2(FDB);
    FDB = nullptr;
    throw ESQLiteError(extended, text, sysErrno);
  }
  sqlite3_extended_result_codes(FDB, 1);
}

TSQLiteDB::~TSQLiteDB() { sqlite3_close_v2(FDB); }

void TSQLiteDB::Fail(int aResult) const {
  // SQLite does not keep the system's error of every failed write (a write to the WAL file
  // among them); errno still holds it right after the call.
  const int lastErrno = errno;
  const int extended = FDB ? sqlite3_extended_errcode(FDB) : aResult;
  int sysErrno = FDB ? sqlite3_system_errno(FDB) : 0;
  if (sysErrno == 0 && (aResult & 0xFF) == SQLITE_IOERR) sysErrno = lastErrno;
  throw ESQLiteError((extended & 0xFF) == (aResult & 0xFF) ? extended : aResult, ErrorText(FDB, aResult), sysErrno);
}

void TSQLiteDB::Exec(const char* aSQL) {
  const int rc = sqlite3_exec(FDB, aSQL, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

std::int64_t TSQLiteDB::QueryInt(const char* aSQL) {
  TSQLiteStmt stmt(*this, aSQL);
  return stmt.Step() ? stmt.Int(0) : 0;
}

std::int64_t TSQLiteDB::LastInsertId() const { return sqlite3_last_insert_rowid(FDB); }

int TSQLiteDB::Changes() const { return sqlite3_changes(FDB); }

bool TSQLiteDB::ReadOnly() const { return sqlite3_db_readonly(FDB, "main") == 1; }

void TSQLiteDB::SetBusyTimeout(int aMilliseconds) { sqlite3_busy_timeout(FDB, aMilliseconds); }

TSQLiteStmt::TSQLiteStmt(TSQLiteDB& aDB, std::string_view aSQL) : FDB(aDB) {
  const int rc = sqlite3_prepare_v2(aDB.Handle(), aSQL.data(), static_cast<int>(aSQL.size()), &FStmt, nullptr);
  if (rc != SQLITE_OK) aDB.Fail(rc);
}

TSQLiteStmt::~TSQLiteStmt() { sqlite3_finalize(FStmt); }

TSQLiteStmt& TSQLiteStmt::Bind(int aIndex, std::int64_t aValue) {
  const int rc = sqlite3_bind_int64(FStmt, aIndex, aValue);
  if (rc != SQLITE_OK) FDB.Fail(rc);
  return *this;
}

TSQLiteStmt& TSQLiteStmt::Bind(int aIndex, std::string_view aText) {
  if (aText.size() > INT_MAX) FDB.Fail(SQLITE_TOOBIG);
  const int rc = sqlite3_bind_text(FStmt, aIndex, aText.data(), static_cast<int>(aText.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) FDB.Fail(rc);
  return *this;
}

TSQLiteStmt& TSQLiteStmt::BindBlob(int aIndex, std::string_view aBytes) {
  if (aBytes.size() > INT_MAX) FDB.Fail(SQLITE_TOOBIG);
  const int rc = sqlite3_bind_blob(FStmt, aIndex, aBytes.data(), static_cast<int>(aBytes.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) FDB.Fail(rc);
  return *this;
}

TSQLiteStmt& TSQLiteStmt::BindNull(int aIndex) {
  const int rc = sqlite3_bind_null(FStmt, aIndex);
  if (rc != SQLITE_OK) FDB.Fail(rc);
  return *this;
}

TSQLiteStmt& TSQLiteStmt::Bind(int aIndex, const std::optional<std::int64_t>& aValue) {
  return aValue ? Bind(aIndex, *aValue) : BindNull(aIndex);
}

bool TSQLiteStmt::Step() {
  const int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  FDB.Fail(rc);
}

void TSQLiteStmt::Run() {
  while (Step()) {
  }
}

void TSQLiteStmt::Reset() {
  sqlite3_reset(FStmt);
  sqlite3_clear_bindings(FStmt);
}

bool TSQLiteStmt::IsNull(int aColumn) const { return sqlite3_column_type(FStmt, aColumn) == SQLITE_NULL; }

std::int64_t TSQLiteStmt::Int(int aColumn) const { return sqlite3_column_int64(FStmt, aColumn); }

std::optional<std::int64_t> TSQLiteStmt::OptInt(int aColumn) const {
  if (IsNull(aColumn)) return std::nullopt;
  return Int(aColumn);
}

std::string TSQLiteStmt::Text(int aColumn) const {
  const void* data = sqlite3_column_blob(FStmt, aColumn);
  const int size = sqlite3_column_bytes(FStmt, aColumn);
  if (!data || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

TSQLiteTransaction::TSQLiteTransaction(TSQLiteDB& aDB) : FDB(aDB) { FDB.Exec("BEGIN IMMEDIATE"); }

TSQLiteTransaction::~TSQLiteTransaction() {
  if (!FDone && !sqlite3_get_autocommit(FDB.Handle())) sqlite3_exec(FDB.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSQLiteTransaction::Commit() {
  FDB.Exec("COMMIT");
  FDone = true;
}

} // namespace lork
