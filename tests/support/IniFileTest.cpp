/*
 * Tests TMemIniFile, an INI file held in memory. On load it parses text into sections and lines.
 * Reads look up the first matching section and key in any letter case. Writes check input, then
 * edit in place or append. SaveToDisk writes the whole text out. The on-disk tests check that
 * loading refuses anything but a small regular file, giving a reason. A save keeps the old file
 * whole on failure and leaves no temporary file behind. It keeps or narrows file modes, writes
 * through symbolic links and falls back to an in-place rewrite when the folder cannot take new
 * files.
 */
#include "support/IniFile.h"

#include <fcntl.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "support/LocalFile.h"

using namespace lork;

namespace {

using namespace std::string_literals;

// Builds an INI from text alone, with no file name.
TMemIniFile FromText(const std::string& aText) {
  TMemIniFile ini;
  ini.SetText(aText);
  return ini;
}

// Joins a section's lines with "|" so a whole section compares as one string.
std::string SectionLines(const TMemIniFile& aIni, const std::string& aSection) {
  TStringList lines;
  aIni.ReadSectionLines(aSection, lines);
  std::string r;
  for (int i = 0; i < lines.Count(); ++i) r += (i ? "|" : "") + lines[i];
  return r;
}

struct TLoadCase {
  std::string File;
  std::string Expected; // Text() after loading
};

// Lines before the first section, comments and blank lines are dropped. Spaces and tabs around
// names and values are trimmed, and a line is split at its first "=". Lines with no "=" are kept.
// CRLF, LF or CR alone each end a line. Text() writes CRLF and puts a blank line after each
// section, and with no section it is "". "[]" is a section with an empty name, "[[x]]" is a
// section named "[x]", and "[y" has no closing bracket, so it is a plain line.
TEST(MemIniFileTest, LoadingFollowsTheFileRules) {
  const std::array<TLoadCase, 12> cases{{
      {"[A]\r\nk=v\r\n", "[A]\r\nk=v\r\n\r\n"},
      {"  [ A b ]  \r\n  key  =  some value  \r\n", "[A b]\r\nkey=some value\r\n\r\n"},
      {"\t[A]\t\r\n\tk\t=\tv\t\r\n", "[A]\r\nk=v\r\n\r\n"},
      {"before=dropped\r\nalso dropped\r\n[A]\r\nk=v\r\n", "[A]\r\nk=v\r\n\r\n"},
      {"[A]\r\n; comment\r\n  ;indented comment\r\n\r\n   \r\nk=v\r\n", "[A]\r\nk=v\r\n\r\n"},
      {"[A]\r\nk=a=b\r\n", "[A]\r\nk=a=b\r\n\r\n"},                       // split at the first "="
      {"[A]\r\n  free text line  \r\n", "[A]\r\nfree text line\r\n\r\n"}, // kept as it stands
      {"[A]\nk=v\n[B]\rx=1\r", "[A]\r\nk=v\r\n\r\n[B]\r\nx=1\r\n\r\n"},  // LF or CR alone
      {"[A]\r\nk=\r\n=v\r\n", "[A]\r\nk=\r\n=v\r\n\r\n"},
      {"[]\r\n[[x]]\r\n[y\r\n", "[]\r\n\r\n[[x]]\r\n[y\r\n\r\n"},         // "[y" is a line of "[x]"
      {"; only comments\r\n\r\n", ""},
      {"", ""},
  }};
  for (const auto& c : cases) EXPECT_EQ(FromText(c.File).Text(), c.Expected) << c.File;
}

// A second section whose name differs only in case is kept for writing back but never read, and a
// repeated key also yields its first value.
TEST(MemIniFileTest, NamesIgnoreCaseAndTheFirstOccurrenceCounts) {
  TMemIniFile ini = FromText(
      "[LORK-Client]\r\nreconnecttimeout=30\r\nLogFile=first.log\r\nLOGFILE=second.log\r\n"
      "[lork-client]\r\nInquireLinkTimeout=99\r\n"
      "[LORK]\r\nUser=alice\r\n");
  EXPECT_EQ(ini.ReadInt("LORK-Client", "ReconnectTimeout", 60), 30);
  EXPECT_EQ(ini.ReadInt("lork-CLIENT", "RECONNECTTIMEOUT", 60), 30);
  EXPECT_EQ(ini.ReadValue("LORK-Client", "logfile", "NUL"), "first.log");
  // The repeated section is not read...
  EXPECT_EQ(ini.ReadInt("LORK-Client", "InquireLinkTimeout", 60), 60);
  EXPECT_EQ(SectionLines(ini, "LORK-CLIENT"), "reconnecttimeout=30|LogFile=first.log|LOGFILE=second.log");
  // ...but nothing of the file is lost when it is written back.
  EXPECT_NE(ini.Text().find("[lork-client]\r\nInquireLinkTimeout=99\r\n"), std::string::npos);
  EXPECT_EQ(ini.ReadValue("lork", "USER", ""), "alice");
  EXPECT_TRUE(ini.SectionExists("lork"));
  EXPECT_FALSE(ini.SectionExists("LORK-Save"));
  EXPECT_TRUE(ini.ValueExists("LORK", "user"));
  EXPECT_FALSE(ini.ValueExists("LORK", "Password"));
  EXPECT_EQ(SectionLines(ini, "missing"), "");
}

// ReadInt takes decimal, or hex with "0x", "0X" or "$", with an optional sign before. Hex fills 32
// bits, so "0xFFFFFFFF" is -1. Anything else, or a value out of range, gives the default. ReadFlag
// is false only for a value that reads as 0; when the value does not parse, the default applies.
TEST(MemIniFileTest, ReadIntAndFlag) {
  struct TCase {
    std::string Value;
    int Int;   // with default 7
    bool Flag; // with default true
  };
  const std::array<TCase, 20> cases{{
      {"42", 42, true},
      {"0", 0, false},
      {"-3", -3, true},
      {"+5", 5, true},
      {"0x1F", 31, true},
      {"0X1f", 31, true},
      {"$ff", 255, true},
      {"0xFFFFFFFF", -1, true},
      {"-$10", -16, true},
      {"2147483647", 2147483647, true},
      {"-2147483648", -2147483647 - 1, true},
      {"2147483648", 7, true},   // out of range: the default
      {"0x100000000", 7, true},
      {"", 7, true},
      {"abc", 7, true},
      {"12abc", 7, true},
      {"1.5", 7, true},
      {"0x", 7, true},
      {"$", 7, true},
      {"- 1", 7, true},
  }};
  for (const auto& c : cases) {
    TMemIniFile ini = FromText("[S]\r\nk=" + c.Value + "\r\n");
    EXPECT_EQ(ini.ReadInt("S", "k", 7), c.Int) << '"' << c.Value << '"';
    EXPECT_EQ(ini.ReadFlag("S", "k", true), c.Flag) << '"' << c.Value << '"';
  }
  TMemIniFile ini = FromText("[S]\r\nzero=0\r\nbad=x\r\n");
  EXPECT_FALSE(ini.ReadFlag("S", "zero", true));
  EXPECT_FALSE(ini.ReadFlag("S", "bad", false));
  EXPECT_FALSE(ini.ReadFlag("S", "missing", false));
  EXPECT_TRUE(ini.ReadFlag("Missing", "missing", true));
  EXPECT_EQ(ini.ReadInt("S", "missing", -9), -9);
  EXPECT_EQ(ini.ReadValue("S", "missing", "dflt"), "dflt");
}

// A write replaces the first matching line in place, using the writer's spelling of the key. A new
// key goes at the end of its own section, and a new section goes after the last one. The comment
// before the first section is lost, since loading dropped it.
TEST(MemIniFileTest, WritingReplacesInPlaceOrAppends) {
  TMemIniFile ini = FromText("; old comment\r\n[A]\r\none=1\r\nHTTPReadTimeout=100\r\nthree=3\r\n[B]\r\nb=2\r\n");
  ini.WriteValue("a", "ONE", "uno");            // in place, in the writer's letter case
  ini.WriteInt("A", "HttpReadTimeout", 5000);   // found whatever the case
  ini.WriteValue("A", "four", "4");             // end of its own section, not of the file
  ini.WriteValue("C", "new", "");               // new section after the last; empty value kept
  ini.WriteFlag("C", "yes", true);
  ini.WriteFlag("C", "no", false);
  ini.WriteInt("C", "neg", -2147483647 - 1);
  EXPECT_EQ(ini.Text(),
            "[A]\r\nONE=uno\r\nHttpReadTimeout=5000\r\nthree=3\r\nfour=4\r\n\r\n"
            "[B]\r\nb=2\r\n\r\n"
            "[C]\r\nnew=\r\nyes=1\r\nno=0\r\nneg=-2147483648\r\n\r\n");
  // A key that is present but empty returns "", not the default.
  EXPECT_EQ(ini.ReadValue("C", "new", "default"), ""); // present but empty: not the default
  EXPECT_TRUE(ini.ReadFlag("C", "yes", false));
  EXPECT_FALSE(ini.ReadFlag("C", "no", true));
}

// DeleteKey removes one line in one section. An absent section or key is a silent no-op, and a
// section left with no keys still exists.
TEST(MemIniFileTest, DeleteKeyRemovesOnlyThatLine) {
  TMemIniFile ini = FromText("[LORK]\r\nUser=bob\r\nPassword=pw\r\nAPP_ADDR=1\r\n[Other]\r\nPassword=x\r\n");
  ini.DeleteKey("lork", "PASSWORD");
  ini.DeleteKey("LORK", "absent");
  ini.DeleteKey("Absent", "User");
  EXPECT_EQ(ini.Text(), "[LORK]\r\nUser=bob\r\nAPP_ADDR=1\r\n\r\n[Other]\r\nPassword=x\r\n\r\n");
  ini.DeleteKey("Other", "Password");
  EXPECT_TRUE(ini.SectionExists("Other"));
  EXPECT_EQ(ini.ReadValue("Other", "Password", "none"), "none");
}

// Names and values are trimmed as they are written, so memory matches what a reload would give.
// Line breaks anywhere, "=" in a key, an empty or blank key, and a key that starts with ";" or "["
// all throw EIniFileError, and the text in memory stays unchanged.
TEST(MemIniFileTest, WritingKeepsWhatTheFileCanHold) {
  TMemIniFile ini;
  // Blanks around names and values would be lost on the next load; they go at once.
  ini.WriteValue(" S ", " key ", "  v  ");
  EXPECT_EQ(ini.Text(), "[S]\r\nkey=v\r\n\r\n");
  EXPECT_EQ(ini.ReadValue("S", "key", ""), "v");

  struct TCase {
    std::string Section, Key, Value;
  };
  const std::array<TCase, 9> bad{{
      {"S", "k", "line\r\nbreak"},
      {"S", "k", "[X]\nk=v"},
      {"S\nT", "k", "v"},
      {"S\r[T]", "k", "v"},
      {"S", "a=b", "v"},
      {"S", "", "v"},
      {"S", "   ", "v"},
      {"S", ";k", "v"},
      {"S", "[k", "v]"},
  }};
  for (const auto& c : bad) {
    EXPECT_THROW(ini.WriteValue(c.Section, c.Key, c.Value), EIniFileError)
        << '"' << c.Section << "\" \"" << c.Key << "\" \"" << c.Value << '"';
    EXPECT_EQ(ini.Text(), "[S]\r\nkey=v\r\n\r\n") << "memory changed by a rejected write";
  }
}

// Each on-disk test gets its own fresh temporary folder.
class IniFileOnDiskTest : public ::testing::Test {
protected:
  TTempDir FDir;
};

// A missing file loads as empty and is not created; an empty name behaves the same and reads
// defaults.
TEST_F(IniFileOnDiskTest, MissingFileIsEmptyAndNotCreated) {
  std::string name = FDir.File("absent.INI");
  TMemIniFile ini(name);
  EXPECT_EQ(ini.FileName(), name);
  EXPECT_EQ(ini.Text(), "");
  EXPECT_EQ(ini.ReadValue("LORK-Client", "LogFile", "NUL"), "NUL");
  EXPECT_EQ(FDir.EntryCount(), 0);

  TMemIniFile unnamed("");
  EXPECT_EQ(unnamed.ReadInt("A", "b", 3), 3);
}

// A FIFO, a folder, /dev/zero, a file one byte over MaxIniFileSize, a symbolic-link loop and an
// unreadable file must each fail at once. The message is "Cannot open file", the quoted name, and
// the system's reason.
TEST_F(IniFileOnDiskTest, WhatIsNotASmallRegularFileIsRefusedAtOnceSayingWhy) {
  const std::string fifo = FDir.File("fifo.INI");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = FDir.File("big.INI");
  TTempDir::Write(big, "");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(MaxIniFileSize) + 1), 0);
  const std::string loop = FDir.File("loop.INI");
  ASSERT_EQ(::symlink(FDir.File("loop2.INI").c_str(), loop.c_str()), 0);
  ASSERT_EQ(::symlink(loop.c_str(), FDir.File("loop2.INI").c_str()), 0);
  const std::string locked = FDir.File("locked.INI");
  TTempDir::Write(locked, "[LORK]\r\nUSER=x\r\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

  struct TCase {
    std::string File, Reason;
  };
  std::vector<TCase> cases{
      {fifo, "Not a regular file"},
      {FDir.Path().string(), "Is a directory"},
      {"/dev/zero", "Not a regular file"}, // endless
      {big, "The file is larger than " + std::to_string(MaxIniFileSize) + " bytes"},
      {loop, "Too many levels of symbolic links"},
  };
  // Root can read a mode-0 file, so the permission case is checked only for other users.
  if (::geteuid() != 0) cases.push_back({locked, "Permission denied"}); // root reads it anyway
  for (const auto& c : cases) {
    // Each load runs on its own thread with a five-second limit, so a load that blocks shows up as
    // a failure instead of hanging the whole suite.
    auto load = std::async(std::launch::async, [&] {
      try {
        TMemIniFile ini(c.File);
        return std::string("loaded");
      } catch (const EFileError& e) {
        return e.Message();
      }
    });
    const bool quick = load.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opening the FIFO for writing gives a reader blocked in open its writer, so the thread can
    // finish and load.get() returns.
    if (!quick) ::close(::open(c.File.c_str(), O_WRONLY | O_NONBLOCK)); // frees a reader stuck on the FIFO
    EXPECT_TRUE(quick) << c.File;
    EXPECT_EQ(load.get(), "Cannot open file \"" + c.File + "\". " + c.Reason);
  }
}

