/*
 * Tests whether GDI+ can be used by looking for its startup export and then really starting it,
 * shutting that start down again unless the caller keeps the token; both directions go through one
 * routine, which reports true only for a successful start.
 */
#include <velumor/decoders/modParsers.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/gdiplus_startup.h>

namespace velumor {

bool cGDIPlus::ManageToken(std::uint32_t& Token, bool Shutdown) {
  if (Shutdown) {
    if (Token != 0) platform::GdiplusShutdown(Token);
    return false;
  }
  const platform::GdiplusStartupInput input{};
  if (platform::GdiplusStartup(&Token, &input, nullptr) == platform::Ok) return true;
  Token = 0;
  return false;
}

bool cGDIPlus::isGDIplusOk(std::uint32_t& gdiToken, bool keepToken) {
  if (!LibraryExports("gdiplus.dll", "GdiplusStartup")) return false;
  const bool started = ManageToken(gdiToken, false);
  if (started && !keepToken) {
    std::uint32_t running = gdiToken;
    ManageToken(running, true);
  }
  return started;
}

}  // namespace velumor
