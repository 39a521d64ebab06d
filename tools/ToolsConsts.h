/*
 * Holds the printf-style format strings and fixed texts that the command-line client lorkctl and
 * the platform simulator lork-gpsim print, grouped by program and by phase: command line, traffic
 * and running. Each entry is an inline constexpr pointer to a string literal, so every source that
 * includes the header shares one definition. A caller must pass one argument per conversion, in
 * the order the conversions appear: %s takes a C string and %d an int. Texts that end in \n carry
 * their own line break and the others do not. SSimUnknownOption points at the same literal as
 * SCtlUnknownOption, so both programs print that error in the same words.
 */
#pragma once

namespace lork {
// Message texts of the command-line client and the platform simulator.

// --- both programs ------------------------------------------------------------------------
// --version: the program's name and the package version ("lorkctl 1.2.0").
inline constexpr const char* SToolVersion = "%s %s\n";

// --- lork-gpsim ---------------------------------------------------------------------------
inline constexpr const char* SSimNoSession = "No session";
// A fixed text with no conversions and no trailing newline, like SSimNoSession above it.
inline constexpr const char* SSimSessionLost = "Session lost";
// The single %s is the command word that was not recognised. Unlike the lorkctl texts, it is not
// quoted.
inline constexpr const char* SSimUnknownCommand = "Unknown command %s";

// --- lorkctl: command line ----------------------------------------------------------------
inline constexpr const char* SCtlUsage =
    "Usage: lorkctl [-I:FILE] COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "  lorkctl [-I:FILE] inquire\n"
    "  lorkctl [-I:FILE] send-sms NUMBER TEXT [--hex] [--report] [--vp HOURS] [--class 0-3]\n"
    "                             [--bill-key KEY] [--event-bill ID]\n"
    "  lorkctl [-I:FILE] send-mms NUMBER CONTENT-FILE [--bill-key KEY] [--event-bill ID]\n"
    "  lorkctl [-I:FILE] send-sms|send-mms ... --via-client [--wait N]\n"
    "  lorkctl [-I:FILE] nick add|delete NUMBER NICK\n"
    "  lorkctl [-I:FILE] nick modify NUMBER OLD NEW\n"
    "  lorkctl [-I:FILE] nick list NUMBER\n"
    "  lorkctl [-I:FILE] score get NUMBER NICK\n"
    "  lorkctl [-I:FILE] score set NUMBER NICK VALUE [--absolute]\n"
    "  lorkctl [-I:FILE] credit NUMBER [EVENT-BILL]\n"
    "  lorkctl [-I:FILE] listen [--seconds N]\n"
    "  lorkctl [-I:FILE] history [NUMBER] [--state STATE] [--since DATE] [--csv]\n"
    "  lorkctl [-I:FILE] send-bulk RECIPIENTS-FILE [TEXT] [--yes] [--name NAME] [--report]\n"
    "                              [--vp HOURS] [--class 0-3] [--bill-key KEY] [--event-bill ID]\n"
    "  lorkctl [-I:FILE] outbox send|list\n"
    "  lorkctl [-I:FILE] outbox pause|resume|cancel BATCH\n"
    "\n"
    "Every command but listen, history, send-bulk and outbox also takes --wait N: stay\n"
    "connected N seconds after the command and print what the platform sends meanwhile\n"
    "(receipts, inbound messages).\n"
    "\n"
    "Opens a session with the Game platform named in the settings file, runs one command,\n"
    "and closes the session (listen stays connected until N seconds have passed or it is\n"
    "interrupted). Settings come from sections \"LORK-Client\" and \"LORK\" of FILE, by\n"
    "default the desktop program's file: lork-client.INI beside lorkctl when it exists,\n"
    "else $XDG_CONFIG_HOME/lork/lork-client.INI (~/.config/lork/lork-client.INI). A login\n"
    "password that the file leaves out is taken from the secret store.\n"
    "\n"
    "history opens no session: it prints the messages of the journal that FILE names\n"
    "(\"JournalFile\", by default $XDG_DATA_HOME/lork/lork-client.db), newest first,\n"
    "one line each: time, direction, kind, state, number and text. NUMBER matches any\n"
    "part of a message's number.\n"
    "\n"
    "send-sms and send-mms keep a message that cannot go out now (no session with the\n"
    "platform) in the journal's outbox; the next program that holds a session sends it.\n"
    "outbox send opens a session, sends what the outbox holds, oldest first, and closes it.\n"
    "outbox list prints how many messages wait and the progress of each batch that is not\n"
    "done; pause keeps a batch back (from every program), resume lets it go again, cancel\n"
    "takes its waiting messages out for good.\n"
    "\n"
    "send-bulk sends one SMS to each recipient of RECIPIENTS-FILE: one number or alias a\n"
    "line, or CSV with a header that names the number column (number, msisdn, phone,\n"
    "mobile or recipient). TEXT may take other columns in as {column}; without TEXT each\n"
    "row's \"text\" or \"message\" column is its message. Every bad line is reported and\n"
    "nothing is queued; a number that comes again is left out. After a summary it asks\n"
    "before queueing the messages as one batch (--yes does not ask), prints the batch's\n"
    "number, sends at \"OutboxRate\" messages a second and shows the progress on standard\n"
    "error. Interrupted (SIGINT, SIGTERM) it stops after the message on its way; what is\n"
    "left stays queued for outbox send.\n"
    "\n"
    "  --hex           TEXT is hexadecimal digits: a binary message of up to 140 bytes\n"
    "  --report        ask for a delivery report\n"
    "  --vp HOURS      validity period, 0 to 255 hours (0: none)\n"
    "  --class N       message class of a text message, 0 to 3 (default 0)\n"
    "  --bill-key KEY  billing key (cut to 255 characters)\n"
    "  --event-bill ID event billing id\n"
    "  --absolute      VALUE sets the score (0 to 32767) instead of changing it\n"
    "                  (-32768 to 32767)\n"
    "  --seconds N     listen for N seconds\n"
    "  --wait N        stay connected N seconds after the command (--via-client:\n"
    "                  follow the message's state for up to N seconds)\n"
    "  --via-client    send-sms, send-mms: hand the message to the lork-client that runs\n"
    "                  with FILE (no session of lorkctl's own); it queues the message in\n"
    "                  its outbox and sends it while connected. Prints the message's\n"
    "                  journal id and state\n"
    "  --state STATE   history: only messages in that state (queued, sending, sent,\n"
    "                  unknown, refused, accepted, delivered, failed, cancelled,\n"
    "                  received)\n"
    "  --since DATE    history: only messages from DATE on: 2024-05-07 or\n"
    "                  2024-05-07T14:00[:SS] in local time, or with Z or +HH:MM\n"
    "  --csv           history: CSV with a header line, dates in ISO 8601\n"
    "  --yes           send-bulk: queue without asking\n"
    "  --name NAME     send-bulk: the batch's name (default: the file's name)\n"
    "  CONTENT-FILE    the XML elements that describe the MMS; \"-\" reads standard input\n"
    "  --              ends the options: what follows is taken as it stands\n"
    "  -h, --help      print this text and exit\n"
    "  --version       print lorkctl's version and exit\n"
    "\n"
    "Exit status: 0 success (send-bulk: every message of the batch has its outcome), 1 the\n"
    "platform refused or the exchange failed (history: the journal could not be read;\n"
    "outbox send: messages are left in the outbox; outbox pause, resume, cancel: no such\n"
    "batch; send-bulk: not confirmed, nothing queued), 2 bad command line (send-bulk: a\n"
    "bad recipients file, nothing queued), 3 the session could not be opened (history,\n"
    "outbox, send-bulk: no journal to use: off, missing or unusable; --via-client: the\n"
    "client keeps no journal), 4 send-sms and send-mms kept the message in the outbox\n"
    "(send-bulk: the platform could not be reached, the rest of the batch stays queued;\n"
    "--via-client: still queued when the wait ended), 5 --via-client: no lork-client with\n"
    "FILE runs on the session bus, 130 and 143 send-bulk was stopped by SIGINT or SIGTERM,\n"
    "the rest of the batch stays queued.\n";
// Takes no arguments.
inline constexpr const char* SCtlNoCommand = "No command given";
// The quotes around %s keep an empty argument, or one with spaces, visible in the message.
inline constexpr const char* SCtlUnknownCommand = "Unknown command \"%s\"";
// %s is the word that takes subcommands. For example, "nick" gives: "nick" needs one of its
// commands.
inline constexpr const char* SCtlMissingSub = "\"%s\" needs one of its commands";
// Two %s, in order: the command, then the word that followed it. For example, "outbox" and "flush"
// give: Unknown command "outbox flush".
inline constexpr const char* SCtlUnknownSub = "Unknown command \"%s %s\"";
// %s is the option exactly as typed, shown in quotes.
inline constexpr const char* SCtlUnknownOption = "Unknown option \"%s\"";
// The option name is not quoted here. For example, "--vp" gives: Option --vp needs a value.
inline constexpr const char* SCtlMissingValue = "Option %s needs a value";
// %s names an option that was given a value it does not accept.
inline constexpr const char* SCtlNoValue = "Option %s takes no value";
// Two %s: the option first, then the command it was used with.
inline constexpr const char* SCtlOptionNotFor = "Option %s does not apply to \"%s\"";
// %s is the command that was asked for. The text in parentheses names the only two commands that
// --via-client accepts.
inline constexpr const char* SCtlNotViaClient =
    "\"%s\" is not available through the client (--via-client takes send-sms and send-mms)";
// %s is the reason the session bus could not be reached.
inline constexpr const char* SCtlNoBus = "Cannot reach the D-Bus session bus: %s";
// %s is the bus name that was looked up.
inline constexpr const char* SCtlNoClient =
    "No lork-client with these settings runs on the session bus (bus name %s); nothing was sent";
// %d is the message's journal id and %s its state name.
inline constexpr const char* SCtlViaClientState = "Message %d: %s";
// Adds a third %s for a code after the state. For example, 17, "refused" and "53" give: Message
// 17: refused (53).
inline constexpr const char* SCtlViaClientStateCode = "Message %d: %s (%s)";
// %s is the command that is short of arguments.
inline constexpr const char* SCtlTooFewOperands = "Too few arguments for \"%s\"";
// Two %s: the command, then the first argument beyond what it accepts.
inline constexpr const char* SCtlTooManyOperands = "Too many arguments for \"%s\": \"%s\"";
// %s is the option that was repeated.
inline constexpr const char* SCtlRepeated = "Option %s given more than once";
// Takes no arguments.
inline constexpr const char* SCtlCommandAfterEnd = "The command comes before \"--\"";
// Takes no arguments. It covers -I: given with nothing after the colon.
inline constexpr const char* SCtlIniEmpty = "-I: needs a file name";
// CLI11 puts the option's or operand's name and ": " in front of these
inline constexpr const char* SCtlNotANumber = "\"%s\" is not a number from %d to %d";
// Takes no arguments. It is one message for any text that is not an even run of hexadecimal
// digits.
inline constexpr const char* SCtlBadHex = "With --hex the text must be pairs of hexadecimal digits";
// %d is the byte limit; the usage text gives 140 for --hex.
inline constexpr const char* SCtlBinaryTooLong = "A binary message holds at most %d bytes";
// %d is the character limit of a text message.
inline constexpr const char* SCtlTextTooLong = "A text message holds at most %d characters";

// --- lork-gpsim: traffic ------------------------------------------------------------------
inline constexpr const char* SSimInbound = ">> %s (from %s:%d)\n";
// The prefixes of the traffic lines mark direction: ">>" is a request in, "<<" its answer, "=>" a
// callback out, "<=" the client's reply, "==" a connection event and "!!" a failure. This line
// takes the status as %d and the status text as %s.
inline constexpr const char* SSimAnswer = "<< %d %s\n";
inline constexpr const char* SSimCallbackOut = "=> POST http://%s:%d%s\n";
// %d is the status and %s the text of the client's reply to a callback.
inline constexpr const char* SSimCallbackAnswer = "<= %d %s\n";
// Takes host %s and port %d.
inline constexpr const char* SSimCallbackUp = "== callback connection to %s:%d open\n";
// Takes host %s, port %d and then the reason %s.
inline constexpr const char* SSimCallbackDown = "!! cannot open the callback connection to %s:%d: %s\n";
// %s is the reason the callback failed.
inline constexpr const char* SSimCallbackFailed = "!! callback not delivered: %s\n";

// --- lork-gpsim: command line -------------------------------------------------------------
inline constexpr const char* SSimUsage =
    "Usage: lork-gpsim --user NAME --password SECRET --callback URL [OPTIONS]\n"
    "\n"
    "A simulated Game platform: answers a LORK client's requests over HTTP and calls the\n"
    "client back on URL (http://HOST:PORT/PATH), keeping that connection open. Prints its\n"
    "traffic; ends on SIGINT or SIGTERM.\n"
    "\n"
    "  --listen HOST:PORT       where to listen (default 127.0.0.1:0, a free port)\n"
    "  --path PATH              the path requests go to (default /lork)\n"
    "  --user NAME              the login's user name\n"
    "  --password SECRET        its password (or the environment's LORK_GPSIM_PASSWORD)\n"
    "  --session-id N           id of the first session (default 1000; each further\n"
    "                           login adds 1000)\n"
    "  --callback URL           the client's callback server\n"
    "  --echo                   answer every SMS with an inbound SMS of the same text\n"
    "  --nak-every N            answer every Nth request (logins and logouts not\n"
    "                           counted) with \"nak\" code 2: the session is lost\n"
    "  --mo NUMBER:TEXT         send an inbound SMS once the first session is up\n"
    "                           (repeatable)\n"
    "  --mo-every MS            send the --mo messages again every MS milliseconds\n"
    "                           while a session is open\n"
    "  --wap NUMBER:TEXT        send an inbound WAP request likewise (repeatable)\n"
    "  --credit N, --free N     what \"display\" answers (default 100 and 5)\n"
    "  --app-addr NUMBER        short number of inbound messages (default 1234)\n"
    "  --protocol-version TEXT  \"ver\" of the login's answer (default 1.0)\n"
    "  --timeout MS             for connecting and for each answer of the client\n"
    "                           (default 5000)\n"
    "  --version                print lork-gpsim's version and exit\n"
    "\n"
    "An accepted SMS is followed by callbacks chosen by the recipient's last digit:\n"
    "  0-4 delivered (\"accepted\"; \"receipt\" with both dates when a report was asked)\n"
    "  5   not delivered (\"accepted\"; \"receipt\" without done_date)\n"
    "  6   refused with err_code 53, no callbacks\n"
    "  7   \"accepted\" with code 1, no receipt\n"
    "  8   no callbacks\n"
    "  9   \"accepted\", then an \"error\" notice with code 1\n"
    "An MMS gets a message id and a \"receipt\" of type \"mms\" per recipient (6 refused,\n"
    "8 and 9 silent).\n";
// A value missing or given to a flag, an option given twice and a number out of range are
// told in lorkctl's words (SCtlMissingValue, SCtlNoValue, SCtlRepeated, SCtlNotANumber).
inline constexpr const char* SSimUnknownOption = SCtlUnknownOption;
// CLI11 puts the option's name and ": " in front of these
inline constexpr const char* SSimBadInbound = "\"%s\" is not NUMBER:TEXT";
// %s is the value given to --listen.
inline constexpr const char* SSimBadListen = "\"%s\" is not HOST:PORT";
// %s is the value given to --path.
inline constexpr const char* SSimBadPath = "\"%s\" does not begin with \"/\"";
// %s is the value given to --callback.
inline constexpr const char* SSimBadCallback = "\"%s\" is not http://HOST:PORT/PATH";
// %s is the option's name. --user, --password and --callback are the ones the usage line shows
// without brackets.
inline constexpr const char* SSimRequired = "Option %s is required";
// Six conversions: the listening host, port and path, then the callback host, port and path, each
// port as %d.
inline constexpr const char* SSimListening = "lork-gpsim listening on http://%s:%d%s, calling back http://%s:%d%s\n";
// Takes no arguments and ends the output with a newline.
inline constexpr const char* SSimStopped = "lork-gpsim stopped\n";

// --- lorkctl: running ---------------------------------------------------------------------
inline constexpr const char* SCtlNoSecretStore =
    "The settings file holds no password and the secret store did not answer: %s";
// %s is the settings file path that was looked for.
inline constexpr const char* SCtlNoSettings = "Settings file \"%s\" not found";
// %s is the name of the file that could not be read.
inline constexpr const char* SCtlCannotRead = "Cannot read \"%s\"";
// %s is the reason the log could not be written.
inline constexpr const char* SCtlLogFailed = "Cannot write the log: %s";
// Takes no arguments.
inline constexpr const char* SCtlNoKeepAlive = "The platform did not answer the keep-alive";
// %s is the settings file's name. The wording is the same as SCtlJournalOff except for the
// subject.
inline constexpr const char* SCtlOutboxOff = "The outbox is off: \"JournalFile\" is NUL in \"%s\"";
// %s is the settings file's name.
inline constexpr const char* SCtlJournalOff = "The journal is off: \"JournalFile\" is NUL in \"%s\"";
// history: time, direction, kind, state, number, text; then the platform's code and text
inline constexpr const char* SCtlQueued = "The platform is not reachable: the message is kept in the outbox (%d waiting)";
// Four %d, in this order: sent, refused, unknown and waiting.
inline constexpr const char* SCtlOutboxSent = "Outbox: %d sent, %d refused, %d unknown, %d waiting";
// send-bulk and the outbox's batches
inline constexpr const char* SCtlBulkProblem = "%s: %s";
// %s comes before the colon, as in SCtlBulkProblem.
inline constexpr const char* SCtlBulkNone = "%s: no recipients";
// %s comes before the colon, and %d is the size limit in bytes.
inline constexpr const char* SCtlBulkTooLarge = "%s: more than %d bytes";
// Takes the recipient count. SCtlBulkRecipient below is the singular form, with the 1 written in,
// so it takes no argument.
inline constexpr const char* SCtlBulkRecipients = "%d recipients";
// Takes no arguments.
inline constexpr const char* SCtlBulkRecipient = "1 recipient";
// The leading ", " lets this follow the recipient count on the same line. For example: 3
// recipients, 2 duplicate lines left out.
inline constexpr const char* SCtlBulkDuplicates = ", %d duplicate lines left out";
// The singular form of SCtlBulkDuplicates. It has no conversions, because the 1 is written in.
inline constexpr const char* SCtlBulkDuplicate = ", 1 duplicate line left out";
// Takes no arguments. It also starts with ", " so it can be appended to the summary line.
inline constexpr const char* SCtlBulkLatin1 = ", read as Latin-1";
// %d is the message count. There is no newline, so the answer is typed on the same line, and [y/N]
// shows that anything other than yes declines.
inline constexpr const char* SCtlBulkQuestion = "Queue %d messages? [y/N] ";
// Takes no arguments.
inline constexpr const char* SCtlBulkNotConfirmed = "Not confirmed: nothing queued";
// Takes the batch number, then the number of messages queued.
inline constexpr const char* SCtlBulkQueued = "Batch %d: %d messages queued";
// Takes the batch number, then the progress as text.
inline constexpr const char* SCtlBatchProgress = "Batch %d: %s";
// Takes the batch number, then the count left in the outbox.
inline constexpr const char* SCtlBulkStaysQueued =
    "Batch %d: %d messages stay queued; \"lorkctl outbox send\" sends them";
// Three %d: the batch, the count, then the batch again. The caller passes the batch number twice,
// so that the resume hint names it.
inline constexpr const char* SCtlBulkPaused =
    "Batch %d is paused: %d messages stay queued; \"lorkctl outbox resume %d\" lets them go again";
// Takes the batch number, then the count being handled elsewhere.
inline constexpr const char* SCtlBulkOthers = "Batch %d: %d messages are being sent by another program";
// Takes the batch number, then the count still queued.
inline constexpr const char* SCtlBulkStopped = "Stopped: batch %d keeps %d messages queued; \"lorkctl outbox send\" sends them";
// %d is the number of messages waiting.
inline constexpr const char* SCtlOutboxWaiting = "Outbox: %d waiting";
// The batch number as %d, followed by three %s: the batch's name, the text after "of", and its
// progress.
inline constexpr const char* SCtlBatchLine = "Batch %d \"%s\" of %s: %s";
// %d is the batch number that was not found.
inline constexpr const char* SCtlNoBatch = "No batch %d in the journal";
// %d is the batch number.
inline constexpr const char* SCtlBatchIsCancelled = "Batch %d is cancelled";
// %d is the batch number.
inline constexpr const char* SCtlBatchPaused = "Batch %d paused";
// %d is the batch number.
inline constexpr const char* SCtlBatchResumed = "Batch %d resumed";
// Takes the batch number, then the number of messages removed.
inline constexpr const char* SCtlBatchCancelled = "Batch %d cancelled: %d messages taken out of the outbox";
// Six conversions: time, direction, kind, state, number and quoted text. The widths pad shorter
// values but never cut longer ones. %-9s fits "delivered" and "cancelled", the longest states in
// the usage list at 9 characters each, so the state column stays aligned.
inline constexpr const char* SCtlHistoryLine = "%s %-3s %-6s %-9s %s \"%s\"";
// The leading space lets the bracketed code follow a history line directly.
inline constexpr const char* SCtlHistoryCode = " [%s]";
// %d is a byte count shown in parentheses.
inline constexpr const char* SCtlHistoryContent = "(%d bytes)";

} // namespace lork
