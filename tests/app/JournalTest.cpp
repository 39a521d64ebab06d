// The journal's states and how the platform's notices find the message they name: late,
// repeated and unknown ids, the same id in two sessions, notices that overtake the answer.

#include <array>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

#include "app/JournalConsts.h"
#include "app/JournalTestSupport.h"
#include "app/JournalTime.h"

using namespace lork;
using namespace lork::journaltest;

namespace {

using S = TJournalState;
using O = TJournalOutcome;

// Each case is one move checked against JournalCanMove. A state moving to itself is refused
// (Accepted to Accepted). Sending may fall back to Queued. Unknown may still reach Accepted or
// Queued, but not Sending.
TEST(JournalStatesTest, TheTableAllowsForwardMovesOnly) {
  struct TCase {
    S From, To;
    bool Allowed;
  };
  // The array's size must equal the number of cases listed. Any extra element would be
  // value-initialized and checked as a case of its own.
  const std::array<TCase, 22> cases{{
      {S::Queued, S::Sending, true},      {S::Queued, S::Cancelled, true},    {S::Queued, S::Sent, false},
      {S::Sending, S::Sent, true},        {S::Sending, S::Refused, true},     {S::Sending, S::Unknown, true},
      {S::Sending, S::Queued, true},      {S::Sending, S::Delivered, true},   {S::Sent, S::Accepted, true},
      {S::Sent, S::Sending, false},       {S::Accepted, S::Delivered, true},  {S::Accepted, S::Failed, true},
      {S::Delivered, S::Accepted, false}, {S::Delivered, S::Failed, false},   {S::Failed, S::Delivered, false},
      {S::Refused, S::Queued, false},     {S::Unknown, S::Accepted, true},    {S::Unknown, S::Queued, true},
      {S::Unknown, S::Sending, false},    {S::Received, S::Failed, false},    {S::Cancelled, S::Queued, false},
      {S::Accepted, S::Accepted, false},
  }};
  // The two state names streamed after the check say which pair failed.
  for (const TCase& c : cases)
    EXPECT_EQ(JournalCanMove(c.From, c.To), c.Allowed) << JournalName(c.From) << " -> " << JournalName(c.To);
  // Each state checked as final here appears in the table only as a starting state whose move is
  // refused.
  for (S final : {S::Refused, S::Delivered, S::Failed, S::Cancelled, S::Received}) EXPECT_TRUE(JournalFinal(final));
  for (S open : {S::Queued, S::Sending, S::Sent, S::Unknown, S::Accepted}) EXPECT_FALSE(JournalFinal(open));
}

// Each state's name must parse back to that state, in its own case and in upper case, so
// JournalStateOf ignores case. A misspelt or empty name gives std::nullopt, not a default state.
TEST(JournalStatesTest, NamesReadBackWhateverTheirCase) {
  for (S state : JournalStates()) {
    EXPECT_EQ(JournalStateOf(JournalName(state)), state);
    EXPECT_EQ(JournalStateOf(UpperCase(JournalName(state))), state);
  }
  EXPECT_EQ(JournalStateOf("deliverd"), std::nullopt);
  EXPECT_EQ(JournalStateOf(""), std::nullopt);
  EXPECT_EQ(JournalKindOf("binary"), TJournalKind::BinarySMS);
  EXPECT_EQ(JournalDirectionOf("in"), TJournalDirection::Inbound);
}

// J is a default member initializer, so it runs after the base fixture is built. That means Dir,
// File and Clock exist when Open() creates the journal on the temporary file.
class JournalTest : public JournalFixture {
protected:
  std::unique_ptr<TJournal> J = Open();

