#pragma once
// The application INI file: one TMemIniFile held in memory for the whole run and shared
// by every part of the application. It is named by the command-line switch "-I:name"
// ("/I:name"); without it, the program file with ".INI" in place of its extension when
// that file exists (a portable copy), else "<program name>.INI" in the user's settings
// folder, $XDG_CONFIG_HOME/lork (~/.config/lork by default): an installed program's
// folder is not writable.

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

// The user's settings folder: $XDG_CONFIG_HOME/lork when that is an absolute path, else
// $HOME/.config/lork (the password database's home when HOME is unset); empty when no
// home is known.
std::string UserConfigDir();
// The user's data folder for the program's records: $XDG_DATA_HOME/lork when that is an
// absolute path, else $HOME/.local/share/lork; empty when no home is known.
std::string UserDataDir();
// The INI file of the program aProgramPath when no "I:" names one: the file beside the
// program when it exists, else UserConfigDir()/<program name>.INI.
std::string DefaultIniFileName(const std::string& aProgramPath);
// Creates the settings folder (and its missing parents) with mode 700 unless it exists.
// False when it cannot be created (a later save then reports the file error).
bool ForceUserConfigDir();
} // namespace lork
