// The journal's file: where it lives, how it is created, its schema and migrations, and what
// the program says about a file it cannot use: newer, foreign, damaged, read-only, busy,
// full. And the promise behind it all: a write that returned is there after a SIGKILL.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app/JournalConsts.h"
#include "app/JournalTestSupport.h"
#include "app/SettingsSchema.h"
#include "common/FileSizeLimit.h"
#include "common/WaitFor.h"
#include "support/IniFile.h"
#include "common/EnvVar.h"

using namespace lork;
using namespace lork::journaltest;

namespace {

// The first schema as the first release wrote it.
constexpr const char* FirstSchema =
    "CREATE TABLE sessions(id INTEGER PRIMARY KEY, started INTEGER NOT NULL,"
    " platform_session TEXT NOT NULL DEFAULT '', program TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE messages(id INTEGER PRIMARY KEY, direction TEXT NOT NULL, kind TEXT NOT NULL,"
    " state TEXT NOT NULL, session INTEGER REFERENCES sessions(id), our_id TEXT NOT NULL DEFAULT '',"
    " platform_id TEXT NOT NULL DEFAULT '', number TEXT NOT NULL DEFAULT '', cc TEXT NOT NULL DEFAULT '',"
    " bcc TEXT NOT NULL DEFAULT '', app_addr TEXT NOT NULL DEFAULT '', content BLOB,"
    " report INTEGER NOT NULL DEFAULT 0, class INTEGER NOT NULL DEFAULT -1, validity INTEGER NOT NULL DEFAULT 0,"
    " dcs INTEGER NOT NULL DEFAULT 0, esm INTEGER NOT NULL DEFAULT 0, bill_key TEXT NOT NULL DEFAULT '',"
    " event_bill TEXT NOT NULL DEFAULT '', bill_number TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL,"
    " updated INTEGER NOT NULL, sent INTEGER, accepted INTEGER, delivered INTEGER, received INTEGER,"
    " platform_submit INTEGER, platform_done INTEGER, code INTEGER, code_text TEXT NOT NULL DEFAULT '',"
    " orphan INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE changes(id INTEGER PRIMARY KEY,"
    " message INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE, at INTEGER NOT NULL,"
    " state TEXT NOT NULL, applied INTEGER NOT NULL, code INTEGER, text TEXT NOT NULL DEFAULT '',"
    " session INTEGER, number TEXT NOT NULL DEFAULT '');"
    "PRAGMA application_id=1280266827; PRAGMA user_version=1;";

// Reads the whole file as bytes, so a refused open can be shown to have left the file exactly as
// it was.
std::string ReadAll(const std::string& aFile) { return TTempDir::Read(aFile); }

// access with F_OK asks only whether the path exists, not whether it may be read or written.
bool Exists(const std::string& aFile) { return ::access(aFile.c_str(), F_OK) == 0; }

// Adds nothing to JournalFixture; the tests use its Dir, File, Open, Options and Clock.
class JournalFileTest : public JournalFixture {};

TEST_F(JournalFileTest, ANewJournalIsPrivateInWalModeAndOfTheCurrentSchema) {
  // Neither folder exists yet, so the open must create both of them as well as the file.
  const std::string file = Dir.File("data/lork/client.db");
  // A zero umask lets through whatever mode the journal asks for, so the 0600 and 0700 seen below
  // are the journal's own choice; the mask is put back right after the open.
  const mode_t saved = ::umask(0);
  {
    TJournal j(file, Options());
    ::umask(saved);
    // A write is needed first, so that the -wal and -shm files exist when their modes are read.
    j.AddInbound(Mo("1", "601000123", "hi"));
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(ModeOf(file + "-wal"), 0600);
    EXPECT_EQ(ModeOf(file + "-shm"), 0600);
    EXPECT_EQ(ModeOf(Dir.File("data")), 0700);
    EXPECT_EQ(ModeOf(Dir.File("data/lork")), 0700);
  }
  ::umask(saved);
  // A separate SQLite connection, opened after the journal closed, reads what the journal stored
  // in the file itself.
  TRawDB raw(file);
  // WAL mode is kept in the file, so a fresh connection still reports it.
  EXPECT_EQ(raw.Value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.Int("PRAGMA user_version"), JournalSchemaVersion);
  EXPECT_EQ(raw.Int("PRAGMA application_id"), JournalApplicationId);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM messages"), 1);
}

TEST_F(JournalFileTest, TheFileFollowsTheSettingsFileOrItsKey) {
  struct TCase {
    const char* Xdg; // nullptr: unset
    const char* Ini;
    std::string Expected;
  };
  const std::string home = Dir.File("home");
  // An unset or relative XDG_DATA_HOME falls back to HOME/.local/share; the section and key match
  // in any letter case and with CRLF line ends; an empty JournalFile falls back to the default;
  // "nul" is passed through as it stands.
  const std::array<TCase, 6> cases{{
      {nullptr, "", home + "/.local/share/lork/lork-client.db"},
      {"relative", "", home + "/.local/share/lork/lork-client.db"},
      {"/srv/data", "", "/srv/data/lork/lork-client.db"},
      {"/srv/data", "[LORK-Client]\r\nJournalFile=/var/j.db\r\n", "/var/j.db"},
      {"/srv/data", "[lork-client]\r\njournalfile=nul\r\n", "nul"},
      {"/srv/data", "[LORK-Client]\r\nJournalFile=\r\n", "/srv/data/lork/lork-client.db"},
  }};
  // HOME points into the temp folder, so the fallback path is known in advance.
  TEnvVar homeVar("HOME", home.c_str());
  for (const TCase& c : cases) {
    // A new TEnvVar on each pass, so each case sees only its own value.
    TEnvVar xdg("XDG_DATA_HOME", c.Xdg);
    const std::string iniFile = Dir.File("lork-client.INI");
    TTempDir::Write(iniFile, c.Ini);
    TMemIniFile ini(iniFile);
    // The cases have no names, so a failure is labelled by its XDG value and its settings text.
    EXPECT_EQ(JournalFileName(ini), c.Expected) << (c.Xdg ? c.Xdg : "(unset)") << " " << c.Ini;
  }
  // Only the exact name "nul" turns the journal off; "null" is an ordinary file name.
  EXPECT_TRUE(JournalIsOff("nul"));
  EXPECT_FALSE(JournalIsOff("null"));
  TEnvVar xdg("XDG_DATA_HOME", "/d");
  // The default takes the settings file's name without its last extension: "site.b.INI" gives
  // "site.b.db" under XDG_DATA_HOME/lork.
  EXPECT_EQ(DefaultJournalFileName("/etc/lork/site.b.INI"), "/d/lork/site.b.db");
  TMemIniFile ini(Dir.File("none.INI"));
  // With no settings file the retention key reads its schema default of 180 days.
  EXPECT_EQ(TSettingsSchema::ReadInt(ini, JournalRetentionKey), 180);
}

TEST_F(JournalFileTest, AJournalOfTheFirstSchemaIsBroughtUpToDateWithItsMessages) {
  {
    // The file is built with SQLite directly, bypassing the journal, so it holds the first schema
    // with user_version 1.
    TRawDB raw(File, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw.Exec(FirstSchema));
    // Message 7 is outbound and sent in session 1 with our_id '1001'; message 8 is an inbound WAP
    // request with platform_id '55'.
    ASSERT_TRUE(raw.Exec("INSERT INTO sessions(id, started, platform_session) VALUES(1, 1715083000000, '1000');"
                         "INSERT INTO messages(id, direction, kind, state, session, our_id, number, content, created,"
                         " updated, sent) VALUES(7, 'out', 'sms', 'sent', 1, '1001', '601000123', 'old', "
                         "1715083000000, 1715083000000, 1715083000000);"
                         "INSERT INTO changes(message, at, state, applied) VALUES(7, 1715083000000, 'sent', 1);"
                         // an inbound WAP request with its arrival as a change, as older versions kept it
                         "INSERT INTO messages(id, direction, kind, state, session, platform_id, number, created,"
                         " updated, received) VALUES(8, 'in', 'wap', 'received', 1, '55', '601000125', "
                         "1715083000000, 1715083000000, 1715083000000);"
                         "INSERT INTO changes(message, at, state, applied, session) "
                         "VALUES(8, 1715083000000, 'received', 1, 1);"));
  }
  // Opening the journal is what migrates the file.
  std::unique_ptr<TJournal> j = Open();
  TRawDB raw(File);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), JournalSchemaVersion);
  // Each index the migration adds must exist exactly once.
  for (const char* index : {"messages_by_our_id", "messages_by_created", "changes_by_message", "messages_once_per_batch"})
    EXPECT_EQ(raw.Int(std::string("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='") + index + "'"), 1)
        << index;
  // The new column exists after migration, and old rows have no claimant.
  EXPECT_EQ(raw.Value("SELECT claimed_by FROM messages WHERE id = 7"), "");
  // The old session's inbound messages are no older than the journal's newest message: what
  // pruning reads to know when the session may go.
  EXPECT_EQ(raw.Value("SELECT last_in FROM sessions WHERE id = 1"), "1715083000000");
  // The message of the old journal is found by the notices of its session.
  const TJournalNotice n = j->Receipt(1, 1001, "601000123", EncodeDate(2024, 5, 7), EncodeDate(2024, 5, 7));
  EXPECT_EQ(n.Message, 7);
  EXPECT_EQ(n.Outcome, TJournalOutcome::Applied);
  // Two changes: the old 'sent' change and the delivery that Receipt just added.
  const TJournalDetails d = j->Details(7).value();
  EXPECT_EQ(d.Message.Content, "old");
  EXPECT_EQ(d.Changes.size(), 2u);
  // A new message goes on after the old ones.
  EXPECT_GT(j->AddOutbound(Sms("601000124", "new")), 7);
  // The old WAP request is found by an error of its answer; its arrival shows once.
  EXPECT_EQ(j->Error(1, 55, "wap", 3).Message, 8);
  // Received then Failed: the migration did not add a second arrival next to the one already
  // stored.
  std::vector<TJournalState> states;
  const TJournalDetails wap = j->Details(8).value();
  for (const TJournalChange& c : wap.Changes) states.push_back(c.State);
  EXPECT_EQ(states, (std::vector<TJournalState>{TJournalState::Received, TJournalState::Failed}));
}

