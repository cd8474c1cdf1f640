/*
 * Turns a DEVMODE into a fixed-length byte record and back, so that printer settings can travel in
 * a global memory block. Both directions use the same offsets, so a field added to one has to be
 * added to the other. NewDeviceModeBlock puts an encoded record into a new block for a dialog to
 * hand over.
 */
#include <velumor/dialogs/dialog_records.h>

#include <algorithm>
#include <cstring>

#include <velumor/platform/global_memory.h>

namespace velumor {
namespace {

// Offsets in the device-mode record.
constexpr std::size_t kOrientation = 44, kPaperSize = 46, kCopies = 54, kPrintQuality = 58, kCollate = 68;

// Low byte first on any host: 9 is stored as 09 00 and -3 as FD FF.
void Put16(DeviceModeRecord& record, std::size_t at, std::int16_t value) {
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::int16_t Get16(const DeviceModeRecord& record, std::size_t at) {
  return static_cast<std::int16_t>(record[at] | (record[at + 1] << 8));
}

}  // namespace

DeviceModeRecord EncodeDeviceMode(const DEVMODE& mode) {
  DeviceModeRecord record{};
  std::memcpy(record.data(), mode.dmDeviceName.data(), std::min(mode.dmDeviceName.size(), kDeviceNameBytes));
  Put16(record, 36, static_cast<std::int16_t>(kDeviceModeBytes));  // the record's own size
  Put16(record, kOrientation, mode.dmOrientation);
  Put16(record, kPaperSize, mode.dmPaperSize);
  Put16(record, kCopies, mode.dmCopies);
  Put16(record, kPrintQuality, mode.dmPrintQuality);
  Put16(record, kCollate, mode.dmCollate);
  return record;
}

DEVMODE DecodeDeviceMode(const DeviceModeRecord& record) {
  DEVMODE mode;
  const auto* name = reinterpret_cast<const char*>(record.data());
  // A name that fills the whole field has no NUL, so the search stops at kDeviceNameBytes.
  mode.dmDeviceName.assign(name, std::find(name, name + kDeviceNameBytes, '\0'));
  mode.dmOrientation = Get16(record, kOrientation);
  mode.dmPaperSize = Get16(record, kPaperSize);
  mode.dmCopies = Get16(record, kCopies);
  mode.dmPrintQuality = Get16(record, kPrintQuality);
  mode.dmCollate = Get16(record, kCollate);
  return mode;
}

// The caller owns the block and has to free it; 0 means that it could not be locked.
platform::HGLOBAL NewDeviceModeBlock(const DEVMODE& mode) {
  const platform::HGLOBAL block = platform::GlobalAlloc(platform::GMEM_MOVEABLE, kDeviceModeBytes);
  void* bytes = platform::GlobalLock(block);
  if (!bytes) {
    platform::GlobalFree(block);
    return 0;
  }
  const DeviceModeRecord record = EncodeDeviceMode(mode);
  std::memcpy(bytes, record.data(), record.size());
  platform::GlobalUnlock(block);
  return block;
}

}  // namespace velumor