// The three-byte mark is skipped only at the very start of the file; inside a value it is kept as
// plain bytes.
TEST_F(IniFileOnDiskTest, AByteOrderMarkIsSkipped) {
  const std::string name = FDir.File("bom.INI");
  TTempDir::Write(name, "\xEF\xBB\xBF[LORK]\r\nUSER=demo\r\n[LORK-Client]\r\nLogFile=a.log\r\n");
  TMemIniFile ini(name);
  EXPECT_EQ(ini.ReadValue("LORK", "USER", "?"), "demo");
  EXPECT_EQ(ini.ReadValue("LORK-Client", "LogFile", "?"), "a.log");
  // Only a mark at the very start is one.
  TTempDir::Write(name, "[A]\r\nk=\xEF\xBB\xBFv\r\n");
  EXPECT_EQ(TMemIniFile(name).ReadValue("A", "k", "?"), "\xEF\xBB\xBFv");
}

// Saving rewrites everything in normal form: the comment is gone, LF becomes CRLF, values are
// trimmed, and new keys and sections are appended. Reloading yields exactly the saved text, and
// EntryCount shows that no temporary file was left.
TEST_F(IniFileOnDiskTest, SaveRewritesWholeFileAndReloads) {
  std::string name = FDir.File("app.INI");
  TTempDir::Write(name, "; a comment\n[LORK-Client]\n  LogFile = app.log \n\n[LORK]\nUser=bob\nGP_SSL_METHOD=9\n");
  TMemIniFile ini(name);
  ini.WriteValue("LORK", "Password", "secret");
  ini.WriteInt("LORK-Save", "VP.Hours", 24);
  ini.SaveToDisk();
  const std::string expected =
      "[LORK-Client]\r\nLogFile=app.log\r\n\r\n"
      "[LORK]\r\nUser=bob\r\nGP_SSL_METHOD=9\r\nPassword=secret\r\n\r\n"
      "[LORK-Save]\r\nVP.Hours=24\r\n\r\n";
  EXPECT_EQ(TTempDir::Read(name), expected);
  EXPECT_EQ(FDir.EntryCount(), 1) << "a temporary file was left behind";

  TMemIniFile again(name);
  EXPECT_EQ(again.Text(), expected);
  EXPECT_EQ(again.ReadInt("LORK-Save", "vp.hours", 0), 24);
}

