#pragma once
// The automation switches of the program and its registration with the session bus: the
// D-Bus service (activation) file that lets the bus start the program for a client, and
// the interface description, both under the user's data directory
// ($XDG_DATA_HOME/dbus-1/services/ and .../interfaces/). Used by the program's start-up
// before the data module exists. An installed package ships the same two files under
// /usr/share/dbus-1/; a plain start then leaves the user's directory alone.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lork {

// The switches that concern automation, each given as "-NAME" or "/NAME" in any letter case.
struct TAutoSwitches {
  bool RegServer = false;   // register, then end
  bool UnregServer = false; // remove the registration, then end
  bool Automation = false;  // "AUTOMATION" or "EMBEDDING": started for an automation client
};
// aParams: the program's parameters after the program itself.
TAutoSwitches ParseAutoSwitches(const std::vector<std::string>& aParams);

// The bus name of an instance: "org.lork.Client" for the default INI file, and for an INI
// file named with "I:" "org.lork.Client.I" followed by 16 hexadecimal digits made from the
// file's absolute path, so that instances with different settings do not compete for one
// name. aIniSwitch: the value of the "I:" switch, empty when it was not given.
std::string AutomationBusName(const std::string& aIniSwitch);

// The interface description (the file org.lork.Client.IAutoLORK.xml of the sources).
const std::string& AutoInterfaceXml();
// File name of the interface description under dbus-1/interfaces/.
inline constexpr const char* AutoInterfaceFile = "org.lork.Client.IAutoLORK.xml";

struct TAutoRegistration {
  std::string BusName;     // from AutomationBusName
  std::string ProgramPath; // the program's full path
  std::string IniSwitch;   // the "I:" value, empty when not given; passed on to an activated start
  std::string DataHome;    // the user's data directory; empty: the environment's (see DBusUserDir)
  // The system-wide data directories the bus also reads service files from, in its order;
  // empty: the environment's (see DBusDataDirs).
  std::vector<std::string> DataDirs;
  // Run from a build tree (the environment variable LORK_BUILD_TREE, set by run.sh, is
  // non-empty): a plain start writes no service file that would point into the tree.
  bool BuildTree = false;
};

// Whether the environment marks the program as run from a build tree (LORK_BUILD_TREE).
bool RunFromBuildTree();

// aDataHome/dbus-1; without aDataHome $XDG_DATA_HOME/dbus-1, or $HOME/.local/share/dbus-1
// when XDG_DATA_HOME is unset or not absolute. Raises Exception when neither gives a
// directory.
std::string DBusUserDir(const std::string& aDataHome = std::string());
// The system-wide data directories whose dbus-1/services/ the session bus searches after
// the user's: $XDG_DATA_DIRS (absolute entries only; "/usr/local/share:/usr/share" when
// unset or empty), then /usr/share when not among them, as the bus adds it itself.
std::vector<std::string> DBusDataDirs();
// Whether aBusName is one of this program's: "org.lork.Client" or an instance's name.
bool IsClientBusName(const std::string& aBusName);
// The program a service file starts: the first word of its Exec line, with the quoting
// the bus undoes (single and double quotes, backslashes); empty without an Exec line.
std::string ServiceFileProgram(const std::string& aText);
// The Name line of a service file; empty without one.
std::string ServiceFileBusName(const std::string& aText);
// The text of the service file: the bus name, and Exec = the program's full path with the
// "AUTOMATION" switch (and the INI file when one was named). Raises Exception for a path
// that a service file cannot carry (a line break in it).
std::string ServiceFileText(const TAutoRegistration& aReg);
// The files' full names under DBusUserDir(aReg.DataHome).
std::string ServiceFilePath(const TAutoRegistration& aReg);
std::string InterfaceFilePath(const TAutoRegistration& aReg);

// Writes both files (creating the directories), each replaced whole, never half written.
// Raises Exception with the file and the reason.
void RegisterAutomationServer(const TAutoRegistration& aReg);
// Removes both files; a file that is not there is not an error. Raises Exception with the
// file and the reason.
void UnregisterAutomationServer(const TAutoRegistration& aReg);

// Whether the service file the bus would use for aReg.BusName (the first in the user's
// directory, then the system-wide ones) already starts aReg.ProgramPath.
bool ServiceFileNamesProgram(const TAutoRegistration& aReg);
// Removes the user's service files of this program's bus names (any instance's) whose
// program no longer exists, and the user's interface description when none of those
// files is left; returns the files removed. Failures are ignored: the next start tries
// again.
std::vector<std::string> RemoveStaleServiceFiles(const TAutoRegistration& aReg);

// Start-up's registration step. "UNREGSERVER" (which wins over "REGSERVER") removes the
// registration and "REGSERVER" writes it; both then end the process: the exit code is
// returned (0, or 1 with the message written to aErr on failure). Any other start first
// removes stale service files (RemoveStaleServiceFiles), then registers anew unless it runs
// from a build tree or the bus would already start this program under its name; it
// ignores a failure and returns nothing: the start goes on.
std::optional<int> AutomationRegistrationStep(const TAutoSwitches& aSwitches, const TAutoRegistration& aReg,
                                              std::ostream& aErr);

} // namespace lork