  // Details returns an optional, and value() throws when the message is absent. Use these two
  // helpers only on ids known to exist; check has_value() for rows that may be gone.
  std::vector<TJournalChange> Changes(std::int64_t aMessage) { return J->Details(aMessage).value().Changes; }
  TJournalRow Row(std::int64_t aMessage) { return J->Details(aMessage).value().Message; }
  // Rows are counted through Query with a limit of 1000, so no test here may hold more rows than
  // that.
  int Rows() { return static_cast<int>(J->Query({.Limit = 1000}).size()); }
  // An SMS sent in aSession with our id aId.
  std::int64_t SentSms(std::int64_t aSession, std::int64_t aId, const std::string& aNumber = "601000123") {
    // No state is given, so the row starts in Sending. Sent then records the session and our id,
    // which later notices match on.
    const std::int64_t m = J->AddOutbound(Sms(aNumber, "Hello"));
    J->Sent(m, aSession, aId);
    return m;
  }
};

// Steps are 1000 ms apart on the fixture clock. Created is T0, Sent is T0+1000, Accepted is
// T0+2000 and Delivered is T0+3000, and change i is stamped T0+i*1000.
TEST_F(JournalTest, AMessageGoesFromSendingToDeliveredWithItsTimesAndEveryChange) {
  const std::int64_t session = J->BeginSession("1000");
  TJournalOutbound sms = Sms("601000123", "Hi there");
  sms.Report = true;
  sms.MessageClass = 1;
  sms.ValidityHours = 24;
  sms.BillKey = "BK";
  const std::int64_t m = J->AddOutbound(sms);
  EXPECT_EQ(Row(m).State, S::Sending);
  // The journal reads Clock through the lambda in Options(), so advancing it here moves every time
  // the journal records next.
  Clock += 1000;
  J->Sent(m, session, 1001);
  Clock += 1000;
  // An acceptance with code 0 is applied as Accepted. The next test shows a non-zero code ends in
  // Failed.
  EXPECT_EQ(J->Accepted(session, 1001, "601000123", 0).Outcome, O::Applied);
  Clock += 1000;
  // The platform's own times arrive as TDateTime and are kept as Unix milliseconds, apart from the
  // journal's clock times.
  const TDateTime submitted = EncodeDate(2024, 5, 7) + EncodeTime(14, 0, 1, 0);
  const TDateTime done = EncodeDate(2024, 5, 7) + EncodeTime(14, 0, 2, 0);
  const TJournalNotice receipt = J->Receipt(session, 1001, "601000123", submitted, done);
  EXPECT_EQ(receipt.Message, m);
  EXPECT_EQ(receipt.Outcome, O::Applied);
  EXPECT_EQ(receipt.State, S::Delivered);

  const TJournalRow row = Row(m);
  EXPECT_EQ(row.State, S::Delivered);
  // Our id is passed as an integer but read back as text.
  EXPECT_EQ(row.OurId, "1001");
  EXPECT_EQ(row.Session, session);
  EXPECT_EQ(row.Content, "Hi there");
  EXPECT_TRUE(row.Report);
  EXPECT_EQ(row.MessageClass, 1);
  EXPECT_EQ(row.ValidityHours, 24);
  EXPECT_EQ(row.BillKey, "BK");
  EXPECT_EQ(row.Created, T0);
  EXPECT_EQ(row.Sent, T0 + 1000);
  EXPECT_EQ(row.Accepted, T0 + 2000);
  EXPECT_EQ(row.Delivered, T0 + 3000);
  EXPECT_EQ(row.PlatformSubmit, UnixMsFromDateTime(submitted));
  EXPECT_EQ(row.PlatformDone, UnixMsFromDateTime(done));
  const std::vector<TJournalChange> changes = Changes(m);
  // There are four changes: one for creation in Sending, then one per call.
  ASSERT_EQ(changes.size(), 4u);
  const std::array<S, 4> expected = {S::Sending, S::Sent, S::Accepted, S::Delivered};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(changes[i].State, expected[i]) << i;
    EXPECT_TRUE(changes[i].Applied) << i;
    EXPECT_EQ(changes[i].At, T0 + static_cast<std::int64_t>(i) * 1000) << i;
  }
  // The acceptance's change keeps the code it arrived with.
  EXPECT_EQ(changes[2].Code, 0);
}

