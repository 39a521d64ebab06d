// Opening the journal: its file and folder, the connection's settings, the schema and its
// migrations, the pruning of old messages, and the messages of its failures.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <fstream>
#include <cstdio>
#include <set>
#include <sstream>
#include <tuple>

#include "app/Journal.h"
#include "app/JournalConsts.h"
#include "app/JournalInternal.h"
#include "app/JournalTime.h"
#include "app/SQLite.h"
#include "app/SettingsSchema.h"
#include "support/AuxProj.h"
#include "support/IniFile.h"

namespace lork {

namespace {

// Each step brings the schema from version N to N + 1; a new journal runs them all. Steps
// are never changed once released: a journal of any older version must reach the same end.
const char* const Migrations[] = {
    // 1: sessions, messages and their state changes.
    "CREATE TABLE sessions("
    " id INTEGER PRIMARY KEY, started INTEGER NOT NULL,"
    " platform_session TEXT NOT NULL DEFAULT '', program TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE messages("
    " id INTEGER PRIMARY KEY,"
    " direction TEXT NOT NULL, kind TEXT NOT NULL, state TEXT NOT NULL,"
    " session INTEGER REFERENCES sessions(id),"
    " our_id TEXT NOT NULL DEFAULT '', platform_id TEXT NOT NULL DEFAULT '',"
    " number TEXT NOT NULL DEFAULT '', cc TEXT NOT NULL DEFAULT '', bcc TEXT NOT NULL DEFAULT '',"
    " app_addr TEXT NOT NULL DEFAULT '', content BLOB,"
    " report INTEGER NOT NULL DEFAULT 0, class INTEGER NOT NULL DEFAULT -1,"
    " validity INTEGER NOT NULL DEFAULT 0, dcs INTEGER NOT NULL DEFAULT 0, esm INTEGER NOT NULL DEFAULT 0,"
    " bill_key TEXT NOT NULL DEFAULT '', event_bill TEXT NOT NULL DEFAULT '',"
    " bill_number TEXT NOT NULL DEFAULT '',"
    " created INTEGER NOT NULL, updated INTEGER NOT NULL,"
    " sent INTEGER, accepted INTEGER, delivered INTEGER, received INTEGER,"
    " platform_submit INTEGER, platform_done INTEGER,"
    " code INTEGER, code_text TEXT NOT NULL DEFAULT '',"
    " orphan INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE changes("
    " id INTEGER PRIMARY KEY,"
    " message INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
    " at INTEGER NOT NULL, state TEXT NOT NULL, applied INTEGER NOT NULL,"
    " code INTEGER, text TEXT NOT NULL DEFAULT '', session INTEGER,"
    " number TEXT NOT NULL DEFAULT '');",
    // 2: what matching, history and the outbox look up; batches of a bulk send and the claim
    // that keeps two programs from sending one message.
    "CREATE TABLE batches("
    " id INTEGER PRIMARY KEY, created INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '',"
    " state TEXT NOT NULL DEFAULT 'queued');"
    "ALTER TABLE messages ADD COLUMN batch INTEGER REFERENCES batches(id);"
    "ALTER TABLE messages ADD COLUMN claimed_by TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE messages ADD COLUMN claimed_at INTEGER;"
    "CREATE INDEX messages_by_our_id ON messages(our_id, session) WHERE our_id <> '';"
    "CREATE INDEX messages_by_platform_id ON messages(platform_id) WHERE platform_id <> '';"
    "CREATE INDEX messages_by_created ON messages(created);"
    "CREATE INDEX messages_by_state ON messages(state, id);"
    "CREATE INDEX messages_by_session ON messages(session) WHERE session IS NOT NULL;"
    "CREATE UNIQUE INDEX messages_once_per_batch ON messages(batch, number) WHERE batch IS NOT NULL;"
    "CREATE INDEX changes_by_message ON changes(message);",
    // 3: lighter writes. The outbox alone looks messages up by state, and only queued and
    // sending ones; platform ids are looked up for outbound messages and WAP requests only.
    // Each index an inbound message no longer enters is one page less written per message.
    "DROP INDEX messages_by_state;"
    "CREATE INDEX messages_by_state ON messages(state, id) WHERE state = 'queued' OR state = 'sending';"
    "DROP INDEX messages_by_platform_id;"
    "CREATE INDEX messages_by_platform_id ON messages(platform_id) "
    "WHERE platform_id <> '' AND (direction = 'out' OR kind = 'wap');",
    // 4: inbound messages leave the session index too (pruning alone looks sessions up);
    // a session keeps the time of its newest inbound message instead (JournalInboundMarkMs).
    // Every session of an older journal takes the newest message's time: later than any of
    // its own, and found without reading the messages.
    "ALTER TABLE sessions ADD COLUMN last_in INTEGER;"
    "UPDATE sessions SET last_in = (SELECT max(created) FROM messages);"
    "DROP INDEX messages_by_session;"
    "CREATE INDEX messages_by_session ON messages(session) WHERE session IS NOT NULL AND direction <> 'in';",
};
static_assert(std::size(Migrations) == JournalSchemaVersion, "one migration per schema version");

constexpr int PruneChunk = 5000;

bool RegularOrMissing(const std::string& aFileName, bool& aExists, std::string& aReason) {
  struct stat st {};
  if (::stat(aFileName.c_str(), &st) != 0) {
    aExists = false;
    if (errno == ENOENT) return true;
    aReason = SysErrorMessage(errno);
    return false;
  }
  aExists = true;
  if (S_ISREG(st.st_mode)) return true;
  aReason = "Not a regular file";
  return false;
}

// Makes the missing folders of aDir private (0700); folders that exist keep their mode.
void ForceFolder(const std::string& aDir) {
  for (std::size_t pos = 1; pos != std::string::npos;) {
    pos = aDir.find('/', pos + 1);
    const std::string part = aDir.substr(0, pos);
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw EJournalError(EJournalError::Failed, Format(SJournalNoFolder, aDir, SysErrorMessage(errno)));
  }
}

struct TFileId {
  unsigned Major, Minor;
  unsigned long long Inode;
  bool operator<(const TFileId& a) const {
    return std::tie(Major, Minor, Inode) < std::tie(a.Major, a.Minor, a.Inode);
  }
};

// The programs holding locks on the journal's files, from the kernel's table of locks:
// SQLite's locks are POSIX record locks, so a writer shows a WRITE lock on the database or
// its shared-memory file. Writers first; other holders when no writer is found.
std::string Holders(const std::string& aFileName) {
  std::set<TFileId> files;
  for (const char* suffix : {"", "-shm", "-wal"}) {
    struct stat st {};
    if (::stat((aFileName + suffix).c_str(), &st) == 0)
      files.insert({major(st.st_dev), minor(st.st_dev), static_cast<unsigned long long>(st.st_ino)});
  }
  std::ifstream locks("/proc/locks");
  std::set<int> writers, others;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string ordinal, kind, advisory, mode, device;
    int pid = 0;
    in >> ordinal >> kind;
    if (kind == "->") in >> kind; // a waiter
    in >> advisory >> mode >> pid >> device;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (kind != "POSIX" || std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (pid == ::getpid() || pid <= 0 || !files.count({major, minor, inode})) continue;
    (mode == "WRITE" ? writers : others).insert(pid);
  }
  const std::set<int>& found = writers.empty() ? others : writers;
  std::string text;
  for (int pid : found) {
    std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    text += (text.empty() ? "" : ", ") + Format(SJournalHolder, comm.empty() ? std::string("?") : comm, pid);
  }
  return text.empty() ? std::string(SJournalBusyUnknown) : text;
}

} // namespace

bool JournalIsOff(const std::string& aFileName) { return SameText(aFileName, "NUL") || aFileName == "/dev/null"; }

std::string DefaultJournalFileName(const std::string& aIniFileName) {
  const std::size_t slash = aIniFileName.rfind('/');
  const std::string base = slash == std::string::npos ? aIniFileName : aIniFileName.substr(slash + 1);
  const std::string dir = UserDataDir();
  if (dir.empty()) return std::string();
  return dir + "/" + ChangeFileExt(base.empty() ? std::string("lork-client") : base, ".db");
}

std::string JournalFileName(const TMemIniFile& aIni) {
  const std::string name = TSettingsSchema::ReadText(aIni, JournalFileKey);
  return name.empty() ? DefaultJournalFileName(aIni.FileName()) : name;
}

namespace {
std::atomic<std::thread::id> GuardedThread{};
std::atomic<std::int64_t> GuardedCalls{0};
} // namespace

void SetJournalGuardedThread(std::thread::id aThread) {
  GuardedThread = aThread;
  GuardedCalls = 0;
}

std::int64_t JournalCallsOnGuardedThread() { return GuardedCalls.load(); }

void JournalGuardCheck() {
  const std::thread::id guarded = GuardedThread.load(std::memory_order_relaxed);
  if (guarded != std::thread::id() && guarded == std::this_thread::get_id()) ++GuardedCalls;
}

TJournal::TJournal(const std::string& aFileName, TJournalOptions aOptions)
    : FFileName(aFileName), FOptions(std::move(aOptions)) {
  JournalGuardCheck();
  if (JournalIsOff(aFileName)) return;
  if (aFileName.empty()) throw EJournalError(EJournalError::Failed, SJournalNoPlace);
  OpenFile();
}

TJournal::~TJournal() = default;

std::int64_t TJournal::Now() const { return FOptions.Clock ? FOptions.Clock() : UnixMsNow(); }

void TJournal::Raise(const ESQLiteError& aError) const {
  using E = EJournalError;
  const int sysErrno = aError.SysErrno();
  switch (aError.Primary()) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    throw E(E::Busy, Format(SJournalBusy, FFileName, Holders(FFileName), (FOptions.BusyTimeoutMs + 999) / 1000));
  case SQLITE_READONLY:
    throw E(E::ReadOnly, Format(SJournalReadOnly, FFileName,
                                aError.Result() == SQLITE_READONLY_DIRECTORY ? SJournalFolderReadOnly : aError.Message()));
  case SQLITE_FULL: throw E(E::Full, Format(SJournalFull, FFileName, aError.Message()));
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB: throw E(E::Damaged, Format(SJournalDamaged, FFileName, aError.Message()));
  case SQLITE_CANTOPEN:
    throw E(E::Failed,
            Format(SJournalCannotOpen, FFileName, sysErrno ? SysErrorMessage(sysErrno) : aError.Message()));
  case SQLITE_IOERR:
    if (sysErrno == ENOSPC || sysErrno == EDQUOT || sysErrno == EFBIG)
      throw E(E::Full, Format(SJournalFull, FFileName, SysErrorMessage(sysErrno)));
    throw E(E::Failed,
            Format(SJournalFailed, FFileName,
                   sysErrno ? aError.Message() + ": " + SysErrorMessage(sysErrno) : aError.Message()));
  default: throw E(E::Failed, Format(SJournalFailed, FFileName, aError.Message()));
  }
}

