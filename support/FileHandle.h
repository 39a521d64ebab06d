#pragma once
// Owns a POSIX file descriptor and closes it when it goes out of scope, so that no error
// path leaks one.

#include <unistd.h>

#include <utility>

namespace lork {

class TFileHandle {
public:
  TFileHandle() = default;
  explicit TFileHandle(int aHandle) : FHandle(aHandle) {}
  ~TFileHandle() { Close(); }
  TFileHandle(TFileHandle&& aOther) noexcept : FHandle(std::exchange(aOther.FHandle, -1)) {}
  TFileHandle& operator=(TFileHandle&& aOther) noexcept {
    if (this != &aOther) {
      Close();
      FHandle = std::exchange(aOther.FHandle, -1);
    }
    return *this;
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return FHandle; }
  bool IsOpen() const { return FHandle >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(FHandle, -1); }
  // Closes now and reports close's result (0, or -1 with errno), which a writer must check.
  int Close() {
    if (FHandle < 0) return 0;
    return ::close(std::exchange(FHandle, -1));
  }

private:
  int FHandle = -1;
};

} // namespace lork
