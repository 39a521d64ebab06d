#pragma once
// The desktop program's start-up and shutdown, called by main.

namespace lork {

// The name of the desktop entry (lork-client.desktop) and of its icon in the icon theme.
inline constexpr const char* SDesktopEntryName = "lork-client";

int LORKClntMain(int argc, char** argv);

// Ties the application's windows to the desktop entry (so a dock matches them to it) and
// gives them the entry's icon: the icon theme's, else the one built into the program.
void SetDesktopIdentity();

}
