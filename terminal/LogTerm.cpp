// STUB (branch i15 only, replaced by the real terminal logger when it lands on main; never land it).
#include "terminal/LogTerm.h"

#include "terminal/Terminal.h"

namespace lork {


void TFileTermLogger::SetTerminal(TTerminal* aValue) { FTerminal = aValue; }

void TFileTermLogger::WriteText(const std::string& aText) {
  if (FTerminal) FTerminal->AppendText(aText);
  TFileLogger::WriteText(aText);
}

} // namespace lork
