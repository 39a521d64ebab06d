#include "app/LORKActions.h"

#include "app/AppConsts.h"
#include "app/LORKDMCore.h"
#include "lork/LORKClient.h"
#include "support/AuxStr.h"
#include "support/StringList.h"

namespace lork {

namespace {

constexpr std::size_t MaxBillKey = 255;

// Switches the maintenance tick off for a command and restores its state however it ends.
class TTickPause {
public:
  explicit TTickPause(TLORKDMCore& aDM) : FDM(aDM), FWasEnabled(aDM.TickEnabled()) { FDM.SetTickEnabled(false); }
  ~TTickPause() { FDM.SetTickEnabled(FWasEnabled); }
  TTickPause(const TTickPause&) = delete;
  TTickPause& operator=(const TTickPause&) = delete;

private:
  TLORKDMCore& FDM;
  bool FWasEnabled;
};

} // namespace

void TLORKActions::CheckNumber(const std::string& aNumber) {
  if (TrimSpaces(aNumber).empty()) RaiseLORKError(-1, SPhoneEmpty);
}

void TLORKActions::CheckNick(const std::string& aNick, bool aNewNick, const std::string& aNick2) {
  if (TrimSpaces(aNick).empty()) RaiseLORKError(-1, SNickEmpty);
  if (aNewNick && TrimSpaces(aNick2).empty()) RaiseLORKError(-1, SNewNickEmpty);
}

int TLORKActions::DataCoding(bool aBinary, int aDCSIndex) {
  if (aBinary) return 245;
  return 240 + (aDCSIndex >= 0 && aDCSIndex <= 3 ? aDCSIndex : 0);
}

std::string TLORKActions::ScoreText(int aValue, bool aRelative) {
  std::string text = aRelative && aValue > 0 ? "+" : "";
  text += IntToStr(aValue);
  return text;
}

template <typename F>
bool TLORKActions::Run(F&& aCall) {
  FLastError.clear();
  try {
    aCall();
    return true;
  } catch (const std::exception& e) {
    FLastError = e.what();
    if (!FLastError.empty()) FDM.LogMessage(FLastError);
  } catch (...) {
  }
  FDM.LogMessage(SFailed);
  return false;
}

bool TLORKActions::Connect() {
  FDM.SetReconnectPending(false);
  return Run([&] { FDM.LORKClient().Open(); });
}

void TLORKActions::Disconnect() { FDM.LORKClient().Close(); }

bool TLORKActions::Transmit(const TTransmitFields& aFields) {
  CheckNumber(aFields.Number);
  TTickPause pause(FDM);
  const TDateTime expiration = aFields.VPHours == 0 ? 0 : Now() + aFields.VPHours / 24.0;
  const int flags = aFields.DeliveryReport ? 2 : 0;
  const int dcs = DataCoding(aFields.Binary, aFields.DCSIndex);
  FDM.LogMessage(Format(SSendBefore, aFields.Number,
                        aFields.Binary ? StrToHexStr(aFields.Message) : aFields.Message));
  return Run([&] {
    TLORKClient& client = FDM.LORKClient();
    client.SendSMS(aFields.Number, client.ParamValue("APP_ADDR"), false, flags, 0, expiration, 0,
                   static_cast<Byte>(dcs), std::string(), aFields.EventBill, aFields.BillKey.substr(0, MaxBillKey),
                   aFields.Binary, aFields.Message);
  });
}

bool TLORKActions::CheckConn() {
  TTickPause pause(FDM);
  const bool connected = FDM.LORKClient().InquireLink();
  FDM.LogMessage(connected ? SConnected : SDisconnected);
  return connected;
}

bool TLORKActions::Credit(const std::string& aNumber, const std::string& aEventBill) {
  CheckNumber(aNumber);
  FDM.LogMessage(Format(SCreditBefore, aNumber, aEventBill));
  return Run([&] {
    int free = 0, credit = 0;
    FDM.LORKClient().DisplayCredits(aNumber, aEventBill, free, credit);
    FDM.LogMessage(Format(SCreditAfter, credit, free));
  });
}

bool TLORKActions::AddNick(const std::string& aNumber, const std::string& aNick) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SAddNickBefore, aNumber, aNick));
  return Run([&] { FDM.LORKClient().AddNick(aNumber, aNick); });
}

bool TLORKActions::ModifyNick(const std::string& aNumber, const std::string& aNick, const std::string& aNewNick) {
  CheckNumber(aNumber);
  CheckNick(aNick, true, aNewNick);
  FDM.LogMessage(Format(SModifyNickBefore, aNumber, aNick, aNewNick));
  return Run([&] { FDM.LORKClient().ModifyNick(aNumber, aNick, aNewNick); });
}

bool TLORKActions::DeleteNick(const std::string& aNumber, const std::string& aNick) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SDeleteNickBefore, aNumber, aNick));
  return Run([&] { FDM.LORKClient().DeleteNick(aNumber, aNick); });
}

bool TLORKActions::RetrieveNicks(const std::string& aNumber) {
  CheckNumber(aNumber);
  FDM.LogMessage(Format(SGetNicksBefore, aNumber));
  return Run([&] {
    TStringList nicks;
    FDM.LORKClient().RetrieveNicks(aNumber, &nicks);
    FDM.LogMessage(SGetNicksAfter);
    for (int i = 0; i < nicks.Count(); ++i) FDM.LogMessage(Format(SNickListLine, nicks[i]));
  });
}

bool TLORKActions::SetScore(const std::string& aNumber, const std::string& aNick, int aValue, bool aAbsolute) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SSetScoreBefore, aNumber, aNick, ScoreText(aValue, !aAbsolute)));
  return Run([&] {
    int total = 0, game = 0, nickScore = 0;
    FDM.LORKClient().ChangeScore(aNumber, aNick, total, game, nickScore, aValue, !aAbsolute, "sms");
    FDM.LogMessage(Format(SScoreAfter, nickScore, game, total));
  });
}

bool TLORKActions::GetScore(const std::string& aNumber, const std::string& aNick) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SGetScoreBefore, aNumber, aNick));
  return Run([&] {
    int total = 0, game = 0, nickScore = 0;
    FDM.LORKClient().ChangeScore(aNumber, aNick, total, game, nickScore, 0, true, "sms");
    FDM.LogMessage(Format(SScoreAfter, nickScore, game, total));
  });
}

bool TLORKActions::SendMMS(const std::string& aNumber, const std::string& aEventBill, const std::string& aBillKey,
                           const std::string& aContent) {
  CheckNumber(aNumber);
  FDM.LogMessage(Format(SSendMMSBefore, aNumber));
  return Run([&] {
    std::string messageId;
    FDM.LORKClient().SendMMS(std::string(), aNumber, std::string(), std::string(), aBillKey.substr(0, MaxBillKey),
                             aEventBill, std::string(), aContent, messageId);
    FDM.LogMessage(Format(SSendMMSAfter, messageId));
  });
}

} // namespace lork