// Notices in the order the platform may send them; the last one's outcome and the state left.
TEST_F(JournalTest, LateRepeatedAndConflictingNoticesNeverMoveAMessageBack) {
  // Acc1 and Err1 carry code 1. RcptNot is a receipt whose done time is 0.
  enum TNotice { Acc0, Acc1, RcptDelivered, RcptNot, Err1 };
  struct TCase {
    const char* Name;
    std::vector<TNotice> Notices;
    O LastOutcome;
    S Final;
    std::optional<int> Code;
  };
  // Code is what the row ends with. A receipt before acceptance leaves it empty, because the kept
  // acceptance writes no code. "Receipt without delivery" keeps the acceptance's 0 while failing
  // the message.
  const std::array<TCase, 8> cases{{
      {"accepted, then delivered", {Acc0, RcptDelivered}, O::Applied, S::Delivered, 0},
      {"receipt before acceptance", {RcptDelivered, Acc0}, O::Kept, S::Delivered, std::nullopt},
      {"acceptance twice", {Acc0, Acc0}, O::Kept, S::Accepted, 0},
      {"acceptance with a code", {Acc1}, O::Applied, S::Failed, 1},
      {"error after acceptance", {Acc0, Err1}, O::Applied, S::Failed, 1},
      {"receipt without delivery", {Acc0, RcptNot}, O::Applied, S::Failed, 0},
      {"delivered after an error", {Err1, RcptDelivered}, O::Kept, S::Failed, 1},
      {"receipt twice", {RcptDelivered, RcptDelivered}, O::Kept, S::Delivered, std::nullopt},
  }};
  const TDateTime when = EncodeDate(2024, 5, 7);
  for (const TCase& c : cases) {
    // Each case opens a new session with the same platform session "1000" and our id 1001. Every
    // notice must still reach the newest case's message.
    const std::int64_t session = J->BeginSession("1000");
    const std::int64_t m = SentSms(session, 1001);
    TJournalNotice last;
    for (TNotice n : c.Notices) {
      switch (n) {
      case Acc0: last = J->Accepted(session, 1001, "601000123", 0); break;
      case Acc1: last = J->Accepted(session, 1001, "601000123", 1); break;
      case RcptDelivered: last = J->Receipt(session, 1001, "601000123", when, when); break;
      case RcptNot: last = J->Receipt(session, 1001, "601000123", when, 0); break;
      // Error takes a text tag of the message kind, here "sms", rather than a number.
      case Err1: last = J->Error(session, 1001, "sms", 1); break;
      }
      EXPECT_EQ(last.Message, m) << c.Name;
    }
    EXPECT_EQ(last.Outcome, c.LastOutcome) << c.Name;
    EXPECT_EQ(last.State, c.Final) << c.Name;
    const TJournalRow row = Row(m);
    EXPECT_EQ(row.State, c.Final) << c.Name;
    EXPECT_EQ(row.Code, c.Code) << c.Name;
    // Every notice is on record, the ones that changed nothing too.
    const std::vector<TJournalChange> changes = Changes(m);
    // Two changes come from creation and Sent. Then there is one per notice, applied or kept.
    ASSERT_EQ(changes.size(), 2 + c.Notices.size()) << c.Name;
    // The last change's Applied flag mirrors the last notice's outcome.
    EXPECT_EQ(changes.back().Applied, c.LastOutcome == O::Applied) << c.Name;
  }
  // A late acceptance still tells when the platform accepted.
  const std::int64_t session = J->BeginSession("5000");
  const std::int64_t m = SentSms(session, 5001);
  // The receipt makes the message Delivered first. The acceptance 500 ms later is kept, yet it
  // still stamps Accepted with the clock's T0+500.
  J->Receipt(session, 5001, "601000123", when, when);
  Clock += 500;
  J->Accepted(session, 5001, "601000123", 0);
  EXPECT_EQ(Row(m).Accepted, T0 + 500);
  EXPECT_EQ(Row(m).State, S::Delivered);
}

