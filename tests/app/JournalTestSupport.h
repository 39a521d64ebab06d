#pragma once
// What the journal's tests share: a folder of their own, a clock they set, a journal on a
// file in that folder, and the file itself read with SQLite directly.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/Journal.h"
#include "support/TempDir.h"

namespace lork::journaltest {

// 2024-05-07T12:00:00Z
inline constexpr std::int64_t T0 = 1715083200000;
inline constexpr std::int64_t Day = 86400000;
inline constexpr std::int64_t Hour = 3600000;

// The process's time zone for as long as it lives.
class TTimeZone {
public:
  explicit TTimeZone(const char* aZone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", aZone, 1);
    tzset();
  }
  ~TTimeZone() {
    if (FOld) setenv("TZ", FOld->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  TTimeZone(const TTimeZone&) = delete;
  TTimeZone& operator=(const TTimeZone&) = delete;

private:
  std::optional<std::string> FOld;
};

// The file's content as SQLite reads it, for checks the journal's API does not offer.
class TRawDB {
public:
  explicit TRawDB(const std::string& aFile, int aFlags = SQLITE_OPEN_READWRITE) {
    if (sqlite3_open_v2(aFile.c_str(), &FDB, aFlags, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(FDB);
    sqlite3_busy_timeout(FDB, 5000);
  }
  ~TRawDB() { sqlite3_close_v2(FDB); }
  TRawDB(const TRawDB&) = delete;
  TRawDB& operator=(const TRawDB&) = delete;

  // The first column of the first row as text ("" for none or NULL).
  std::string Value(const std::string& aSQL) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDB, aSQL.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << aSQL << ": " << sqlite3_errmsg(FDB);
      return "";
    }
    std::string result;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return result;
  }
  int Int(const std::string& aSQL) { return std::atoi(Value(aSQL).c_str()); }
  bool Exec(const std::string& aSQL) {
    char* error = nullptr;
    const bool ok = sqlite3_exec(FDB, aSQL.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << aSQL << ": " << (error ? error : "?");
    sqlite3_free(error);
    return ok;
  }
  sqlite3* Handle() const { return FDB; }

private:
  sqlite3* FDB = nullptr;
};

inline int ModeOf(const std::string& aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs aCheck in a child process (as the user "nobody" when aAsNobody) and returns its exit
// status: what a check that needs another process, or a user root is not, returns.
inline int InChild(const std::function<int()>& aCheck, bool aAsNobody = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (aAsNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    int code = 101;
    try {
      code = aCheck();
    } catch (...) {
      code = 102;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

class JournalFixture : public ::testing::Test {
protected:
  TTempDir Dir;
  std::int64_t Clock = T0;
  std::string File = Dir.File("journal.db");

  TJournalOptions Options(TJournalOptions::TMode aMode = TJournalOptions::Write) {
    TJournalOptions o;
    o.Mode = aMode;
    o.BusyTimeoutMs = 2000;
    o.Clock = [this] { return Clock; };
    return o;
  }
  std::unique_ptr<TJournal> Open(TJournalOptions aOptions) { return std::make_unique<TJournal>(File, std::move(aOptions)); }
  std::unique_ptr<TJournal> Open() { return Open(Options()); }

  static TJournalOutbound Sms(const std::string& aNumber, const std::string& aText) {
    TJournalOutbound m;
    m.Number = aNumber;
    m.Content = aText;
    m.AppAddr = "1234";
    return m;
  }
  static TJournalInbound Mo(const std::string& aId, const std::string& aNumber, const std::string& aText) {
    TJournalInbound m;
    m.PlatformId = aId;
    m.Number = aNumber;
    m.Content = aText;
    m.AppAddr = "1234";
    return m;
  }
};

} // namespace lork::journaltest
