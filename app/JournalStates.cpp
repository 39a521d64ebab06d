/*
 * Maps the journal's enums to and from the names stored in the journal, and answers questions
 * about the shared transition table by scanning it. Each name array is indexed by the enum's
 * underlying value, so JournalName reads a name by position and Lookup turns a found position back
 * into the enum. Each array must therefore keep its enum's order.
 */
#include "app/JournalStates.h"

#include <algorithm>
#include <array>

#include "support/SysUtils.h"

namespace lork {

namespace {
constexpr std::array<TJournalState, 10> States = {
    TJournalState::Queued,   TJournalState::Sending,   TJournalState::Sent,   TJournalState::Unknown,
    TJournalState::Refused,  TJournalState::Accepted,  TJournalState::Delivered, TJournalState::Failed,
    TJournalState::Cancelled, TJournalState::Received,
};
constexpr std::array<std::string_view, 10> StateNames = {"queued",   "sending",   "sent",   "unknown",
                                                         "refused",  "accepted",  "delivered", "failed",
                                                         "cancelled", "received"};
constexpr std::array<std::string_view, 2> DirectionNames = {"out", "in"};
constexpr std::array<std::string_view, 4> KindNames = {"sms", "binary", "wap", "mms"};

// Exact, case-sensitive linear search; a name not in the array gives nullopt.
template <class T, std::size_t N> std::optional<T> Lookup(const std::array<std::string_view, N>& aNames, std::string_view aName) {
  for (std::size_t i = 0; i < N; ++i)
    if (aNames[i] == aName) return static_cast<T>(i);
  return std::nullopt;
}
} // namespace

// A move is allowed only when it appears in the table: Accepted to Delivered is, but Delivered to
// Accepted is not.
bool JournalCanMove(TJournalState aFrom, TJournalState aTo) {
  return std::any_of(std::begin(JournalTransitions), std::end(JournalTransitions),
                     [&](const TJournalTransition& t) { return t.From == aFrom && t.To == aTo; });
}

// A state is final when no transition starts from it; with the table as it stands, that is
// Refused, Delivered, Failed, Cancelled and Received.
bool JournalFinal(TJournalState aState) {
  return std::none_of(std::begin(JournalTransitions), std::end(JournalTransitions),
                      [&](const TJournalTransition& t) { return t.From == aState; });
}

std::string_view JournalName(TJournalDirection aValue) { return DirectionNames[static_cast<std::size_t>(aValue)]; }
std::string_view JournalName(TJournalKind aValue) { return KindNames[static_cast<std::size_t>(aValue)]; }
std::string_view JournalName(TJournalState aValue) { return StateNames[static_cast<std::size_t>(aValue)]; }

std::optional<TJournalDirection> JournalDirectionOf(std::string_view aName) {
  return Lookup<TJournalDirection>(DirectionNames, aName);
}

std::optional<TJournalKind> JournalKindOf(std::string_view aName) { return Lookup<TJournalKind>(KindNames, aName); }

// Only states ignore letter case; directions and kinds must match the stored lower-case names
// exactly.
std::optional<TJournalState> JournalStateOf(std::string_view aName) {
  return Lookup<TJournalState>(StateNames, LowerCase(aName));
}

std::span<const TJournalState> JournalStates() { return States; }

std::string JournalStateList() {
  std::string list;
  // Names are joined in enum order with a comma and a space, so the list starts with queued.
  for (std::string_view name : StateNames) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

} // namespace lork