void TJournal::OpenFile() {
  bool exists = false;
  std::string reason;
  if (!RegularOrMissing(FFileName, exists, reason))
    throw EJournalError(EJournalError::Failed, Format(SJournalCannotOpen, FFileName, reason));
  if (!exists) {
    if (FOptions.Mode == TJournalOptions::Read)
      throw EJournalError(EJournalError::Missing, Format(SJournalMissing, FFileName));
    const std::size_t slash = FFileName.rfind('/');
    if (slash != std::string::npos && slash > 0) ForceFolder(FFileName.substr(0, slash));
    // Made here, private, before SQLite opens it: SQLite gives its -wal and -shm files the
    // mode of the database.
    const int fd = ::open(FFileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST)
      throw EJournalError(EJournalError::Failed, Format(SJournalCannotOpen, FFileName, SysErrorMessage(errno)));
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
  }
  try {
    FDB = std::make_unique<TSQLiteDB>(FFileName, SQLITE_OPEN_READWRITE);
    FDB->SetBusyTimeout(FOptions.BusyTimeoutMs);
    const int applicationId = static_cast<int>(FDB->QueryInt("PRAGMA application_id"));
    const int version = static_cast<int>(FDB->QueryInt("PRAGMA user_version"));
    // Nothing is written before the file is known to be ours and not newer.
    if (applicationId != 0 && applicationId != JournalApplicationId)
      throw EJournalError(EJournalError::Foreign, Format(SJournalForeign, FFileName));
    if (version > JournalSchemaVersion)
      throw EJournalError(EJournalError::Newer, Format(SJournalNewer, FFileName, version, JournalSchemaVersion));
    if (version == 0 && FDB->QueryInt("SELECT count(*) FROM sqlite_master") > 0)
      throw EJournalError(EJournalError::Foreign, Format(SJournalForeign, FFileName));
    const bool readOnly = FDB->ReadOnly();
    if (version < JournalSchemaVersion && readOnly)
      throw EJournalError(EJournalError::ReadOnly,
                          Format(SJournalOlderReadOnly, FFileName, version, SJournalOpenedReadOnly));
    if (FOptions.Mode == TJournalOptions::Write && readOnly)
      throw EJournalError(EJournalError::ReadOnly, Format(SJournalReadOnly, FFileName, SJournalOpenedReadOnly));
    // A new journal gets small pages: a message's row is a few hundred bytes, and each commit
    // writes every page it touched (the message's and its indexes') whole, so 1 KB pages
    // write a quarter of what 4 KB pages do. An existing journal keeps its pages.
    if (!readOnly && version == 0) FDB->Exec("PRAGMA page_size=1024");
    if (!readOnly) FDB->Exec("PRAGMA journal_mode=WAL");
    // A commit reaches the operating system before the call returns; what the system holds
    // survives the process being killed (SIGKILL), which is what "on record before the
    // answer" needs. Only a power loss may take the last commits, which FULL would keep
    // at the cost of a disk flush per message. The flushes come with the checkpoints, which
    // a writer leaves to a thread of its own (below) every JournalCheckpointPages; the log file
    // is cut back to 64 MB after a checkpoint.
    FDB->Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=8192; PRAGMA journal_size_limit=67108864");
    if (version < JournalSchemaVersion) Migrate(version);
    if (FOptions.Mode == TJournalOptions::Write && FOptions.RetentionDays > 0) Prune();
    if (FOptions.Mode == TJournalOptions::Write)
      FCheckpointer = std::make_unique<TSQLiteCheckpointer>(*FDB, FFileName, JournalCheckpointPages);
  } catch (const ESQLiteError& e) {
    FCheckpointer.reset();
    FDB.reset();
    Raise(e);
  } catch (...) {
    FDB.reset();
    throw;
  }
}

