#pragma once
// What a session test records from any thread: the event lines the application reports
// (channel and text) and the traffic the simulator prints.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lork {

class TSessionRecord {
public:
  using TLine = std::pair<std::uint8_t, std::string>;

  void AddLine(std::uint8_t aChannel, const std::string& aText) {
    std::lock_guard<std::mutex> guard(FLock);
    FLines.emplace_back(aChannel, aText);
  }
  void AddTraffic(const std::string& aText) {
    std::lock_guard<std::mutex> guard(FLock);
    FTraffic += aText;
  }

  // The lines' texts from the aFrom-th on.
  std::vector<std::string> Texts(size_t aFrom = 0) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<std::string> r;
    for (size_t i = aFrom; i < FLines.size(); ++i) r.push_back(FLines[i].second);
    return r;
  }
  std::vector<TLine> Entries() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
  }
  size_t LineCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines.size();
  }
  // How often aPart stands in the traffic.
  int CountTraffic(const std::string& aPart) const {
    std::lock_guard<std::mutex> guard(FLock);
    int n = 0;
    for (size_t p = FTraffic.find(aPart); p != std::string::npos; p = FTraffic.find(aPart, p + 1)) ++n;
    return n;
  }
  std::string TrafficText() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FTraffic;
  }

private:
  mutable std::mutex FLock;
  std::vector<TLine> FLines;
  std::string FTraffic;
};

} // namespace lork
