// The journal's connections write the write-ahead log through their own file layer, which
// gathers a commit's appends into one write. What other connections and a recovery after a
// crash read must be what SQLite wrote, whatever the shape of the commit.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/JournalTestSupport.h"
#include "app/SQLite.h"
#include "support/TempDir.h"

namespace lork {
namespace {

using journaltest::TRawDB;

struct TCommitShape {
  const char* Name;
  int Commits;      // transactions
  int RowsEach;     // rows inserted by each
  int Bytes;        // size of a row's text
  int CachePages;   // the writer's page cache: a small one spills pages to the log mid-commit
  bool Rewrite;     // each transaction also updates every row so far (pages written again)
};

class SQLiteLogTest : public ::testing::TestWithParam<TCommitShape> {};

// Opens the copy of a database and its log that a crash would leave (no shared memory: the
// log is read afresh and each frame's checksum checked).
std::string CopyAsAfterACrash(const TTempDir& aDir, const std::string& aFile) {
  const std::string copy = aDir.File("copy.db");
  std::filesystem::copy_file(aFile, copy);
  std::filesystem::copy_file(aFile + "-wal", copy + "-wal");
  return copy;
}

TEST_P(SQLiteLogTest, EveryCommitIsInTheLogForOtherConnectionsAndForARecovery) {
  const TCommitShape& shape = GetParam();
  TTempDir dir;
  const std::string file = dir.File("log.db");
  TSQLiteDB db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.Exec("PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
  db.Exec(("PRAGMA cache_size=" + std::to_string(shape.CachePages)).c_str());
  db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT); CREATE INDEX t_by_k ON t(k)");
  TRawDB reader(file, SQLITE_OPEN_READONLY);
  std::int64_t rows = 0, sum = 0;
  for (int c = 0; c < shape.Commits; ++c) {
    TSQLiteTransaction transaction(db);
    for (int r = 0; r < shape.RowsEach; ++r) {
      ++rows;
      // k scatters the index entries over its pages
      const std::int64_t k = (rows * 7919) % 10007;
      TSQLiteStmt(db, "INSERT INTO t(k, v) VALUES(?1, ?2)").Bind(1, k).Bind(2, std::string(shape.Bytes, 'a' + rows % 26)).Run();
      sum += k;
    }
    if (shape.Rewrite) {
      db.Exec("UPDATE t SET k = k + 1");
      sum += rows;
    }
    transaction.Commit();
    // Another connection, on SQLite's own files, sees the commit at once.
    ASSERT_EQ(reader.Int("SELECT count(*) FROM t"), rows) << "after commit " << c;
    ASSERT_EQ(reader.Value("SELECT sum(k) FROM t"), std::to_string(sum)) << "after commit " << c;
  }
  EXPECT_EQ(reader.Value("SELECT sum(length(v)) FROM t"), std::to_string(rows * shape.Bytes));
  EXPECT_EQ(reader.Value("PRAGMA integrity_check"), "ok");
  // Nothing of it was copied into the database yet: all of it is in the log.
  ASSERT_GT(std::filesystem::file_size(file + "-wal"), 0u);
  const std::string copy = CopyAsAfterACrash(dir, file);
  TRawDB recovered(copy, SQLITE_OPEN_READWRITE);
  EXPECT_EQ(recovered.Int("SELECT count(*) FROM t"), rows);
  EXPECT_EQ(recovered.Value("SELECT sum(k) FROM t"), std::to_string(sum));
  EXPECT_EQ(recovered.Value("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SQLiteLogTest,
    ::testing::Values(
        // a message a commit, as the journal writes them
        TCommitShape{"SmallCommits", 200, 1, 120, 2000, false},
        // a commit larger than the cache: pages go to the log before the commit, and those
        // written again are overwritten in place, their checksums rewritten at the end
        TCommitShape{"SpilledAndRewritten", 3, 600, 300, 10, true},
        // a commit of several megabytes (a pruning, a large MMS) goes out in pieces
        TCommitShape{"LargerThanOneWrite", 2, 40, 60000, 2000, false}),
    [](const ::testing::TestParamInfo<TCommitShape>& aInfo) { return std::string(aInfo.param.Name); });

} // namespace
} // namespace lork