TEST_F(JournalFileTest, AnInboundMessageShowsItsArrivalAsItsFirstChange) {
  std::unique_ptr<TJournal> j = Open();
  const std::int64_t session = j->BeginSession("2000");
  TJournalInbound request = Mo("77", "601000123", "hi");
  // WAP kind, so that an Error for "wap" matches it.
  request.Kind = TJournalKind::WAP;
  const std::int64_t wap = j->AddInbound(request, session);
  // Found by session and platform id 77; this adds the second change.
  j->Error(session, 77, "wap", 5);
  const TJournalDetails d = j->Details(wap).value();
  ASSERT_EQ(d.Changes.size(), 2u);
  EXPECT_EQ(d.Changes[0].State, TJournalState::Received);
  // The arrival change takes the message's received time and its session.
  EXPECT_EQ(d.Changes[0].At, d.Message.Received);
  EXPECT_EQ(d.Changes[0].Session, session);
  EXPECT_EQ(d.Changes[1].Code, 5);
}

TEST_F(JournalFileTest, CheckpointsRunBesideTheWriterWhileItGoesOn) {
  std::unique_ptr<TJournal> j = Open();
  // The size before the writes, so growth of the main file can be measured.
  struct stat before {};
  ASSERT_EQ(::stat(File.c_str(), &before), 0);
  // Some 70,000 pages of log (each commit writes its pages anew): two checkpoints' worth,
  // of some 7 MB of messages.
  for (int i = 0; i < 20000; ++i) j->AddInbound(Mo(std::to_string(i), "601000123", std::string(200, 'x')));
  // The log is copied into the database while the journal stays open and idle.
  EXPECT_TRUE(WaitFor([&] {
    // Writes go to the -wal file first, so the main file grows by more than 1 MiB only once a
    // checkpoint has copied log pages into it.
    struct stat now {};
    return ::stat(File.c_str(), &now) == 0 && now.st_size > before.st_size + 1024 * 1024;
  }, std::chrono::seconds(20)));
  // An empty filter counts every message.
  EXPECT_EQ(j->Count({}), 20000);
}

