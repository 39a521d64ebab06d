#pragma once
// lorkctl --via-client: send-sms and send-mms handed to the lork-client that runs with the
// same settings file, through its messaging interface on the session bus, so that the
// platform sees that client's one session and no second login. The message is queued in
// the client's outbox; lorkctl prints its journal id and state and, with --wait N, follows
// it until a final state or N seconds have passed.

#include <functional>
#include <string>

#include "tools/CtlCommandLine.h"

namespace lork {

// Exit status when no lork-client with those settings is on the session bus (or there is
// no session bus).
inline constexpr int CtlExitNoClient = 5;

struct TViaClientIO {
  std::function<void(const std::string&)> Print; // a line on standard output
  std::function<void(const std::string&)> Error; // a line on standard error
};

// Runs send-sms or send-mms (aArgs.Command) through the client on aBusName; aContent is the
// MMS description. Returns the exit status: 0 queued (with --wait: sent, accepted or
// delivered), 1 refused, failed, cancelled or unknown (or still being sent), 2 an argument
// the client refused, 3 the client keeps no journal or is not ready, 4 still queued when
// the wait ended, CtlExitNoClient no such client.
int RunViaClient(const TCtlArgs& aArgs, const std::string& aBusName, const std::string& aContent,
                 const TViaClientIO& aIO);

} // namespace lork
