#include "app/StoredPassword.h"

#include <filesystem>
#include <system_error>

namespace lork {

std::string SecretKey(const std::string& aIniFileName, const std::string& aUser) {
  // The same file reached through a relative name or a link gives the same key.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(aIniFileName, ec);
  if (ec) path = aIniFileName;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  if (!ec) path = canonical;
  return path.lexically_normal().string() + ":" + aUser;
}

} // namespace lork