TEST_F(IniFileOnDiskTest, SaveWorksForLongestFileName) {
  // The name is 254 characters, just under the usual 255-byte limit for one name, and the save
  // must still succeed.
  std::string name = FDir.File(std::string(250, 'n') + ".INI");
  TMemIniFile ini(name);
  ini.WriteInt("A", "k", 1);
  ini.SaveToDisk();
  EXPECT_EQ(TTempDir::Read(name), "[A]\r\nk=1\r\n\r\n");
}

// A save keeps the mode of an existing file, and a new file gets 0600. With SetOwnerOnly the
// existing mode is masked to its owner bits: 0644 becomes 0600 and 0755 becomes 0700.
TEST_F(IniFileOnDiskTest, SaveKeepsModeOfExistingFileAndCreatesPrivateOne) {
  std::string existing = FDir.File("shared.INI");
  TTempDir::Write(existing, "[A]\r\nk=1\r\n");
  ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
  TMemIniFile a(existing);
  a.WriteInt("A", "k", 2);
  a.SaveToDisk();
  struct stat st;
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file may hold the login password: only its owner may read it.
  std::string fresh = FDir.File("new.INI");
  TMemIniFile b(fresh);
  b.WriteValue("LORK", "Password", "pw");
  b.SaveToDisk();
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Owner-only narrows the mode of a file that exists (keeping the owner's own bits).
  for (mode_t mode : {0644, 0755, 0600}) {
    ASSERT_EQ(chmod(existing.c_str(), mode), 0);
    TMemIniFile c(existing);
    c.SetOwnerOnly(true);
    c.SaveToDisk();
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 0700) << std::oct << mode;
  }
}