// Session c reuses platform session "1000" and our id 1001. Only the journal's session numbers a,
// b and c tell inA and inC apart.
TEST_F(JournalTest, NoticesMatchTheSessionAndTheIdAndLateOnesFindTheirEarlierSession) {
  const std::int64_t a = J->BeginSession("1000");
  const std::int64_t inA = SentSms(a, 1001, "601000001");
  // A re-login: the platform's new session counts its ids from 2000.
  const std::int64_t b = J->BeginSession("2000");
  const std::int64_t inB = SentSms(b, 2001, "601000002");
  // A platform restarted with the same session id hands out 1001 again.
  const std::int64_t c = J->BeginSession("1000");
  const std::int64_t inC = SentSms(c, 1001, "601000003");

  struct TCase {
    const char* Name;
    std::int64_t Session, Id;
    std::int64_t Expected; // 0: an orphan
  };
  // A notice naming the later session b reaches 1001 sent in a, since b never sent 1001. A notice
  // naming the earlier session a for b's 2001 is an orphan instead.
  const std::array<TCase, 6> cases{{
      {"1001 in the first session", a, 1001, inA},
      {"1001 in the third session", c, 1001, inC},
      {"2001 in its session", b, 2001, inB},
      {"1001 late, after the re-login", b, 1001, inA},
      {"2002, never sent", b, 2002, 0},
      {"2001 named in the first session, which cannot have sent it", a, 2001, 0},
  }};
  for (const TCase& tc : cases) {
    // A matched notice adds no row. An orphan adds exactly one, flagged Orphan.
    const int before = Rows();
    // The number is left empty, so the match rests on the session and the id alone.
    const TJournalNotice n = J->Accepted(tc.Session, tc.Id, "", 0);
    if (tc.Expected) {
      EXPECT_EQ(n.Message, tc.Expected) << tc.Name;
      EXPECT_NE(n.Outcome, O::Orphan) << tc.Name;
      EXPECT_EQ(Rows(), before) << tc.Name;
    } else {
      EXPECT_EQ(n.Outcome, O::Orphan) << tc.Name;
      EXPECT_EQ(Rows(), before + 1) << tc.Name;
      EXPECT_TRUE(Row(n.Message).Orphan) << tc.Name;
    }
  }
}

