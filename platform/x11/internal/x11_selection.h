#pragma once
// Reads an X selection (CLIPBOARD, or a drop's XdndSelection) through a hidden window of its
// own, waiting for the owner's answer up to a deadline.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumor::platform {

class SelectionReader {
 public:
  using Clock = std::chrono::steady_clock;

  // time is the timestamp the request is made for (a drop's, or CurrentTime).
  SelectionReader(Display* display, Atom selection, Time time = CurrentTime);
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  bool HasOwner() const;
  // The targets the owner offers, by name.
  std::vector<std::string> Targets(Clock::time_point deadline);
  // The owner's data of an 8-bit target; nullopt on refusal, time-out or an oversized transfer.
  std::optional<std::vector<std::uint8_t>> Fetch(const std::string& target, Clock::time_point deadline);

 private:
  struct Reply {
    int format = 0;
    std::vector<std::uint8_t> data;  // 32-bit items arrive as longs, as Xlib delivers them
  };
  bool WaitFor(int type, XEvent& event, Clock::time_point deadline);
  bool TakeProperty(Reply& reply, Atom& type, std::size_t& itemsRead);
  std::optional<Reply> Convert(Atom target, Clock::time_point deadline);

  Display* display_;
  Atom selection_;
  Time time_;
  Atom targets_, incr_, property_;
  Window window_ = None;
};

}  // namespace velumor::platform
