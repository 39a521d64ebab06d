/*
 * Finds and holds the application's INI file. AppIni creates the one shared TMemIniFile on first
 * use through InitAppIni, which takes its name from the "I:" switch or from DefaultIniFileName.
 * When that name lies inside UserConfigDir, the folder chain is created first so that a later save
 * has somewhere to go. The config and data folders come from the XDG variables, else HOME, else
 * the password database. The holder is a function-local static, so DoneAppIni or another
 * InitAppIni replaces the single instance.
 */
#include "support/AuxProj.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/CmdLine.h"

namespace lork {

namespace {
std::unique_ptr<TMemIniFile>& AppIniHolder() {
  static std::unique_ptr<TMemIniFile> ini;
  return ini;
}
} // namespace

std::string ChangeFileExt(const std::string& aFileName, const std::string& aExtension) {
  size_t slash = aFileName.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The dot is searched across the whole path but only counts after the last slash: for
  // "a.b/prog", the dot at 1 is not past nameStart 4, so ".INI" is appended to give
  // "a.b/prog.INI".
  size_t dot = aFileName.rfind('.');
  // A leading dot makes a hidden name, not an extension.
  if (dot == std::string::npos || dot <= nameStart) return aFileName + aExtension;
  return aFileName.substr(0, dot) + aExtension;
}

namespace {
std::string HomeDir() {
  // An empty HOME counts as unset and falls through to the password database. A failed lookup,
  // including one whose entry overflows the fixed buffer, gives an empty string.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

std::string BaseName(const std::string& aPath) {
  size_t slash = aPath.rfind('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

bool IsFile(const std::string& aName) {
  struct stat st;
  return stat(aName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

std::string UserConfigDir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/lork";
  std::string home = HomeDir();
  if (home.empty()) return std::string();
  // One trailing slash is dropped, so a HOME of "/home/u/" gives "/home/u/.config/lork".
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/.config/lork";
}

std::string UserDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/lork";
  std::string home = HomeDir();
  if (home.empty()) return std::string();
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/.local/share/lork";
}

std::string DefaultIniFileName(const std::string& aProgramPath) {
  std::string beside = ChangeFileExt(aProgramPath, ".INI");
  if (IsFile(beside)) return beside;
  std::string dir = UserConfigDir();
  // Without a known settings folder, the beside-the-program name is used even though no such file
  // exists.
  if (dir.empty()) return beside;
  return dir + "/" + ChangeFileExt(BaseName(aProgramPath), ".INI");
}

bool ForceUserConfigDir() {
  std::string dir = UserConfigDir();
  if (dir.empty()) return false;
  // Each missing level is made private; levels that exist keep their mode.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // An existing non-directory passes the loop's stat, so success is decided here.
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AppIniFileName() {
  std::string name = lork::DefaultIniFileName(ParamStr(0));
  // With options 0, the search restarts at parameter 1 and ignores case. "-I:my.ini" yields
  // "my.ini", and without the switch the default name stays.
  ParamSwitchValue("I:", 0, name);
  return name;
}

void InitAppIni() {
  std::string name = AppIniFileName();
  const std::string dir = lork::UserConfigDir();
  // Folders are created only for a name under the settings folder; an "-I:" file elsewhere never
  // creates directories.
  if (!dir.empty() && name.size() > dir.size() && name.compare(0, dir.size() + 1, dir + "/") == 0)
    lork::ForceUserConfigDir();
  AppIniHolder() = std::make_unique<TMemIniFile>(name);
}

void DoneAppIni() { AppIniHolder().reset(); }

TMemIniFile& AppIni() {
  if (!AppIniHolder()) InitAppIni();
  return *AppIniHolder();
}

} // namespace lork