TEST_F(JournalTest, AnUnknownIdIsARowOfItsOwnUntilTheMessageItNamesIsRecorded) {
  const std::int64_t session = J->BeginSession("1000");
  // The callbacks overtake the answer to the request: the message is still "sending" and
  // its id not yet known.
  const std::int64_t m = J->AddOutbound(Sms("601000123", "Race"));
  Clock += 10;
  const TJournalNotice accepted = J->Accepted(session, 1001, "601000123", 0);
  // The orphan row is created already in the state the notice implies.
  ASSERT_EQ(accepted.Outcome, O::Orphan);
  EXPECT_NE(accepted.Message, m);
  EXPECT_EQ(accepted.State, S::Accepted);
  Clock += 10;
  // The next notice for that id finds the orphan instead of making another.
  const TJournalNotice receipt = J->Receipt(session, 1001, "601000123", EncodeDate(2024, 5, 7), EncodeDate(2024, 5, 7));
  EXPECT_EQ(receipt.Message, accepted.Message);
  EXPECT_EQ(receipt.Outcome, O::Applied);
  EXPECT_EQ(Rows(), 2);
  const TJournalRow orphan = Row(accepted.Message);
  EXPECT_TRUE(orphan.Orphan);
  EXPECT_EQ(orphan.OurId, "1001");
  EXPECT_EQ(orphan.Number, "601000123");
  // The orphan's first change carries the note that its id was unknown.
  EXPECT_EQ(Changes(accepted.Message).front().Text, SJournalNoteOrphan);

  Clock += 10;
  // Sent with the orphan's session and id removes the orphan row and moves its notices onto m.
  // Accepted stays at T0+10 and Delivered at T0+20, when they arrived, and the states read
  // Sending, Sent, Accepted, Delivered.
  J->Sent(m, session, 1001);
  EXPECT_EQ(Rows(), 1) << "the orphan is taken over";
  EXPECT_FALSE(J->Details(accepted.Message).has_value());
  const TJournalRow row = Row(m);
  EXPECT_EQ(row.State, S::Delivered);
  EXPECT_EQ(row.Accepted, T0 + 10);
  EXPECT_EQ(row.Delivered, T0 + 20);
  EXPECT_NE(row.PlatformDone, 0);
  std::vector<S> states;
  for (const TJournalChange& c : Changes(m)) states.push_back(c.State);
  EXPECT_EQ(states, (std::vector<S>{S::Sending, S::Sent, S::Accepted, S::Delivered}));
  // Once taken over, the notices are the message's own: no note that its id was unknown.
  EXPECT_EQ(row.CodeText, "");
  for (const TJournalChange& c : Changes(m)) EXPECT_NE(c.Text, SJournalNoteOrphan) << JournalName(c.State);

  // An orphan of another session stays one.
  const std::int64_t other = J->BeginSession("1000");
  const TJournalNotice stray = J->Accepted(other, 1002, "", 0);
  const std::int64_t m2 = J->AddOutbound(Sms("601000124", "x"));
  J->Sent(m2, session, 1002);
  EXPECT_TRUE(J->Details(stray.Message).has_value());
  EXPECT_EQ(Row(m2).State, S::Sent);
}

TEST_F(JournalTest, AnIdRecordedBeforeTheRequestLeftTakesTheNoticesThatOvertakeTheAnswer) {
  const std::int64_t session = J->BeginSession("1000");
  // Both ways an id is on record before its request goes out: a direct send's row, and the
  // outbox's claim of a queued one (whose id of an earlier try it replaces).
  const auto direct = [&](std::int64_t aId) {
    TJournalOutbound sms = Sms("601000123", "direct");
    sms.SendId = TJournalSendId{session, aId};
    return J->AddOutbound(sms);
  };
  // The first claim's id (aId+500) is replaced by the second claim's after the move back to
  // Queued. The table allows that move from Sending.
  const auto claimed = [&](std::int64_t aId) {
    const std::int64_t m = J->AddOutbound(Sms("601000124", "queued"), S::Queued);
    EXPECT_TRUE(J->Claim(m, "first try", TJournalSendId{session, aId + 500}));
    EXPECT_TRUE(J->Move(m, S::Queued, "not delivered"));
    EXPECT_TRUE(J->Claim(m, "second try", TJournalSendId{session, aId}));
    return m;
  };
  struct TCase {
    const char* Name;
    std::function<std::int64_t(std::int64_t)> Record;
    int Code;            // of the acceptance
    bool Receipt;        // a delivery receipt follows it
    S Final;
  };
  const std::array<TCase, 4> cases{{
      {"direct, accepted and delivered", direct, 0, true, S::Delivered},
      {"direct, accepted with an error", direct, 4, false, S::Failed},
      {"claimed, accepted", claimed, 0, false, S::Accepted},
      {"claimed, accepted and delivered", claimed, 0, true, S::Delivered},
  }};
  // The id is incremented before each case, so the cases use 1001 to 1004 and the final block uses
  // 1005.
  std::int64_t id = 1000;
  for (const TCase& c : cases) {
    ++id;
    const std::int64_t m = c.Record(id);
    // Rows are counted after recording, so an orphan made by the notices would show as one more
    // row.
    const int rows = Rows();
    Clock += 10;
    const TJournalNotice accepted = J->Accepted(session, id, "601000123", c.Code);
    EXPECT_EQ(accepted.Message, m) << c.Name;
    EXPECT_EQ(accepted.Outcome, O::Applied) << c.Name;
    if (c.Receipt) {
      Clock += 10;
      EXPECT_EQ(J->Receipt(session, id, "601000123", EncodeDate(2024, 5, 7), EncodeDate(2024, 5, 7)).Message, m);
    }
    EXPECT_EQ(Rows(), rows) << c.Name << ": no row of its own";
    // The answer comes last: on record, and the notices' state stays.
    Clock += 10;
    // Sent arrives after the notices. It is recorded as a change in Sent with Applied false, and
    // the notices' state stays. The Sent time is still set to the clock.
    J->Sent(m, session, id);
    const TJournalRow row = Row(m);
    EXPECT_EQ(row.State, c.Final) << c.Name;
    EXPECT_EQ(row.OurId, std::to_string(id)) << c.Name;
    EXPECT_EQ(row.Session, session) << c.Name;
    EXPECT_EQ(row.Sent, Clock) << c.Name;
    EXPECT_NE(row.Accepted, 0) << c.Name;
    const TJournalChange last = Changes(m).back();
    EXPECT_EQ(last.State, S::Sent) << c.Name;
    EXPECT_FALSE(last.Applied) << c.Name;
  }
  // An answer that comes first settles the message as before; the notice then moves it on.
  const std::int64_t m = direct(++id);
  J->Sent(m, session, id);
  EXPECT_EQ(Row(m).State, S::Sent);
  EXPECT_EQ(J->Accepted(session, id, "601000123", 0).Outcome, O::Applied);
  EXPECT_EQ(Row(m).State, S::Accepted);
}

