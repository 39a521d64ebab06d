#pragma once
// The journal's vocabulary: directions, kinds and states of a message, and the one table of
// the state changes a message may make. The journal records every change it is told of; one
// the table does not allow is kept as a record but leaves the state as it was, so a late or
// repeated notice never moves a message backwards ("accepted" after "delivered" keeps
// "delivered").

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lork {

enum class TJournalDirection { Outbound, Inbound };

enum class TJournalKind { SMS, BinarySMS, WAP, MMS };

enum class TJournalState {
  Queued,    // kept to be sent when a session is open
  Sending,   // taken by one program, the request is on its way
  Sent,      // the platform took the request ("snd_rsp" without error)
  Unknown,   // the request went out and no answer came: never sent again by itself
  Refused,   // the platform's answer carried an error code: final
  Accepted,  // "accepted" with code 0
  Delivered, // a receipt with a delivery date, or an MMS receipt
  Failed,    // "accepted" with a code, an "error" notice, a receipt without delivery date
  Cancelled, // taken out of the outbox before it went out
  Received,  // an inbound message
};

struct TJournalTransition {
  TJournalState From;
  TJournalState To;
};

// Every allowed change. A state without a line as From is final.
inline constexpr TJournalTransition JournalTransitions[] = {
    {TJournalState::Queued, TJournalState::Sending},     {TJournalState::Queued, TJournalState::Cancelled},
    // The platform's callbacks may overtake the answer to the request.
    {TJournalState::Sending, TJournalState::Sent},       {TJournalState::Sending, TJournalState::Refused},
    {TJournalState::Sending, TJournalState::Unknown},    {TJournalState::Sending, TJournalState::Queued},
    {TJournalState::Sending, TJournalState::Accepted},   {TJournalState::Sending, TJournalState::Delivered},
    {TJournalState::Sending, TJournalState::Failed},     {TJournalState::Sent, TJournalState::Accepted},
    {TJournalState::Sent, TJournalState::Delivered},     {TJournalState::Sent, TJournalState::Failed},
    // A late notice settles an unknown outcome; the operator may queue it again.
    {TJournalState::Unknown, TJournalState::Accepted},   {TJournalState::Unknown, TJournalState::Delivered},
    {TJournalState::Unknown, TJournalState::Failed},     {TJournalState::Unknown, TJournalState::Queued},
    {TJournalState::Accepted, TJournalState::Delivered}, {TJournalState::Accepted, TJournalState::Failed},
};

bool JournalCanMove(TJournalState aFrom, TJournalState aTo);
bool JournalFinal(TJournalState aState);

// Names as stored in the journal and shown: "out"/"in", "sms"/"binary"/"wap"/"mms",
// "queued", "sending", ...
std::string_view JournalName(TJournalDirection aValue);
std::string_view JournalName(TJournalKind aValue);
std::string_view JournalName(TJournalState aValue);
std::optional<TJournalDirection> JournalDirectionOf(std::string_view aName);
std::optional<TJournalKind> JournalKindOf(std::string_view aName);
// Letter case ignored.
std::optional<TJournalState> JournalStateOf(std::string_view aName);
std::span<const TJournalState> JournalStates();
// "queued, sending, ..." for messages.
std::string JournalStateList();

} // namespace lork
