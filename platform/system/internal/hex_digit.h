#pragma once
// One hexadecimal digit's value, for the text formats the platform layer reads (CLSIDs, URIs).

namespace velumor::platform {

// 0 to 15, or -1 for a character that is not a hexadecimal digit.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velumor::platform