// The recipients are one ';'-separated number. The numeric id exceeds 32 bits, and receipts are
// matched by the platform's message id string, not by it.
TEST_F(JournalTest, MMSReceiptsNameThePlatformsMessageIdOnePerRecipient) {
  const std::int64_t session = J->BeginSession("1000");
  TJournalOutbound mms;
  mms.Kind = TJournalKind::MMS;
  mms.Number = "601000120;601000121";
  mms.Content = "<content type=\"text/plain\">Hi</content>";
  const std::int64_t m = J->AddOutbound(mms);
  J->Sent(m, session, 4294968297, "MMS4294968297");
  // Each recipient's receipt is recorded with its number. Only the first moves the message, and
  // the second is kept.
  const TJournalNotice first = J->ReceiptMMS(session, "MMS4294968297", "601000120");
  const TJournalNotice second = J->ReceiptMMS(session, "MMS4294968297", "601000121");
  EXPECT_EQ(first.Message, m);
  EXPECT_EQ(first.Outcome, O::Applied);
  EXPECT_EQ(second.Message, m);
  EXPECT_EQ(second.Outcome, O::Kept);
  const std::vector<TJournalChange> changes = Changes(m);
  // There are four changes: Sending, Sent, then one receipt per recipient in arrival order.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[2].Number, "601000120");
  EXPECT_EQ(changes[3].Number, "601000121");
  EXPECT_EQ(Row(m).Content, mms.Content);

  // A receipt before the answer with the message id: taken over by it.
  const std::int64_t m2 = J->AddOutbound(mms);
  const TJournalNotice early = J->ReceiptMMS(session, "MMS4294968298", "601000120");
  EXPECT_EQ(early.Outcome, O::Orphan);
  J->Sent(m2, session, 4294968298, "MMS4294968298");
  EXPECT_FALSE(J->Details(early.Message).has_value());
  EXPECT_EQ(Row(m2).State, S::Delivered);
  EXPECT_EQ(J->ReceiptMMS(session, "MMS-never", "601000120").Outcome, O::Orphan);
}

