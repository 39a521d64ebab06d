#pragma once
// The application INI file: one TMemIniFile held in memory for the whole run and shared
// by every part of the application. It is named after the program file with ".INI" in
// place of its extension, or by the command-line switch "-I:name" ("/I:name").

#include <memory>
#include <string>

#include "support/IniFile.h"

namespace lork {

// The application INI file; created by InitAppIni, or on first use when nobody did.
TMemIniFile& AppIni();

// (Re)creates AppIni from the program parameters (SetProgramParams must have run):
// the "I:" switch's value, or the program path with ".INI". A missing file is an empty INI.
void InitAppIni();
// Releases AppIni without writing it.
void DoneAppIni();

// aFileName with its extension (the text from the last "." of its last path element)
// replaced by aExtension, or aExtension appended when it has none.
std::string ChangeFileExt(const std::string& aFileName, const std::string& aExtension);
// The INI file name InitAppIni uses for the current parameters.
std::string AppIniFileName();

} // namespace lork
