#pragma once
// lork-gpsim's command line.

#include <string>
#include <vector>

#include "support/SysUtils.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"

namespace lork {

// A command line lork-gpsim cannot run; the message says what is wrong.
class EGPSimUsage : public Exception {
public:
  using Exception::Exception;
};

struct TGPSimArgs {
  bool Help = false;
  bool Version = false;
  TGPSimOptions Platform;
  TGPSimServerOptions Server;
};

// Parses the parameters after the program name. aPasswordDefault stands in for a missing
// --password (lork-gpsim passes the environment's LORK_GPSIM_PASSWORD, so that the secret
// need not show in the process list). EGPSimUsage on anything it cannot run.
TGPSimArgs ParseGPSimArgs(const std::vector<std::string>& aArgs, const std::string& aPasswordDefault = std::string());

std::string GPSimUsage();

} // namespace lork
