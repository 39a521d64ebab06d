/*
 * Writes, reads and removes the session bus's activation file and the interface description under
 * the user's dbus-1 directory. ServiceFileText quotes the Exec line with ExecArg, and
 * ServiceFileProgram undoes that quoting to learn which program an existing file starts.
 * WriteWhole replaces each file through a temporary file and a rename. AutomationRegistrationStep
 * ties these together: it unregisters, registers on request, or on a plain start purges stale
 * files and registers only when the bus would not already start this program.
 */
#include "automation/AutoRegistration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ClientBusName.h"
#include "automation/AutoConsts.h"
#include "automation/AutoInterfaceXml.h"
#include "support/SysUtils.h"

namespace lork {

namespace fs = std::filesystem;

namespace {

constexpr const char* ServiceBusName = "org.lork.Client";

// Quoted for the shell-like splitting of a service file's Exec line when it holds anything
// but plain path characters; a single quote is closed, given in double quotes and reopened.
std::string ExecArg(const std::string& aArg) {
  // A line break would end the Exec line, so such an argument is refused.
  if (aArg.find_first_of("\r\n") != std::string::npos) throw Exception(Format(SAutoBadPath, aArg));
  // An empty argument is not plain and comes out as ''.
  bool plain = !aArg.empty();
  for (const char c : aArg) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("/._-+:,=@", c) != nullptr;
    plain = plain && ok;
  }
  if (plain) return aArg;
  std::string r = "'";
  // E.g. /a b/it's becomes '/a b/it'"'"'s'.
  for (const char c : aArg) r += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return r + "'";
}

std::string AbsoluteIni(const std::string& aIniSwitch) {
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(aIniSwitch), ec);
  // When absolute() fails, the path as given is only normalised, so it may stay relative.
  return (ec ? fs::path(aIniSwitch) : p).lexically_normal().string();
}

[[noreturn]] void RaiseErrno(const char* aFormat, const std::string& aFile, int aErr) {
  throw Exception(Format(aFormat, aFile, std::string(std::strerror(aErr))));
}

// Written beside the target and renamed over it, so that the bus never reads half a file.
void WriteWhole(const std::string& aFile, const std::string& aText) {
  std::error_code ec;
  fs::create_directories(fs::path(aFile).parent_path(), ec);
  if (ec) throw Exception(Format(SAutoCannotWrite, aFile, ec.message()));
  // The process id in the temporary name keeps two processes registering at once from sharing one
  // temporary file.
  const std::string tmp = aFile + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) RaiseErrno(SAutoCannotWrite, aFile, errno);
  size_t done = 0;
  while (done < aText.size()) {
    const ssize_t n = ::write(fd, aText.data() + done, aText.size() - done);
    // An interrupted write is retried; a write of zero bytes is taken as EIO so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      RaiseErrno(SAutoCannotWrite, aFile, err);
    }
    done += static_cast<size_t>(n);
  }
  // A failed close skips the rename; either failure removes the temporary file and leaves the
  // target as it was.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), aFile.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    RaiseErrno(SAutoCannotWrite, aFile, err);
  }
}

void RemoveFile(const std::string& aFile) {
  // A file that is already gone counts as removed.
  if (::unlink(aFile.c_str()) != 0 && errno != ENOENT) RaiseErrno(SAutoCannotRemove, aFile, errno);
}

// The value of a key of a service file's one group, trimmed; empty when it is not there.
std::string ServiceFileValue(const std::string& aText, const std::string& aKey) {
  std::istringstream in(aText);
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends are read like files with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    // Lines without '=', such as the group header, are skipped; the first line whose key matches
    // wins, with leading blanks dropped from its value.
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key != aKey) continue;
    std::string value = line.substr(eq + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first);
  }
  return std::string();
}

// The whole file, or nothing when it cannot be read (a service file is a few lines).
std::optional<std::string> ReadSmallFile(const std::string& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[4096];
  // The last short read sets failbit but still reports its bytes in gcount, so the condition keeps
  // them.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    // Past 64 KiB the file is treated as unreadable instead of being read further.
    if (text.size() > 65536) return std::nullopt;
  }
  return text;
}

bool SameProgram(const std::string& aA, const std::string& aB) {
  if (aA.empty() || aB.empty()) return false;
  // Paths that are equal after normalising match at once; otherwise both must name one existing
  // file, and any error gives false.
  if (fs::path(aA).lexically_normal() == fs::path(aB).lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(aA, aB, ec) && !ec;
}

bool IsAutoSwitch(const std::string& aParam, const char* aName) {
  // E.g. -regserver and /RegServer both match REGSERVER; a bare - or / does not.
  return aParam.size() > 1 && (aParam[0] == '-' || aParam[0] == '/') && SameText(aParam.substr(1), aName);
}

} // namespace

