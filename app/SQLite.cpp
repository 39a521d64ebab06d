/*
 * A wrapper over SQLite's C API: connections opened with the gathering VFS, prepared statements
 * kept in a cache keyed by their SQL text, and errors thrown as ESQLiteError. A TSQLiteStmt takes
 * a statement out of its connection's cache for the time it lives, and returns it reset when it is
 * destroyed. TSQLiteCheckpointer runs WAL checkpoints on a thread and connection of its own. The
 * OnCommit hook, called on the writer's commits, and that thread take turns through the Idle, Due
 * and Done phases under one mutex. The transaction and foreign-key guards undo their change in
 * their destructors.
 */
#include "app/SQLite.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>

namespace lork {

namespace {
// Prefers the connection's own message, and falls back to the generic text of the code when there
// is no handle or the message is empty.
std::string ErrorText(sqlite3* aDB, int aResult) {
  const char* text = aDB ? sqlite3_errmsg(aDB) : nullptr;
  return text && *text ? text : sqlite3_errstr(aResult);
}
} // namespace

TSQLiteDB::TSQLiteDB(const std::string& aFileName, int aFlags) {
  // NOMUTEX means the connection takes no lock of its own, so only one thread at a time may use
  // it.
  const int rc = sqlite3_open_v2(aFileName.c_str(), &FDB, aFlags | SQLITE_OPEN_NOMUTEX, GatheringVfs());
  if (rc != SQLITE_OK) {
    const std::string text = ErrorText(FDB, rc);
    // The codes are read before sqlite3_close_v2 frees the handle, which open can return even when
    // it fails.
    const int extended = FDB ? sqlite3_extended_errcode(FDB) : rc;
    const int sysErrno = FDB ? sqlite3_system_errno(FDB) : 0;
    sqlite3_close_v2(FDB);
    FDB = nullptr;
    throw ESQLiteError(extended, text, sysErrno);
  }
  // From here on, error codes carry their extended form, which Fail passes on.
  sqlite3_extended_result_codes(FDB, 1);
}

TSQLiteDB::~TSQLiteDB() {
  // Statements are finalized first; otherwise close_v2 would leave the connection open until they
  // were.
  for (auto& [text, stmt] : FCache) sqlite3_finalize(stmt);
  sqlite3_close_v2(FDB);
}

namespace {
// Queries built from a filter vary; the cache keeps the statements a program repeats.
constexpr std::size_t MaxCachedStatements = 64;
} // namespace

// A cache entry whose value is null marks that text's statement as in use; a second user then gets
// a freshly prepared copy. Fail throws, so a failed prepare never returns.
sqlite3_stmt* TSQLiteDB::Acquire(std::string_view aSQL) {
  if (const auto found = FCache.find(aSQL); found != FCache.end() && found->second) {
    sqlite3_stmt* stmt = found->second;
    found->second = nullptr;
    return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(FDB, aSQL.data(), static_cast<int>(aSQL.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    Fail(rc);
  }
  return stmt;
}

// Reset and clearing the bindings hand the next user a clean statement. Take a nested use of one
// text: the inner copy goes into the empty slot on release; the outer one then finds the slot
// taken and is finalized. A new text is cached only while fewer than 64 are held.
void TSQLiteDB::Release(sqlite3_stmt* aStmt) {
  if (!aStmt) return;
  sqlite3_reset(aStmt);
  sqlite3_clear_bindings(aStmt);
  const std::string_view text = sqlite3_sql(aStmt);
  const auto found = FCache.find(text);
  if (found != FCache.end()) {
    if (!found->second) {
      found->second = aStmt;
      return;
    }
  } else if (FCache.size() < MaxCachedStatements) {
    // The key is copied, because the view points into the statement's own text, which dies when
    // the statement is finalized.
    FCache.emplace(std::string(text), aStmt);
    return;
  }
  sqlite3_finalize(aStmt);
}

void TSQLiteDB::Fail(int aResult) const {
  // SQLite does not keep the system's error of every failed write (a write to the WAL file
  // among them); errno still holds it right after the call.
  const int lastErrno = errno;
  const int extended = FDB ? sqlite3_extended_errcode(FDB) : aResult;
  int sysErrno = FDB ? sqlite3_system_errno(FDB) : 0;
  if (sysErrno == 0 && (aResult & 0xFF) == SQLITE_IOERR) sysErrno = lastErrno;
  // The connection's extended code is used only when its primary part matches aResult; a bind or
  // size check may fail without setting the connection's error.
  throw ESQLiteError((extended & 0xFF) == (aResult & 0xFF) ? extended : aResult, ErrorText(FDB, aResult), sysErrno);
}

void TSQLiteDB::Exec(const char* aSQL) {
  const int rc = sqlite3_exec(FDB, aSQL, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

std::int64_t TSQLiteDB::QueryInt(const char* aSQL) {
  TSQLiteStmt stmt(*this, aSQL);
  // A statement that returns no row gives 0.
  return stmt.Step() ? stmt.Int(0) : 0;
}

std::int64_t TSQLiteDB::LastInsertId() const { return sqlite3_last_insert_rowid(FDB); }

int TSQLiteDB::Changes() const { return sqlite3_changes(FDB); }

bool TSQLiteDB::ReadOnly() const { return sqlite3_db_readonly(FDB, "main") == 1; }

void TSQLiteDB::SetBusyTimeout(int aMilliseconds) { sqlite3_busy_timeout(FDB, aMilliseconds); }

TSQLiteStmt::TSQLiteStmt(TSQLiteDB& aDB, std::string_view aSQL) : FDB(aDB), FStmt(aDB.Acquire(aSQL)) {}

TSQLiteStmt::~TSQLiteStmt() { FDB.Release(FStmt); }

TSQLiteStmt& TSQLiteStmt::Bind(int aIndex, std::int64_t aValue) {
  const int rc = sqlite3_bind_int64(FStmt, aIndex, aValue);
  if (rc != SQLITE_OK) FDB.Fail(rc);
  return *this;
}

TSQLiteStmt& TSQLiteStmt::Bind(int aIndex, std::string_view aText) {
  // Checked before the cast to int, which would otherwise overflow.
  if (aText.size() > INT_MAX) FDB.Fail(SQLITE_TOOBIG);
  // With SQLITE_TRANSIENT, SQLite copies the bytes, so the view only needs to live for this call.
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
  // The bytes are read as a blob, so both text and blobs come back unconverted; the size is taken
  // after the pointer.
  const void* data = sqlite3_column_blob(FStmt, aColumn);
  const int size = sqlite3_column_bytes(FStmt, aColumn);
  if (!data || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

TSQLiteCheckpointer::TSQLiteCheckpointer(TSQLiteDB& aWriter, const std::string& aFileName, int aPages)
    : FWriter(aWriter), FOwn(std::make_unique<TSQLiteDB>(aFileName, SQLITE_OPEN_READWRITE)), FPages(aPages) {
  // The checkpoint connection never waits for a lock; a checkpoint that finds the database busy is
  // left to the next one.
  FOwn->SetBusyTimeout(0);
  // A connection learns that the file is in WAL mode when it first reads it. A checkpoint
  // copies pages without the connection's cache, which is kept small.
  FOwn->Exec("PRAGMA cache_size=-64");
  FOwn->QueryInt("PRAGMA user_version");
  // Automatic checkpoints are turned off, so only OnCommit starts a checkpoint.
  FWriter.Exec("PRAGMA wal_autocheckpoint=0");
  sqlite3_wal_hook(FWriter.Handle(), &TSQLiteCheckpointer::OnCommit, this);
  FThread = std::thread([this] { Run(); });
}

TSQLiteCheckpointer::~TSQLiteCheckpointer() {
  // The hook is removed first so that no commit calls OnCommit while the thread is being stopped.
  sqlite3_wal_hook(FWriter.Handle(), nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWake.notify_one();
  FThread.join();
}

// With FPages 1000: at 999 pages nothing happens. At 1200, Idle moves to Due and the thread wakes.
// While Due, only 4000 pages or more make the writer checkpoint itself. When Done, the phase goes
// back to Idle and the writer copies the rest itself.
int TSQLiteCheckpointer::OnCommit(void* aSelf, sqlite3* aDB, const char* aName, int aPages) {
  auto* self = static_cast<TSQLiteCheckpointer*>(aSelf);
  if (aPages < self->FPages) return SQLITE_OK;
  bool inline_ = aPages >= 4 * self->FPages;
  {
    std::lock_guard<std::mutex> lock(self->FLock);
    switch (self->FPhase) {
    case TPhase::Idle:
      self->FPhase = TPhase::Due;
      self->FWake.notify_one();
      break;
    case TPhase::Due:
      break;
    case TPhase::Done:
      self->FPhase = TPhase::Idle;
      inline_ = true;
      break;
    }
  }
  if (inline_) sqlite3_wal_checkpoint_v2(aDB, aName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

void TSQLiteCheckpointer::Run() {
  // What the open left in the log (a migration, a pruning) first; it also makes the thread
  // take what memory it needs at the start rather than hours later.
  sqlite3_wal_checkpoint_v2(FOwn->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FPhase == TPhase::Due || FStop; });
    if (FStop) return;
    // The lock is released during the copy so that OnCommit is not blocked meanwhile.
    lock.unlock();
    sqlite3_wal_checkpoint_v2(FOwn->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    FPhase = TPhase::Done;
  }
}

TSQLiteTransaction::TSQLiteTransaction(TSQLiteDB& aDB) : FDB(aDB) { TSQLiteStmt(FDB, "BEGIN IMMEDIATE").Run(); }

TSQLiteTransaction::~TSQLiteTransaction() {
  // A rollback is issued only while a transaction is still open; autocommit means SQLite has
  // already ended it.
  if (!FDone && !sqlite3_get_autocommit(FDB.Handle())) sqlite3_exec(FDB.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSQLiteTransaction::Commit() {
  // FDone is set only after COMMIT succeeds, so a failed commit is still rolled back by the
  // destructor.
  TSQLiteStmt(FDB, "COMMIT").Run();
  FDone = true;
}

TSQLiteForeignKeysOff::TSQLiteForeignKeysOff(TSQLiteDB& aDB) : FDB(aDB) { FDB.Exec("PRAGMA foreign_keys=OFF"); }

TSQLiteForeignKeysOff::~TSQLiteForeignKeysOff() {
  // A raw call so that the destructor never throws.
  sqlite3_exec(FDB.Handle(), "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
}

} // namespace lork