// The save follows the link: the target gets the new text and the link itself stays a link.
TEST_F(IniFileOnDiskTest, SaveThroughSymbolicLinkReplacesTheTarget) {
  std::string target = FDir.File("real.INI"), link = FDir.File("link.INI");
  TTempDir::Write(target, "[A]\r\nk=1\r\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  TMemIniFile ini(link);
  ini.WriteInt("A", "k", 2);
  ini.SaveToDisk();
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(TTempDir::Read(target), "[A]\r\nk=2\r\n\r\n");
}

// Every failed save throws "Cannot create file", the quoted name and the system's reason. The copy
// in memory and the folder's entry count stay unchanged.
TEST_F(IniFileOnDiskTest, SaveFailureNamesTheFileAndLosesNothing) {
  std::string blocker = FDir.File("plain-file");
  TTempDir::Write(blocker, "x");
  std::string becomesDirectory = FDir.File("dir.INI");
  struct TCase {
    std::string Name;
    std::string Reason;
  };
  const std::array<TCase, 4> cases{{
      {"", "No such file or directory"},
      {FDir.File("no/such/dir/x.INI"), "No such file or directory"},
      {blocker + "/x.INI", "Not a directory"},
      {becomesDirectory, "Is a directory"},
  }};
  for (const auto& c : cases) {
    TMemIniFile ini(c.Name); // none of them exists yet: an empty INI
    ini.WriteValue("A", "k", "v");
    if (c.Name == becomesDirectory) {
      // The folder is made only after construction, so the load sees nothing there and only the
      // save meets a folder.
      ASSERT_EQ(mkdir(becomesDirectory.c_str(), 0755), 0);
    }
    int before = FDir.EntryCount();
    try {
      ini.SaveToDisk();
      ADD_FAILURE() << "saving to \"" << c.Name << "\" was reported as success";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + c.Name + "\". " + c.Reason) << c.Name;
    }
    EXPECT_EQ(ini.ReadValue("A", "k", ""), "v") << "memory copy changed";
    EXPECT_EQ(FDir.EntryCount(), before) << "a temporary file was left behind for " << c.Name;
  }
}