TAutoSwitches ParseAutoSwitches(const std::vector<std::string>& aParams) {
  TAutoSwitches r;
  for (const std::string& p : aParams) {
    r.RegServer = r.RegServer || IsAutoSwitch(p, "REGSERVER");
    r.UnregServer = r.UnregServer || IsAutoSwitch(p, "UNREGSERVER");
    // EMBEDDING is taken as AUTOMATION.
    r.Automation = r.Automation || IsAutoSwitch(p, "AUTOMATION") || IsAutoSwitch(p, "EMBEDDING");
  }
  return r;
}

std::string AutomationBusName(const std::string& aIniSwitch) { return ClientBusName(aIniSwitch); }

const std::string& AutoInterfaceXml() {
  static const std::string xml(AutoInterfaceXmlText);
  return xml;
}

std::string DBusUserDir(const std::string& aDataHome) {
  if (!aDataHome.empty()) return aDataHome + "/dbus-1";
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and HOME is used instead.
  if (data && data[0] == '/') return std::string(data) + "/dbus-1";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share/dbus-1";
  throw Exception(SAutoNoDataHome);
}

bool RunFromBuildTree() {
  const char* v = std::getenv("LORK_BUILD_TREE");
  return v != nullptr && v[0] != '\0';
}

std::vector<std::string> DBusDataDirs() {
  std::vector<std::string> dirs;
  const char* env = std::getenv("XDG_DATA_DIRS");
  const std::string list = env && env[0] != '\0' ? env : "/usr/local/share:/usr/share";
  std::size_t from = 0;
  // The <= runs one more pass after a trailing colon, giving an empty entry that is dropped. E.g.
  // /a/::rel:/usr/share yields /a and /usr/share.
  while (from <= list.size()) {
    std::size_t to = list.find(':', from);
    if (to == std::string::npos) to = list.size();
    std::string dir = list.substr(from, to - from);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    from = to + 1;
  }
  bool usrShare = false;
  for (const std::string& d : dirs) usrShare = usrShare || d == "/usr/share";
  if (!usrShare) dirs.emplace_back("/usr/share");
  return dirs;
}

bool IsClientBusName(const std::string& aBusName) {
  const std::string base = ServiceBusName;
  if (aBusName == base) return true;
  const std::string prefix = base + ".I";
  // Exactly 16 upper-case hexadecimal digits must follow .I: org.lork.Client.I0123456789ABCDEF
  // matches, while a name with lower-case digits or another length does not.
  if (aBusName.size() != prefix.size() + 16 || aBusName.compare(0, prefix.size(), prefix) != 0) return false;
  return aBusName.find_first_not_of("0123456789ABCDEF", prefix.size()) == std::string::npos;
}

std::string ServiceFileProgram(const std::string& aText) {
  const std::string exec = ServiceFileValue(aText, "Exec");
  std::string word;
  char quote = 0;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    // Inside single quotes every character is literal up to the closing quote.
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else word += c;
    } else if (quote == '"') {
      // Inside double quotes a backslash escapes only ", \, $ and `; before any other character it
      // is kept.
      if (c == '"') quote = 0;
      else if (c == '\\' && i + 1 < exec.size() && std::strchr("\"\\$`", exec[i + 1]) != nullptr) word += exec[++i];
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < exec.size()) {
      // Outside quotes a backslash takes the next character as it is; a backslash at the very end
      // is kept as an ordinary character.
      word += exec[++i];
    } else if (c == ' ' || c == '\t') {
      // Blanks before the first word are skipped; the first blank after it ends the word, so later
      // arguments such as -AUTOMATION are ignored.
      if (!word.empty()) break;
    } else {
      word += c;
    }
  }
  // An unclosed quote gives no program. E.g. Exec='/opt/my app/lork' -AUTOMATION gives /opt/my
  // app/lork.
  return quote == 0 ? word : std::string();
}

std::string ServiceFileBusName(const std::string& aText) { return ServiceFileValue(aText, "Name"); }

std::string ServiceFileText(const TAutoRegistration& aReg) {
  std::string exec = ExecArg(aReg.ProgramPath);
  if (!aReg.IniSwitch.empty()) {
    // appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + temporary
    std::string ini = "-I:";
    // Made absolute so that the activated start does not depend on its working directory.
    ini += AbsoluteIni(aReg.IniSwitch);
    exec += ' ';
    // -I: and the path are quoted together as one argument.
    exec += ExecArg(ini);
  }
  exec += " -AUTOMATION";
  return "[D-BUS Service]\nName=" + aReg.BusName + "\nExec=" + exec + "\n";
}

