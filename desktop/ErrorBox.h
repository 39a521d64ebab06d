#pragma once
// The error box of the desktop program: what an operator's action could not do, shown
// with the application's title and the message ended by a full stop.

#include <string>

class QWidget;

namespace lork {

inline constexpr const char* SApplicationTitle = "LORK Client";

// aMessage with a full stop appended, unless it already ends with one.
std::string ErrorBoxText(const std::string& aMessage);
// Shows the modal error box titled "LORK Client" with ErrorBoxText(aMessage).
void ShowErrorBox(QWidget* aParent, const std::string& aMessage);

} // namespace lork