void TJournal::Migrate(int aFrom) {
  TSQLiteTransaction transaction(*FDB);
  // Another program may have brought it up to date while this one waited for the lock.
  const int version = static_cast<int>(FDB->QueryInt("PRAGMA user_version"));
  for (int step = std::max(aFrom, version); step < JournalSchemaVersion; ++step) FDB->Exec(Migrations[step]);
  // Pragmas take no parameters; both values are this program's constants.
  FDB->Exec(("PRAGMA application_id=" + std::to_string(JournalApplicationId) +
             "; PRAGMA user_version=" + std::to_string(JournalSchemaVersion))
                .c_str());
  transaction.Commit();
}

void TJournal::Prune() {
  const std::int64_t cutoff = Now() - static_cast<std::int64_t>(FOptions.RetentionDays) * 86400000;
  // Messages waiting in the outbox are kept whatever their age: they have not gone out.
  // Oldest first by the time index: in the order of ids SQLite read every message of a
  // journal with nothing to prune (1.3 s at every start of a 2 GB one).
  TSQLiteStmt remove(*FDB, "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE created < ?1 AND "
                           "state NOT IN ('queued','sending') ORDER BY created LIMIT ?2)");
  while (FPruned < FOptions.PruneLimit) {
    const int chunk = std::min(PruneChunk, FOptions.PruneLimit - FPruned);
    TSQLiteTransaction transaction(*FDB);
    remove.Reset();
    remove.Bind(1, cutoff).Bind(2, static_cast<std::int64_t>(chunk)).Run();
    const int removed = FDB->Changes();
    transaction.Commit();
    FPruned += removed;
    if (removed < chunk) break;
  }
  // A session goes once no message refers to it. Outbound ones are found by the session
  // index. Inbound ones are not in it: a session whose newest inbound message came before the
  // cutoff (last_in, within JournalInboundMarkMs) has none left once no inbound message older
  // than the cutoff is left (a pruning that stopped at its limit leaves some; its sessions
  // wait for the next). SQLite's own check of each deleted session would read every message
  // without that index, so the check is this statement's, with foreign keys off meanwhile.
  TSQLiteForeignKeysOff off(*FDB);
  TSQLiteTransaction transaction(*FDB);
  TSQLiteStmt(*FDB, "DELETE FROM sessions WHERE started < ?1 AND (last_in IS NULL OR last_in < ?2) "
                    "AND NOT EXISTS (SELECT 1 FROM messages WHERE messages.session = sessions.id AND direction <> 'in') "
                    "AND NOT EXISTS (SELECT 1 FROM messages WHERE created < ?1 AND direction = 'in')")
      .Bind(1, cutoff)
      .Bind(2, cutoff - JournalInboundMarkMs)
      .Run();
  transaction.Commit();
}

} // namespace lork
