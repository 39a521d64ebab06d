#pragma once
// A thin owner of SQLite's handles: a connection, its prepared statements and transactions.
// Values only ever reach SQL as bound parameters. Used by the journal; nothing else of the
// program sees sqlite3.h.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/SysUtils.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lork {

// A failed SQLite call: its extended result code and SQLite's own message.
class ESQLiteError : public Exception {
public:
  ESQLiteError(int aResult, std::string aMessage, int aSysErrno = 0)
      : Exception(std::move(aMessage)), FResult(aResult), FSysErrno(aSysErrno) {}
  int Result() const { return FResult; }         // extended code (SQLITE_IOERR_WRITE, ...)
  int Primary() const { return FResult & 0xFF; } // primary code (SQLITE_IOERR, ...)
  int SysErrno() const { return FSysErrno; }     // errno of a failed system call, 0 when none

private:
  int FResult;
  int FSysErrno;
};

// The name of the VFS the connections here open their files with: the system's own, with a
// commit's appends to the write-ahead log written at once (SQLiteVfs.cpp). Registered on
// first use; null, and so SQLite's default, should that fail.
const char* GatheringVfs();

class TSQLiteDB {
public:
  // aFlags: sqlite3_open_v2's flags. ESQLiteError when the file cannot be opened.
  TSQLiteDB(const std::string& aFileName, int aFlags);
  ~TSQLiteDB();
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  sqlite3* Handle() const { return FDB; }
  // Runs statements without parameters (schema, pragmas).
  void Exec(const char* aSQL);
  // The first column of the first row of a statement without parameters, as an integer.
  std::int64_t QueryInt(const char* aSQL);
  std::int64_t LastInsertId() const;
  int Changes() const;
  bool ReadOnly() const;
  void SetBusyTimeout(int aMilliseconds);
  // Raises the connection's last error.
  [[noreturn]] void Fail(int aResult) const;

  // Prepared statements are kept for the next use of the same text: parsing costs more than
  // running the small statements of a journal's write. A statement in use is taken out of
  // the cache, so a nested use of one text prepares a second copy.
  sqlite3_stmt* Acquire(std::string_view aSQL);
  void Release(sqlite3_stmt* aStmt);

private:
  struct TTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view a) const { return std::hash<std::string_view>()(a); }
  };
  sqlite3* FDB = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*, TTextHash, std::equal_to<>> FCache;
};

class TSQLiteStmt {
public:
  TSQLiteStmt(TSQLiteDB& aDB, std::string_view aSQL);
  ~TSQLiteStmt();
  TSQLiteStmt(const TSQLiteStmt&) = delete;
  TSQLiteStmt& operator=(const TSQLiteStmt&) = delete;

  // Parameters are numbered from 1.
  TSQLiteStmt& Bind(int aIndex, std::int64_t aValue);
  TSQLiteStmt& Bind(int aIndex, std::string_view aText);
  TSQLiteStmt& BindBlob(int aIndex, std::string_view aBytes);
  TSQLiteStmt& BindNull(int aIndex);
  // NULL for an empty optional.
  TSQLiteStmt& Bind(int aIndex, const std::optional<std::int64_t>& aValue);

  // True while a row is there; false when the statement is done.
  bool Step();
  // Steps a statement that returns no rows.
  void Run();
  void Reset();

  bool IsNull(int aColumn) const;
  std::int64_t Int(int aColumn) const;
  std::optional<std::int64_t> OptInt(int aColumn) const;
  // Text or blob as bytes; empty for NULL.
  std::string Text(int aColumn) const;

private:
  TSQLiteDB& FDB;
  sqlite3_stmt* FStmt = nullptr;
};

// Checkpoints of a WAL database mostly on a thread and connection of their own, so that a
// commit seldom waits for the copy into the database file and its disk flushes. Once the
// log holds aPages pages, a commit hands the copy to the thread; the commit after the thread
// is done copies the few pages written meanwhile itself. That last step matters: while
// commits go on, a checkpoint beside them never catches up with the log's end, and SQLite
// starts the log afresh only after one that did; without it the thread would checkpoint,
// and flush the disk, again and again. Should the thread fall behind (a reader keeps the
// log, a slow disk), the writer checkpoints itself once the log is four times aPages.
// A failed checkpoint is left to the next (the log simply grows meanwhile).
class TSQLiteCheckpointer {
public:
  TSQLiteCheckpointer(TSQLiteDB& aWriter, const std::string& aFileName, int aPages);
  ~TSQLiteCheckpointer();
  TSQLiteCheckpointer(const TSQLiteCheckpointer&) = delete;
  TSQLiteCheckpointer& operator=(const TSQLiteCheckpointer&) = delete;

private:
  static int OnCommit(void* aSelf, sqlite3* aDB, const char* aName, int aPages);
  void Run();

  TSQLiteDB& FWriter;
  std::unique_ptr<TSQLiteDB> FOwn;
  const int FPages;
  std::mutex FLock;
  std::condition_variable FWake;
  enum class TPhase { Idle, Due, Done } FPhase = TPhase::Idle;
  bool FStop = false;
  std::thread FThread;
};

// BEGIN IMMEDIATE at construction (the write lock taken at once, so that a busy journal
// fails before any work), ROLLBACK unless Commit() was called.
class TSQLiteTransaction {
public:
  explicit TSQLiteTransaction(TSQLiteDB& aDB);
  ~TSQLiteTransaction();
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
  void Commit();

private:
  TSQLiteDB& FDB;
  bool FDone = false;
};

// Foreign keys unchecked while it lives, checked again after. Made outside a transaction:
// SQLite ignores the change inside one.
class TSQLiteForeignKeysOff {
public:
  explicit TSQLiteForeignKeysOff(TSQLiteDB& aDB);
  ~TSQLiteForeignKeysOff();
  TSQLiteForeignKeysOff(const TSQLiteForeignKeysOff&) = delete;
  TSQLiteForeignKeysOff& operator=(const TSQLiteForeignKeysOff&) = delete;

private:
  TSQLiteDB& FDB;
};

} // namespace lork