TEST_F(JournalFileTest, TheLogStartsAfreshWhileWritesGoOnWithoutAPause) {
  std::unique_ptr<TJournal> j = Open();
  // Some 140,000 pages of log written without a pause: a checkpoint beside the writes never
  // reaches the log's end by itself, so unless the writer finishes it the log would grow to
  // where the writer takes over (four checkpoints' worth).
  const int messages = 40000;
  for (int i = 0; i < messages; ++i) j->AddInbound(Mo(std::to_string(i), "601000123", std::string(200, 'x')));
  // Read on a separate connection, since the bound below depends on it.
  const std::int64_t pageSize = TRawDB(File).Int("PRAGMA page_size");
  struct stat wal {};
  ASSERT_EQ(::stat((File + "-wal").c_str(), &wal), 0);
  // Each WAL frame is a page plus a 24-byte frame header: with 4096-byte pages, 4120 bytes times
  // twice JournalCheckpointPages.
  EXPECT_LT(wal.st_size, 2 * JournalCheckpointPages * (pageSize + 24));
  EXPECT_EQ(j->Count({}), messages);
}

TEST_F(JournalFileTest, FilesItCannotUseAreRefusedUntouchedWithTheirReason) {
  struct TCase {
    const char* Name;
    std::string Setup; // SQL for a database; empty: Garbage is the file
    std::string Garbage;
    EJournalError::TReason Reason;
    std::string Message;
  };
  // Newer: our application id with a later user_version; another program's: tables and data but no
  // application id; then a foreign application id; and 4096 bytes that are no SQLite header.
  const std::array<TCase, 4> cases{{
      {"newer",
       "CREATE TABLE future(x); PRAGMA application_id=1280266827; PRAGMA user_version=" +
           std::to_string(JournalSchemaVersion + 1) + ";",
       "", EJournalError::Newer, Format(SJournalNewer, File, JournalSchemaVersion + 1, JournalSchemaVersion)},
      {"another program's", "CREATE TABLE accounts(x); INSERT INTO accounts VALUES(1);", "", EJournalError::Foreign,
       Format(SJournalForeign, File)},
      {"another application id", "PRAGMA application_id=42;", "", EJournalError::Foreign, Format(SJournalForeign, File)},
      {"not a database", "", std::string(4096, 'x'), EJournalError::Damaged, "The journal \"" + File + "\" is damaged"},
  }};
  for (const TCase& c : cases) {
    // Each case starts from its own file, not one left by the case before.
    std::remove(File.c_str());
    if (!c.Setup.empty()) {
      TRawDB raw(File, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      raw.Exec(c.Setup);
    } else {
      TTempDir::Write(File, c.Garbage);
    }
    // Snapshot to compare against after the refused open.
    const std::string before = ReadAll(File);
    try {
      TJournal j(File, Options());
      ADD_FAILURE() << c.Name << ": opened";
    } catch (const EJournalError& e) {
      EXPECT_EQ(e.Reason(), c.Reason) << c.Name;
      // Only the prefix is compared, so the message may carry more text after it; the damaged case
      // gives just its leading words.
      EXPECT_EQ(e.Message().substr(0, c.Message.size()), c.Message) << c.Name << ": " << e.Message();
    }
    EXPECT_EQ(ReadAll(File), before) << c.Name;
    // Opening in WAL mode would have created the -wal file, so its absence shows that the refused
    // file was not opened for writing.
    EXPECT_FALSE(Exists(File + "-wal")) << c.Name;
  }
}

TEST_F(JournalFileTest, DamageFoundLaterIsAnErrorOfTheCallNotACrash) {
  {
    std::unique_ptr<TJournal> j = Open();
    // 300 messages of 200 bytes carry the file well past three 4096-byte pages.
    for (int i = 0; i < 300; ++i) j->AddInbound(Mo(std::to_string(i), "601000123", std::string(200, 'a')));
  }
  // Every page after the first two overwritten: the schema reads, the messages do not.
  std::string bytes = ReadAll(File);
  ASSERT_GT(bytes.size(), 3 * 4096u);
  // From byte 8192 on, every byte is overwritten with one filler value.
  for (std::size_t i = 2 * 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  TTempDir::Write(File, bytes);
  try {
    TJournalOptions o = Options();
    // Retention 0 prunes nothing (the retention test shows it), so the open does not read the
    // message pages and the damage is met by the query.
    o.RetentionDays = 0;
    TJournal j(File, o);
    j.Query({.Limit = 1000});
    ADD_FAILURE() << "read a damaged journal";
  } catch (const EJournalError& e) {
    EXPECT_EQ(e.Reason(), EJournalError::Damaged) << e.Message();
    // The message names the file so the user knows which file is damaged.
    EXPECT_NE(e.Message().find(File), std::string::npos) << e.Message();
  }
}

TEST_F(JournalFileTest, AMissingJournalIsNotMadeByAReader) {
  try {
    // A reader must not create the file it was asked to read.
    TJournal j(File, Options(TJournalOptions::Read));
    ADD_FAILURE() << "opened";
  } catch (const EJournalError& e) {
    EXPECT_EQ(e.Reason(), EJournalError::Missing);
    EXPECT_EQ(e.Message(), Format(SJournalMissing, File));
  }
  EXPECT_FALSE(Exists(File));
  // A folder where the file should be: the writer refuses it too; only the exception type is
  // checked.
  ASSERT_EQ(::mkdir(File.c_str(), 0700), 0);
  EXPECT_THROW(TJournal(File, Options()), EJournalError) << "a folder is no journal";
}

TEST_F(JournalFileTest, AReadOnlyJournalIsReadButNotWritten) {
  // The returned journal is a temporary, closed at the end of the statement, before the file is
  // made read-only.
  Open()->AddInbound(Mo("1", "601000123", "kept"));
  ASSERT_EQ(::chmod(File.c_str(), 0444), 0);
  struct TCase {
    const char* Name;
    mode_t Folder;
    bool Readable;
  };
  // Root writes whatever the modes say: the child checks as "nobody" then.
  const std::array<TCase, 2> cases{{{"the file read-only", 0777, true}, {"its folder too", 0555, false}}};
  for (const TCase& c : cases) {
    // As a clean close leaves it (a reader may have left its files behind).
    std::remove((File + "-wal").c_str());
    std::remove((File + "-shm").c_str());
    ASSERT_EQ(::chmod(Dir.Path().c_str(), c.Folder), 0);
    // A copy of the path, for the lambda that runs in the child.
    const std::string file = File;
    const int status = InChild(
        [&] {
          try {
            // Default options are a writer, and a writer must be refused.
            TJournal j(file, TJournalOptions{});
            return 1;
          } catch (const EJournalError& e) {
            if (e.Reason() != EJournalError::ReadOnly || e.Message().find(file) == std::string::npos) return 2;
          }
          TJournalOptions read;
          read.Mode = TJournalOptions::Read;
          try {
            TJournal j(file, read);
            const std::vector<TJournalRow> rows = j.Query({});
            return rows.size() == 1 && rows[0].Content == "kept" && c.Readable ? 0 : 3;
          } catch (const EJournalError& e) {
            return !c.Readable && e.Reason() == EJournalError::ReadOnly &&
                           e.Message() == Format(SJournalReadOnly, file, SJournalFolderReadOnly)
                       ? 0
                       : 4;
          }
        },
        ::geteuid() == 0);
    ::chmod(Dir.Path().c_str(), 0700);
    // The child's exit status encodes which step failed.
    EXPECT_EQ(status, 0) << c.Name << "; 1: written; 2: wrong error; 3: read or not; 4: wrong error of a reader";
  }
}

// A second program on the journal: sqlite3's shell holding the write lock.
TEST_F(JournalFileTest, ABusyJournalWaitsABoundedTimeThenNamesTheProgramThatHoldsIt) {
  TJournalOptions o = Options();
  // Bounds the wait for the lock to 300 ms.
  o.BusyTimeoutMs = 300;
  std::unique_ptr<TJournal> j = Open(o);
  // One pipe feeds the shell's stdin, the other carries its stdout back; the child execs sqlite3
  // on them and exits with 127 if the exec fails.
  int toShell[2], fromShell[2];
  ASSERT_EQ(::pipe(toShell), 0);
  ASSERT_EQ(::pipe(fromShell), 0);
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::dup2(toShell[0], 0);
    ::dup2(fromShell[1], 1);
    ::close(toShell[1]);
    ::close(fromShell[0]);
    ::execlp("sqlite3", "sqlite3", File.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(toShell[0]);
  ::close(fromShell[1]);
  // BEGIN IMMEDIATE takes the write lock at once, the insert is checked at the end, and ".print
  // locked" tells the parent the lock is held.
  const std::string hold = "BEGIN IMMEDIATE;\nINSERT INTO sessions(started) VALUES(1);\n.print locked\n";
  ASSERT_EQ(::write(toShell[1], hold.data(), hold.size()), static_cast<ssize_t>(hold.size()));
  char buf[16] = {};
  pollfd p{fromShell[0], POLLIN, 0};
  // The parent waits up to 10 s for the shell's word before it tests the lock.
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the shell did not start";
  ASSERT_GT(::read(fromShell[0], buf, sizeof buf - 1), 0);
  ASSERT_EQ(std::string(buf).substr(0, 6), "locked");

  try {
    // The write waits out the busy timeout and then must fail.
    j->AddInbound(Mo("1", "601000123", "waits"));
    ADD_FAILURE() << "wrote past the lock";
  } catch (const EJournalError& e) {
    EXPECT_EQ(e.Reason(), EJournalError::Busy);
    // The message names the holding program by name and pid.
    EXPECT_EQ(e.Message(), Format(SJournalBusy, File, Format(SJournalHolder, "sqlite3", shell), 1));
  }
  // Once the other program lets go, the same journal writes again.
  const std::string release = "COMMIT;\n.quit\n";
  ASSERT_EQ(::write(toShell[1], release.data(), release.size()), static_cast<ssize_t>(release.size()));
  ::close(toShell[1]);
  int status = 0;
  ::waitpid(shell, &status, 0);
  ::close(fromShell[0]);
  // The same journal object writes again; the failed write did not leave it unusable.
  EXPECT_GT(j->AddInbound(Mo("1", "601000123", "after")), 0);
  // The shell's committed row is there.
  EXPECT_EQ(TRawDB(File).Int("SELECT count(*) FROM sessions WHERE started = 1"), 1);
}

TEST_F(JournalFileTest, AFullDiskFailsTheWriteAndTheJournalGoesOnAfterwards) {
  std::unique_ptr<TJournal> j = Open();
  const std::int64_t before = j->AddInbound(Mo("1", "601000123", "before"));
  struct stat db {}, wal {};
  ::stat(File.c_str(), &db);
  ::stat((File + "-wal").c_str(), &wal);
  {
    // The size limit is 8 KiB above the larger of the two files, so a 256 KiB message cannot fit;
    // Active() must be true or the test would prove nothing.
    TFileSizeLimit full(static_cast<rlim_t>(std::max(db.st_size, wal.st_size) + 8192));
    ASSERT_TRUE(full.Active());
    try {
      j->AddInbound(Mo("2", "601000123", std::string(256 * 1024, 'z')));
      ADD_FAILURE() << "wrote past the limit";
    } catch (const EJournalError& e) {
      EXPECT_EQ(e.Reason(), EJournalError::Full) << e.Message();
      // The message carries the system's text for EFBIG.
      EXPECT_EQ(e.Message(), Format(SJournalFull, File, SysErrorMessage(EFBIG)));
    }
  }
  // Past the block the same journal writes again.
  const std::int64_t after = j->AddInbound(Mo("3", "601000123", "after"));
  EXPECT_GT(after, before);
  const std::vector<TJournalRow> rows = j->Query({});
  // The failed message left no row; rows come newest first.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Content, "after");
  EXPECT_EQ(rows[1].Content, "before");
}

TEST_F(JournalFileTest, RetentionPrunesOldMessagesAtOpenButNeverTheOutbox) {
  {
    std::unique_ptr<TJournal> j = Open();
    // 200 days back: three sent outbound messages, one inbound message and one still-queued
    // outbound message.
    Clock = T0 - 200 * Day;
    const std::int64_t session = j->BeginSession("1000");
    for (int i = 0; i < 3; ++i) {
      const std::int64_t m = j->AddOutbound(Sms("60100012" + std::to_string(i), "old"));
      j->Sent(m, session, 1001 + i);
    }
    j->AddInbound(Mo("9", "601000999", "old inbound"));
    j->AddOutbound(Sms("601000555", "still queued"), TJournalState::Queued);
    // 179 days back is inside the 180-day default, so this message stays.
    Clock = T0 - 179 * Day;
    j->AddInbound(Mo("10", "601000999", "recent"));
  }
  Clock = T0;
  TJournalOptions bounded = Options();
  bounded.PruneLimit = 3;
  // Four old messages may go (three sent and one inbound); a limit of 3 takes three, and the
  // returned journal closes at the end of the statement.
  EXPECT_EQ(Open(bounded)->Pruned(), 3) << "at most PruneLimit at one open";
  std::unique_ptr<TJournal> j = Open(bounded);
  // The next open takes the fourth.
  EXPECT_EQ(j->Pruned(), 1);
  std::vector<std::string> left;
  for (const TJournalRow& r : j->Query({})) left.push_back(r.Content);
  // The queued message stays although it is 200 days old; newest first.
  EXPECT_EQ(left, (std::vector<std::string>{"recent", "still queued"}));
  TRawDB raw(File);
  // No change outlives its message.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM changes WHERE message NOT IN (SELECT id FROM messages)"), 0);
  // Session 1000 goes once all of its messages are gone.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sessions"), 0) << "a session without messages goes with them";

  Clock = T0 + 1000 * Day;
  TJournalOptions keep = Options();
  // Retention 0 keeps everything, even 1000 days later.
  keep.RetentionDays = 0;
  EXPECT_EQ(Open(keep)->Pruned(), 0);
  TJournalOptions reader = Options(TJournalOptions::Read);
  EXPECT_EQ(Open(reader)->Pruned(), 0) << "a reader prunes nothing";
  // Both remaining rows are still there after the opens that pruned nothing.
  EXPECT_EQ(Open(keep)->Query({}).size(), 2u);
}

// Sessions go with the last message that refers to them, inbound or outbound, and never
// before it: no message is left naming a session that is gone.
TEST_F(JournalFileTest, ASessionIsPrunedOnceNoMessageRefersToIt) {
  struct TCase {
    const char* Name;
    std::vector<std::int64_t> Inbound;   // times of its inbound messages, from T0
    std::vector<std::int64_t> Outbound;  // times of its outbound messages
    bool Kept;
  };
  // The 180-day retention measured from T0.
  const std::int64_t cutoff = -180 * Day;
  const std::vector<TCase> cases{
      {"no message", {}, {}, false},
      {"old inbound only", {-200 * Day, -190 * Day}, {}, false},
      {"old outbound only", {}, {-200 * Day}, false},
      {"a recent inbound one", {-200 * Day, -100 * Day}, {}, true},
      {"a recent outbound one", {-200 * Day}, {-100 * Day}, true},
      // the second message comes within the hour of the session's mark, which does not move
      // for it: the session stays while that message does
      {"inbound on both sides of the cutoff", {cutoff - 30 * 60000, cutoff + 20 * 60000}, {}, true},
      {"inbound just before the cutoff", {cutoff - 3 * Hour, cutoff - 2 * Hour - 30 * 60000}, {}, false},
  };
  // Session id to its case, so the checks can go by id.
  std::map<std::int64_t, const TCase*> sessions;
  {
    std::unique_ptr<TJournal> j = Open();
    for (const TCase& c : cases) {
      // Each session begins 200 days back; its messages then move the clock to their own times.
      Clock = T0 - 200 * Day;
      const std::int64_t session = j->BeginSession("1000");
      sessions[session] = &c;
      for (std::int64_t at : c.Inbound) {
        Clock = T0 + at;
        j->AddInbound(Mo("1", "601000123", c.Name), session);
      }
      for (std::int64_t at : c.Outbound) {
        Clock = T0 + at;
        // Sent in that session with platform id 1001.
        j->Sent(j->AddOutbound(Sms("601000123", c.Name)), session, 1001);
      }
    }
    Clock = T0 - 10 * Day;
    // A session 10 days old without messages must be kept.
    j->BeginSession("2000"); // recent, without messages: kept
  }
  // A pruning that stops at its limit leaves old inbound messages, and so their sessions.
  Clock = T0;
  TJournalOptions bounded = Options();
  bounded.PruneLimit = 2;
  Open(bounded);
  TRawDB raw(File);
  // All sessions remain, even the one with no messages: a pruning cut short by its limit removes
  // no session at all.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sessions"), static_cast<int>(sessions.size()) + 1);
  // An open without a limit finishes the pruning.
  Open();
  for (const auto& [id, c] : sessions)
    EXPECT_EQ(raw.Int("SELECT count(*) FROM sessions WHERE id = " + std::to_string(id)), c->Kept ? 1 : 0) << c->Name;
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sessions WHERE platform_session = '2000'"), 1);
  // No rows from foreign_key_check come back as an empty value.
  EXPECT_EQ(raw.Value("PRAGMA foreign_key_check"), "") << "a message names a session that is gone";
  EXPECT_EQ(raw.Int("SELECT count(*) FROM messages WHERE session IS NOT NULL AND session NOT IN (SELECT id FROM sessions)"), 0);
}

// A writer killed at a random moment: every row it was told had been written is there.
TEST_F(JournalFileTest, EveryAcknowledgedWriteSurvivesASigkill) {
  // A fresh seed on each run, so the kill falls at a different point each time.
  std::mt19937 random(std::random_device{}());
  // Gathered over all three rounds; each round reopens the file the killed writer left.
  std::set<int> acknowledged;
  for (int round = 0; round < 3; ++round) {
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const std::string file = File;
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(acks[0]);
      TJournal j(file, TJournalOptions{});
      // Each round numbers its ids from round*1000000+1, so ids never clash between rounds and
      // each platform_id reads back as an int.
      for (int i = round * 1000000 + 1;; ++i) {
        TJournalInbound m;
        m.PlatformId = std::to_string(i);
        m.Number = "601000123";
        m.Content = "message " + std::to_string(i);
        j.AddInbound(m);
        // The ack is sent only after AddInbound returned; the child exits if the pipe is gone.
        if (::write(acks[1], &i, sizeof i) != sizeof i) ::_exit(1);
      }
    }
    ::close(acks[1]);
    // The parent reads 5 to 300 acks before it kills the writer.
    const int killAfter = std::uniform_int_distribution<int>(5, 300)(random);
    int seen = 0;
    int value = 0;
    while (seen < killAfter && ::read(acks[0], &value, sizeof value) == sizeof value) {
      acknowledged.insert(value);
      ++seen;
    }
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // The writer loops forever, so only the signal should end it.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    // What it acknowledged before the signal is still in the pipe.
    while (::read(acks[0], &value, sizeof value) == sizeof value) acknowledged.insert(value);
    ::close(acks[0]);
  }
  ASSERT_FALSE(acknowledged.empty());
  TRawDB raw(File);
  std::set<int> stored;
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw.Handle(), "SELECT platform_id FROM messages", -1, &stmt, nullptr), SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) stored.insert(sqlite3_column_int(stmt, 0));
  sqlite3_finalize(stmt);
  for (int id : acknowledged) EXPECT_TRUE(stored.count(id)) << "acknowledged " << id << " is missing";
  // Besides having every acknowledged row, the file must be whole.
  EXPECT_EQ(raw.Value("PRAGMA integrity_check"), "ok");
}

} // namespace
