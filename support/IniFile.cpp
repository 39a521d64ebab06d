#include "support/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "support/AuxStr.h"
#include "support/FileHandle.h"
#include "support/LocalFile.h"
#include "support/NumParse.h"
#include "support/SupportConsts.h"

namespace lork {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimBlanks(std::string_view s) { return TrimView(s, IsBlank); }

// Writes all of aText; 0 or the errno of the failed write.
int WriteAll(int aHandle, std::string_view aText) {
  size_t done = 0;
  while (done < aText.size()) {
    ssize_t n = write(aHandle, aText.data() + done, aText.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Decimal or "0x"/"$" hexadecimal with an optional sign; hexadecimal is a 32-bit pattern
// ($FFFFFFFF is -1), decimal must lie in the 32-bit range.
bool TryParseIniInt(std::string_view t, int& aValue) {
  t = TrimBlanks(t);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  bool hex = false;
  if (i < t.size() && t[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  std::uint64_t acc = 0;
  if (!ParseDigits(t.substr(i), hex ? 16 : 10, acc) || acc > 0xFFFFFFFFULL) return false;
  if (hex) {
    std::uint32_t bits = static_cast<std::uint32_t>(acc);
    if (neg) bits = 0u - bits;
    aValue = static_cast<std::int32_t>(bits);
    return true;
  }
  if (neg ? acc > 2147483648ULL : acc > 2147483647ULL) return false;
  aValue = neg ? static_cast<int>(-static_cast<long long>(acc)) : static_cast<int>(acc);
  return true;
}

[[noreturn]] void RaiseFileError(const char* aFormat, const std::string& aFileName, int aErrno) {
  throw EFileError(Format(aFormat, aFileName, SysErrorMessage(aErrno)));
}

} // namespace

TMemIniFile::TMemIniFile(std::string aFileName) : FFileName(std::move(aFileName)) { LoadFromFile(); }

const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view aName) const {
  aName = TrimBlanks(aName);
  for (const TSection& s : FSections)
    if (SameText(s.Name, aName)) return &s;
  return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view aName) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(aName));
}

std::string TMemIniFile::ReadValue(std::string_view aSection, std::string_view aKey, std::string_view aDefault) const {
  if (const TSection* s = FindSection(aSection)) {
    int i = s->Lines.IndexOfName(TrimBlanks(aKey));
    if (i >= 0) return s->Lines.ValueFromIndex(i);
  }
  return std::string(aDefault);
}

int TMemIniFile::ReadInt(std::string_view aSection, std::string_view aKey, int aDefault) const {
  if (const TSection* s = FindSection(aSection)) {
    int i = s->Lines.IndexOfName(TrimBlanks(aKey));
    int v;
    if (i >= 0 && TryParseIniInt(s->Lines.ValueFromIndex(i), v)) return v;
  }
  return aDefault;
}

bool TMemIniFile::ReadFlag(std::string_view aSection, std::string_view aKey, bool aDefault) const {
  return ReadInt(aSection, aKey, aDefault ? 1 : 0) != 0;
}

void TMemIniFile::WriteValue(std::string_view aSection, std::string_view aKey, std::string_view aValue) {
  std::string_view section = TrimBlanks(aSection), key = TrimBlanks(aKey), value = TrimBlanks(aValue);
  if (HasLineBreak(section)) throw EIniFileError(Format(SIniBadSection, std::string(aSection)));
  // A key must come back as a key when the file is read again: not empty, no "=", and
  // not looking like a comment or a section header.
  if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || key.front() == ';' ||
      key.front() == '[')
    throw EIniFileError(Format(SIniBadKey, std::string(aKey), std::string(section)));
  if (HasLineBreak(value)) throw EIniFileError(Format(SIniBadValue, std::string(key), std::string(section)));

  TSection* s = FindSection(section);
  if (!s) {
    FSections.push_back(TSection{std::string(section), TStringList()});
    s = &FSections.back();
  }
  std::string line = std::string(key) + "=" + std::string(value);
  int i = s->Lines.IndexOfName(key);
  if (i >= 0) s->Lines.SetStrings(i, std::move(line));
  else s->Lines.Add(std::move(line));
}

void TMemIniFile::DeleteKey(std::string_view aSection, std::string_view aKey) {
  if (TSection* s = FindSection(TrimBlanks(aSection))) {
    int i = s->Lines.IndexOfName(TrimBlanks(aKey));
    if (i >= 0) s->Lines.Delete(i);
  }
}

void TMemIniFile::WriteInt(std::string_view aSection, std::string_view aKey, int aValue) {
  WriteValue(aSection, aKey, IntToStr(aValue));
}

void TMemIniFile::WriteFlag(std::string_view aSection, std::string_view aKey, bool aValue) {
  WriteValue(aSection, aKey, aValue ? "1" : "0");
}

void TMemIniFile::ReadSectionLines(std::string_view aSection, TStringList& aLines) const {
  aLines.Clear();
  if (const TSection* s = FindSection(aSection)) aLines.Assign(s->Lines);
}

void TMemIniFile::ReadSections(TStringList& aSections) const {
  aSections.Clear();
  for (const TSection& s : FSections) aSections.Add(s.Name);
}

bool TMemIniFile::SectionExists(std::string_view aSection) const { return FindSection(aSection) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view aSection, std::string_view aKey) const {
  const TSection* s = FindSection(aSection);
  return s && s->Lines.IndexOfName(TrimBlanks(aKey)) >= 0;
}

std::string TMemIniFile::Text() const {
  std::string r;
  for (const TSection& s : FSections) {
    r += '[';
    r += s.Name;
    r += "]\r\n";
    r += s.Lines.Text();
    r += "\r\n";
  }
  return r;
}

void TMemIniFile::SetText(std::string_view aText) {
  TStringList lines;
  lines.SetText(aText);
  std::vector<TSection> sections;
  TSection* current = nullptr;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string_view line = TrimBlanks(lines[i]);
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A repeated section is kept (and written back), but reads find the first one.
      sections.push_back(TSection{std::string(TrimBlanks(line.substr(1, line.size() - 2))), TStringList()});
      current = &sections.back();
      continue;
    }
    if (!current) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      current->Lines.Add(std::string(line));
    } else {
      std::string item(TrimBlanks(line.substr(0, eq)));
      item += '=';
      item += TrimBlanks(line.substr(eq + 1));
      current->Lines.Add(std::move(item));
    }
  }
  FSections = std::move(sections);
}

