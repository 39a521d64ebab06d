/*
 * Builds the secret-store key of a login from the settings file's path and the user name, as
 * UTF-8. SecretKey resolves the path to absolute, weakly canonical and lexically normal form, then
 * joins path and user with ":" after passing each through SecretKeyName. SecretKeyName keeps valid
 * UTF-8 as it stands and re-encodes any other input byte by byte as Latin-1.
 */
#include "app/StoredPassword.h"

#include <filesystem>
#include <system_error>

namespace lork {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsUTF8(std::string_view aBytes) {
  for (std::size_t i = 0; i < aBytes.size();) {
    const auto lead = static_cast<unsigned char>(aBytes[i]);
    std::size_t length;
    char32_t code, least;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    // A lead byte whose continuation bytes run past the end is refused.
    if (i + length > aBytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(aBytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // The least value rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so it fails.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

} // namespace

std::string SecretKeyName(std::string_view aBytes) {
  if (IsUTF8(aBytes)) return std::string(aBytes);
  std::string text;
  // Each byte yields at most two output bytes, so this reserve is enough.
  text.reserve(aBytes.size() * 2);
  for (char c : aBytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // Example: byte 0xE9 becomes 0xC3 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string SecretKey(const std::string& aIniFileName, const std::string& aUser) {
  // The same file reached through a relative name or a link gives the same key.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(aIniFileName, ec);
  // If the absolute form fails, the name is used as given.
  if (ec) path = aIniFileName;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  // A failed canonicalisation keeps the absolute path rather than dropping the key.
  if (!ec) path = canonical;
  return SecretKeyName(path.lexically_normal().string()) + ":" + SecretKeyName(aUser);
}

} // namespace lork