// A folder must fail the load with its reason, not load as an empty INI.
TEST_F(IniFileOnDiskTest, UnreadableFileIsAnErrorNotAnEmptyIni) {
  // Starting empty would let the next save overwrite the settings.
  std::string name = FDir.File("dir.INI");
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  try {
    TMemIniFile ini(name);
    ADD_FAILURE() << "a directory was read as an INI file";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name + "\". Is a directory");
  }
}

// Child side: saves under a file size limit, prints the error and exits 0 when the save
// failed as it should, 1 when it was reported as success.
void SaveWithFileSizeLimit(const TMemIniFile& aIni, rlim_t aLimit) {
  // With SIGXFSZ ignored, going past the size limit makes the write fail with an error instead of
  // killing the child. _Exit leaves without running the test framework's exit handlers.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{aLimit, aLimit};
  setrlimit(RLIMIT_FSIZE, &limit);
  try {
    aIni.SaveToDisk();
    std::fprintf(stderr, "saved");
    std::_Exit(1);
  } catch (const EFileError& e) {
    std::fprintf(stderr, "%s", e.what());
    std::_Exit(0);
  }
}

// A write that fails half-way (the file size limit stops it) must leave the old file as
// it was. Run in a child process, as the limit applies to the whole process.
TEST_F(IniFileOnDiskTest, WriteFailingHalfWayKeepsTheOldFile) {
  // 2000 keys make the text far larger than the 4096-byte limit, so the write stops part way
  // through. EXPECT_EXIT runs the save in a child and matches its stderr.
  std::string name = FDir.File("big.INI");
  const std::string old = "[A]\r\nk=old\r\n\r\n";
  TTempDir::Write(name, old);
  TMemIniFile ini(name);
  for (int i = 0; i < 2000; ++i) ini.WriteInt("A", "key" + std::to_string(i), i);

  EXPECT_EXIT(SaveWithFileSizeLimit(ini, 4096), ::testing::ExitedWithCode(0),
              "Cannot create file \".*big.INI\". File too large");
  EXPECT_EQ(TTempDir::Read(name), old);
  EXPECT_EQ(FDir.EntryCount(), 1) << "a temporary file was left behind";
}