void TMemIniFile::LoadFromFile() {
  FSections.clear();
  if (FFileName.empty()) return;
  std::string content;
  if (!ReadRegularFile(FFileName, MaxIniFileSize, content)) return; // no such file: an empty INI
  // Common editors start a UTF-8 file with a byte order mark; it is no part of the text.
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
  SetText(content);
}

void TMemIniFile::SaveToDisk() const {
  if (FFileName.empty()) RaiseFileError(SFCreateErrorEx, FFileName, ENOENT);
  // Through a symbolic link the file it points to is replaced, not the link.
  std::string target = FFileName;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  bool existed = stat(target.c_str(), &st) == 0;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name stays within the file-name length limit however long the name is.
  std::string temp = dir + (dir == "/" ? "." : "/.") + base.substr(0, 200) + ".XXXXXX";

  // The new content goes to a temporary file beside the old one and replaces it only when
  // complete, so a failed write never leaves a half-written file behind. The temporary
  // file is created for the owner only, as the file may hold a login password.
  const std::string text = Text();
  TFileHandle fd(mkstemp(temp.data()));
  if (!fd.IsOpen()) {
    const int e = errno;
    // A folder we may not write to holding a file we may: that file can only be rewritten
    // in place (without the protection of the replacement).
    if (existed && (e == EACCES || e == EPERM || e == EROFS)) {
      RewriteInPlace(target, text);
      return;
    }
    RaiseFileError(SFCreateErrorEx, FFileName, e);
  }
  auto fail = [&](int aErrno) {
    fd.Close();
    unlink(temp.c_str());
    RaiseFileError(SFCreateErrorEx, FFileName, aErrno);
  };
  if (existed) {
    if (fchmod(fd.Get(), st.st_mode & (FOwnerOnly ? 0700 : 07777)) != 0) fail(errno);
    if (fchown(fd.Get(), st.st_uid, st.st_gid) != 0) { /* keeping our own ownership is fine */ }
  }
  if (int e = WriteAll(fd.Get(), text); e != 0) fail(e);
  if (fsync(fd.Get()) != 0) fail(errno);
  if (fd.Close() != 0) fail(errno);
  if (rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  TFileHandle dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.IsOpen()) fsync(dfd.Get());
}

void TMemIniFile::RewriteInPlace(const std::string& aTarget, const std::string& aText) const {
  // Truncated only after the checks, so a refusal leaves the old content.
  TFileHandle fd(open(aTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.IsOpen()) RaiseFileError(SFCreateErrorEx, FFileName, errno);
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) RaiseFileError(SFCreateErrorEx, FFileName, errno);
  if (FOwnerOnly && (st.st_mode & 077) != 0 && fchmod(fd.Get(), st.st_mode & 0700) != 0)
    RaiseFileError(SFCreateErrorEx, FFileName, errno);
  if (ftruncate(fd.Get(), 0) != 0) RaiseFileError(SFCreateErrorEx, FFileName, errno);
  if (int e = WriteAll(fd.Get(), aText); e != 0) RaiseFileError(SFCreateErrorEx, FFileName, e);
  if (fsync(fd.Get()) != 0) RaiseFileError(SFCreateErrorEx, FFileName, errno);
  if (fd.Close() != 0) RaiseFileError(SFCreateErrorEx, FFileName, errno);
}

} // namespace lork