// The refusal's code and text are kept on the row.
TEST_F(JournalTest, RefusalIsFinalAndAnUnknownOutcomeIsSettledByALateNotice) {
  const std::int64_t session = J->BeginSession("1000");
  const std::int64_t refused = J->AddOutbound(Sms("601000126", "x"));
  J->Refused(refused, 53, "User has no credit");
  EXPECT_EQ(Row(refused).State, S::Refused);
  EXPECT_EQ(Row(refused).Code, 53);
  EXPECT_EQ(Row(refused).CodeText, "User has no credit");
  // Refused is final. The refused move returns false and leaves only the Sending and Refused
  // changes.
  EXPECT_FALSE(J->Move(refused, S::Queued));
  EXPECT_EQ(Changes(refused).size(), 2u) << "a move the table refuses is not recorded";

  const std::int64_t lost = J->AddOutbound(Sms("601000128", "x"));
  // Unknown marks a request whose answer never came. The text is kept as CodeText.
  J->Unknown(lost, "Timeout");
  EXPECT_EQ(Row(lost).State, S::Unknown);
  EXPECT_EQ(Row(lost).CodeText, "Timeout");
  // The platform had it after all: its notice names an id that the journal learns only
  // now, as the operator's resend would.
  J->Sent(lost, session, 1005);
  EXPECT_EQ(Row(lost).State, S::Unknown) << "not sent again: the answer never came";
  EXPECT_EQ(J->Accepted(session, 1005, "", 0).Outcome, O::Applied);
  EXPECT_EQ(Row(lost).State, S::Accepted);
}

// Both journals use the same file. A claim succeeds only while the message is Queued, so the
// second program fails. The first program's repeat also fails, since the message is already
// Sending.
TEST_F(JournalTest, OneProgramOnlyClaimsAQueuedMessage) {
  const std::int64_t queued = J->AddOutbound(Sms("601000123", "later"), S::Queued);
  const std::int64_t other = J->AddOutbound(Sms("601000124", "later"), S::Queued);
  std::unique_ptr<TJournal> second = Open();
  EXPECT_TRUE(J->Claim(queued, "lork-client (pid 1)"));
  EXPECT_FALSE(second->Claim(queued, "lorkctl (pid 2)"));
  EXPECT_FALSE(J->Claim(queued, "lork-client (pid 1)"));
  EXPECT_EQ(Row(queued).State, S::Sending);
  // The claim's text is recorded as its change's text.
  EXPECT_EQ(Changes(queued).back().Text, "lork-client (pid 1)");
  EXPECT_TRUE(second->Move(other, S::Cancelled));
  EXPECT_FALSE(J->Claim(other, "lork-client (pid 1)"));
  // A move on an id with no row returns false.
  EXPECT_FALSE(J->Move(12345, S::Cancelled)) << "no such message";
}

TEST_F(JournalTest, InboundMessagesKeepTheirBytesAndAWapErrorStaysWithItsRequest) {
  const std::int64_t session = J->BeginSession("1000");
  // The explicit length 4 is needed because the bytes begin with a NUL. Built from the literal
  // alone, the string would be empty.
  TJournalInbound binary = Mo("5002", "601000123", std::string("\x00\x01\xFF\x7F", 4));
  binary.Kind = TJournalKind::BinarySMS;
  binary.DCS = 245;
  // The platform's submit time is kept as Unix milliseconds in PlatformSubmit.
  binary.SubmitTime = EncodeDate(2003, 12, 31) + EncodeTime(23, 59, 58, 0);
  const std::int64_t b = J->AddInbound(binary, session);
  TJournalInbound mms = Mo("MMS77", "601000123", "<content><part>\x01</part></content>");
  mms.Kind = TJournalKind::MMS;
  mms.AppAddr = "1234;1235";
  mms.CC = "x@example.com";
  const std::int64_t m = J->AddInbound(mms, session);
  TJournalInbound wap = Mo("5003", "601000123", "GET /");
  wap.Kind = TJournalKind::WAP;
  const std::int64_t w = J->AddInbound(wap, session);

  const TJournalRow rb = Row(b);
  EXPECT_EQ(rb.Direction, TJournalDirection::Inbound);
  EXPECT_EQ(rb.State, S::Received);
  EXPECT_EQ(rb.Content, binary.Content);
  // ContentSize counts bytes, including the NUL.
  EXPECT_EQ(rb.ContentSize, 4);
  EXPECT_EQ(rb.DCS, 245);
  EXPECT_EQ(rb.Received, T0);
  EXPECT_EQ(rb.PlatformSubmit, UnixMsFromDateTime(binary.SubmitTime));
  EXPECT_EQ(Row(m).Content, mms.Content);
  EXPECT_EQ(Row(m).CC, "x@example.com");
  // All three rows share the clock's T0. Query returns the last one added first.
  EXPECT_EQ(J->Query({.Limit = 10}).front().Content, "GET /");

  // The WAP error finds the inbound row by its platform id 5003. It leaves Received in place but
  // records its code on a change. An id with no row gives an orphan.
  const TJournalNotice error = J->Error(session, 5003, "wap", 7);
  EXPECT_EQ(error.Message, w);
  EXPECT_EQ(error.Outcome, O::Kept);
  EXPECT_EQ(Row(w).State, S::Received);
  EXPECT_EQ(Changes(w).back().Code, 7);
  EXPECT_EQ(J->Error(session, 5999, "wap", 7).Outcome, O::Orphan);
}

