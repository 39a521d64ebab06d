#include "automation/AutoRegistration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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
  if (aArg.find_first_of("\r\n") != std::string::npos) throw Exception(Format(SAutoBadPath, aArg));
  bool plain = !aArg.empty();
  for (const char c : aArg) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("/._-+:,=@", c) != nullptr;
    plain = plain && ok;
  }
  if (plain) return aArg;
  std::string r = "'";
  for (const char c : aArg) r += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return r + "'";
}

std::string AbsoluteIni(const std::string& aIniSwitch) {
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(aIniSwitch), ec);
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
  const std::string tmp = aFile + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) RaiseErrno(SAutoCannotWrite, aFile, errno);
  size_t done = 0;
  while (done < aText.size()) {
    const ssize_t n = ::write(fd, aText.data() + done, aText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      RaiseErrno(SAutoCannotWrite, aFile, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), aFile.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    RaiseErrno(SAutoCannotWrite, aFile, err);
  }
}

void RemoveFile(const std::string& aFile) {
  if (::unlink(aFile.c_str()) != 0 && errno != ENOENT) RaiseErrno(SAutoCannotRemove, aFile, errno);
}

bool IsAutoSwitch(const std::string& aParam, const char* aName) {
  return aParam.size() > 1 && (aParam[0] == '-' || aParam[0] == '/') && SameText(aParam.substr(1), aName);
}

} // namespace

TAutoSwitches ParseAutoSwitches(const std::vector<std::string>& aParams) {
  TAutoSwitches r;
  for (const std::string& p : aParams) {
    r.RegServer = r.RegServer || IsAutoSwitch(p, "REGSERVER");
    r.UnregServer = r.UnregServer || IsAutoSwitch(p, "UNREGSERVER");
    r.Automation = r.Automation || IsAutoSwitch(p, "AUTOMATION") || IsAutoSwitch(p, "EMBEDDING");
  }
  return r;
}

std::string AutomationBusName(const std::string& aIniSwitch) {
  if (aIniSwitch.empty()) return ServiceBusName;
  // FNV-1a, 64 bits: stable from run to run and from build to build.
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : AbsoluteIni(aIniSwitch)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(h));
  return std::string(ServiceBusName) + ".I" + hex;
}

const std::string& AutoInterfaceXml() {
  static const std::string xml(AutoInterfaceXmlText);
  return xml;
}

std::string DBusUserDir(const std::string& aDataHome) {
  if (!aDataHome.empty()) return aDataHome + "/dbus-1";
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/dbus-1";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share/dbus-1";
  throw Exception(SAutoNoDataHome);
}

std::string ServiceFileText(const TAutoRegistration& aReg) {
  std::string exec = ExecArg(aReg.ProgramPath);
  if (!aReg.IniSwitch.empty()) {
    // appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + temporary
    std::string ini = "-I:";
    ini += AbsoluteIni(aReg.IniSwitch);
    exec += ' ';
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
  const std::string text = ServiceFileText(aReg);
  WriteWhole(InterfaceFilePath(aReg), AutoInterfaceXml());
  WriteWhole(ServiceFilePath(aReg), text);
}

void UnregisterAutomationServer(const TAutoRegistration& aReg) {
  RemoveFile(ServiceFilePath(aReg));
  RemoveFile(InterfaceFilePath(aReg));
}

std::optional<int> AutomationRegistrationStep(const TAutoSwitches& aSwitches, const TAutoRegistration& aReg,
                                              std::ostream& aErr) {
  if (aSwitches.UnregServer) {
    try {
      UnregisterAutomationServer(aReg);
      return 0;
    } catch (const Exception& e) {
      aErr << Format(SAutoUnregisterFailed, e.Message()) << std::endl;
      return 1;
    }
  }
  try {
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
