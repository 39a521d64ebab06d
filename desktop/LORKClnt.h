#pragma once
// The desktop program's start-up and shutdown, called by main.

namespace lork {
int LORKClntMain(int argc, char** argv);
}