// Child side: as a user who may write the file but not its folder, saves and checks what the
// file holds afterwards. Exits 0 when the save rewrote the same file with the new content.
void SaveWithoutWritableFolder(const std::string& aDir, const std::string& aName) {
  // Exit codes: 3 means setup failed, 1 the save threw, 2 the file was replaced by a new one, 4
  // the content is wrong. As root, the file is given to the 65534 ids and the process drops to
  // them, because root would pass the folder's permission check.
  if (geteuid() == 0) {
    // root writes anywhere: the save runs as "nobody", who owns only the file
    if (chown(aName.c_str(), 65534, 65534) != 0 || chmod(aDir.c_str(), 0755) != 0) std::_Exit(3);
    if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(3);
  } else if (chmod(aDir.c_str(), 0555) != 0) {
    std::_Exit(3);
  }
  struct stat before {}, after {};
  if (stat(aName.c_str(), &before) != 0) std::_Exit(3);
  try {
    TMemIniFile ini(aName);
    ini.WriteValue("A", "k", "new");
    ini.WriteValue("B", "added", "1");
    ini.SaveToDisk();
  } catch (const EFileError& e) {
    std::fprintf(stderr, "%s", e.what());
    std::_Exit(1);
  }
  // An unchanged inode shows that the file was rewritten in place rather than replaced.
  if (stat(aName.c_str(), &after) != 0 || after.st_ino != before.st_ino) std::_Exit(2);
  const std::string text = TTempDir::Read(aName);
  std::fprintf(stderr, "%s", text.c_str());
  std::_Exit(text == "[A]\r\nk=new\r\n\r\n[B]\r\nadded=1\r\n\r\n" ? 0 : 4);
}

TEST_F(IniFileOnDiskTest, FolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
  const std::string name = FDir.File("settings.INI");
  TTempDir::Write(name, "[A]\r\nk=old\r\n\r\n");
  ASSERT_EQ(chmod(name.c_str(), 0666), 0);
  // The save must fall back to rewriting the file in place, keeping the new content, when its
  // folder refuses new files.
  EXPECT_EXIT(SaveWithoutWritableFolder(FDir.Path().string(), name), ::testing::ExitedWithCode(0), "k=new");
  // Makes the folder writable again so TTempDir can remove it, whichever mode the child left.
  chmod(FDir.Path().c_str(), 0755); // for the clean-up, as a non-root user
  EXPECT_EQ(FDir.EntryCount(), 1) << "nothing but the file itself";
}

TEST_F(IniFileOnDiskTest, WritableFolderGetsTheFileReplacedWhole) {
  // The atomic path stays the rule: a new file takes the old one's place.
  const std::string name = FDir.File("settings.INI");
  TTempDir::Write(name, "[A]\r\nk=old\r\n\r\n");
  struct stat before {}, after {};
  ASSERT_EQ(stat(name.c_str(), &before), 0);
  TMemIniFile ini(name);
  ini.WriteValue("A", "k", "new");
  ini.SaveToDisk();
  ASSERT_EQ(stat(name.c_str(), &after), 0);
  // A changed inode shows that a new file took the old one's place when the folder allows it.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(TTempDir::Read(name), "[A]\r\nk=new\r\n\r\n");
  EXPECT_EQ(FDir.EntryCount(), 1);
}

} // namespace
