#pragma once
// lorkctl's console: event lines on standard output, messages on standard error, each
// written whole under one lock, since the session's and the callback server's threads print
// too. Control characters of the texts (the platform's and its subscribers' among them) are
// written as "\xHH", so that they can neither steer the terminal nor break one event into
// several lines.

#include <string>

namespace lork {

std::string ConsoleText(const std::string& aText);
// One line on standard output.
void PrintLine(const std::string& aText);
// "lorkctl: " and the text, one line on standard error.
void PrintError(const std::string& aText);
// aText on standard error as it stands (a progress line and its control sequences).
void PrintRaw(const std::string& aText);

} // namespace lork
