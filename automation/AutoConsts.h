#pragma once
// Messages of the automation server and its registration.

namespace lork {

inline constexpr const char* SAutoNotReady = "The LORK client is not ready to create automation objects";
inline constexpr const char* SAutoNoBus = "Cannot connect to the D-Bus session bus: %s";
inline constexpr const char* SAutoNameTaken = "The bus name %s is owned by another program";
inline constexpr const char* SAutoNameFailed = "Cannot take the bus name %s: %s";
inline constexpr const char* SAutoExportFailed = "Cannot export the automation factory on the bus";
inline constexpr const char* SAutoObjectExportFailed = "Cannot export the new automation object on the bus";
inline constexpr const char* SAutoNoDataHome = "Neither XDG_DATA_HOME nor HOME is set";
inline constexpr const char* SAutoCannotWrite = "Cannot write %s: %s";
inline constexpr const char* SAutoCannotRemove = "Cannot remove %s: %s";
inline constexpr const char* SAutoBadPath = "The path %s cannot stand in a D-Bus service file";
inline constexpr const char* SAutoRegisterFailed = "Cannot register the automation server: %s";
inline constexpr const char* SAutoUnregisterFailed = "Cannot unregister the automation server: %s";

} // namespace lork

namespace lork {

// The question on closing the window while automation objects exist (Yes/No, No the default).
inline constexpr const char* SCOMServerWarningTitle = "COM Server Warning";
inline constexpr const char* SCOMServerWarning =
    "There are still active COM objects in this application.  One or more clients may have references to these "
    "objects, so manually closing this application may cause those client application(s) to fail.\n\n"
    "Are you sure you want to close this application?";

} // namespace lork
