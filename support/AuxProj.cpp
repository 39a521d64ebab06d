#include "support/AuxProj.h"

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
  size_t dot = aFileName.rfind('.');
  // A leading dot makes a hidden name, not an extension.
  if (dot == std::string::npos || dot <= nameStart) return aFileName + aExtension;
  return aFileName.substr(0, dot) + aExtension;
}

std::string AppIniFileName() {
  std::string name = ChangeFileExt(ParamStr(0), ".INI");
  ParamSwitchValue("I:", 0, name);
  return name;
}

void InitAppIni() {
  std::string name = AppIniFileName();
  AppIniHolder() = std::make_unique<TMemIniFile>(name);
}

void DoneAppIni() { AppIniHolder().reset(); }

TMemIniFile& AppIni() {
  if (!AppIniHolder()) InitAppIni();
  return *AppIniHolder();
}

} // namespace lork