std::string ServiceFilePath(const TAutoRegistration& aReg) {
  return DBusUserDir(aReg.DataHome) + "/services/" + aReg.BusName + ".service";
}

std::string InterfaceFilePath(const TAutoRegistration& aReg) {
  return DBusUserDir(aReg.DataHome) + "/interfaces/" + AutoInterfaceFile;
}

void RegisterAutomationServer(const TAutoRegistration& aReg) {
  // Built first, so a path that ExecArg refuses raises before any file is written.
  const std::string text = ServiceFileText(aReg);
  // The interface description is written first, so the service file appears only after it.
  WriteWhole(InterfaceFilePath(aReg), AutoInterfaceXml());
  WriteWhole(ServiceFilePath(aReg), text);
}

void UnregisterAutomationServer(const TAutoRegistration& aReg) {
  RemoveFile(ServiceFilePath(aReg));
  RemoveFile(InterfaceFilePath(aReg));
}

bool ServiceFileNamesProgram(const TAutoRegistration& aReg) {
  std::vector<std::string> dirs{DBusUserDir(aReg.DataHome)};
  // The user's directory is searched first, then the system-wide ones from aReg.DataDirs or, when
  // that is empty, the environment.
  for (const std::string& d : aReg.DataDirs.empty() ? DBusDataDirs() : aReg.DataDirs) dirs.push_back(d + "/dbus-1");
  for (const std::string& dir : dirs) {
    const auto text = ReadSmallFile(dir + "/services/" + aReg.BusName + ".service");
    // The first file that serves the name is the one the bus goes by.
    if (text && ServiceFileBusName(*text) == aReg.BusName) return SameProgram(ServiceFileProgram(*text), aReg.ProgramPath);
  }
  return false;
}

std::vector<std::string> RemoveStaleServiceFiles(const TAutoRegistration& aReg) {
  std::vector<std::string> removed;
  std::string dir;
  try {
    // Without a data directory there is nothing to clean.
    dir = DBusUserDir(aReg.DataHome);
  } catch (const Exception&) {
    return removed;
  }
  std::error_code ec;
  bool oursLeft = false;
  // A missing services directory or a failed step ends the walk quietly.
  for (fs::directory_iterator it(dir + "/services", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string suffix = ".service";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    // A file is considered only when its name, and also its Name line, is one of this program's
    // bus names.
    if (!IsClientBusName(name.substr(0, name.size() - suffix.size()))) continue;
    const auto text = ReadSmallFile(it->path().string());
    if (!text || !IsClientBusName(ServiceFileBusName(*text))) continue;
    const std::string program = ServiceFileProgram(*text);
    std::error_code missing;
    // Only an absolute path can be known to be gone; a bare name is the bus's to look up.
    const bool stale = !program.empty() && program[0] == '/' && !fs::exists(program, missing) && !missing;
    // A file whose unlink fails is counted as still there.
    if (stale && ::unlink(it->path().c_str()) == 0) {
      removed.push_back(it->path().string());
    } else {
      oursLeft = true;
    }
  }
  // All instances share one interface description, so it goes only when this run removed a file
  // and none of the program's service files is left.
  if (!removed.empty() && !oursLeft) ::unlink((dir + "/interfaces/" + AutoInterfaceFile).c_str());
  return removed;
}

std::optional<int> AutomationRegistrationStep(const TAutoSwitches& aSwitches, const TAutoRegistration& aReg,
                                              std::ostream& aErr) {
  // Checked first, so UNREGSERVER wins over REGSERVER.
  if (aSwitches.UnregServer) {
    try {
      UnregisterAutomationServer(aReg);
      return 0;
    } catch (const Exception& e) {
      aErr << Format(SAutoUnregisterFailed, e.Message()) << std::endl;
      return 1;
    }
  }
  if (!aSwitches.RegServer) {
    try {
      RemoveStaleServiceFiles(aReg);
      // A build tree, or a service file that already starts this program, skips the write; an
      // exception on this path also just lets the start go on.
      if (aReg.BuildTree || ServiceFileNamesProgram(aReg)) return std::nullopt;
    } catch (const Exception&) {
      return std::nullopt;
    }
  }
  try {
    // Reached for REGSERVER, or for a plain start that must register anew.
    RegisterAutomationServer(aReg);
  } catch (const Exception& e) {
    if (!aSwitches.RegServer) return std::nullopt; // a user who cannot write there still runs the program
    aErr << Format(SAutoRegisterFailed, e.Message()) << std::endl;
    return 1;
  }
  if (aSwitches.RegServer) return 0;
  return std::nullopt;
}

} // namespace lork