// The callback thread records what arrives while the session's thread records what it sends.
TEST_F(JournalTest, CallsFromTwoThreadsAreEachRecordedWhole) {
  const std::int64_t session = J->BeginSession("1000");
  // Count stays under the 1000-row limit of the queries below.
  constexpr int Count = 200;
  std::thread callbacks([&] {
    // The inbound platform ids 9000 to 9199 do not collide with the outbound ids 1001 to 1200.
    for (int i = 0; i < Count; ++i) J->AddInbound(Mo(std::to_string(9000 + i), "601000777", "in"), session);
  });
  std::vector<std::int64_t> sent;
  for (int i = 0; i < Count; ++i) {
    const std::int64_t m = J->AddOutbound(Sms("601000888", "out"));
    J->Sent(m, session, 1001 + i);
    J->Accepted(session, 1001 + i, "601000888", 0);
    sent.push_back(m);
  }
  callbacks.join();
  // Query can filter by number and by state. Each thread's 200 rows must all be there.
  EXPECT_EQ(J->Query({.Number = "601000777", .Limit = 1000}).size(), static_cast<std::size_t>(Count));
  EXPECT_EQ(J->Query({.State = S::Accepted, .Limit = 1000}).size(), static_cast<std::size_t>(Count));
  // Each outbound message has exactly three changes, Sending, Sent and Accepted, so no change was
  // lost or mixed between threads.
  for (std::int64_t m : sent) EXPECT_EQ(Changes(m).size(), 3u) << m;
}

TEST_F(JournalTest, TheNullJournalDoesNothingAndMakesNoFile) {
  const int files = Dir.EntryCount();
  for (const char* name : {"NUL", "nul", "/dev/null"}) {
    // The journal is built directly on a null device name, not on the fixture's File.
    TJournal off(name, Options());
    EXPECT_FALSE(off.Enabled()) << name;
    const std::int64_t session = off.BeginSession("1000");
    const std::int64_t m = off.AddOutbound(Sms("601000123", "x"));
    // A disabled journal returns 0 for every message id, and the calls below take that 0 without
    // effect.
    EXPECT_EQ(m, 0) << name;
    off.Sent(m, session, 1001);
    EXPECT_EQ(off.Accepted(session, 1001, "", 0).Message, 0) << name;
    EXPECT_EQ(off.AddInbound(Mo("1", "2", "3")), 0) << name;
    EXPECT_TRUE(off.Query({}).empty()) << name;
    EXPECT_FALSE(off.Details(1).has_value()) << name;
  }
  EXPECT_EQ(Dir.EntryCount(), files);
}

} // namespace
