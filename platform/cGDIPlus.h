#pragma once
// The graphics-library bridge: start-up and token handling.
#include <cstdint>

namespace velumor {

class cGDIPlus {
 public:
  // True when the graphics library is present and starts. With keepToken the library stays
  // running under gdiToken; otherwise it is shut down again at once (gdiToken keeps the dead value).
  bool isGDIplusOk(std::uint32_t& gdiToken, bool keepToken);
  // Start (shutdown false): true when started, Token set; on failure Token is 0.
  // Shut-down: ends a non-zero Token; always false.
  bool ManageToken(std::uint32_t& Token, bool Shutdown);
};

}  // namespace velumor
