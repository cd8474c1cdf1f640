/*
 * Builds and reads CF_HDROP blocks, which hold a header, then NUL-terminated names, then one more
 * NUL. CreateFileDropBlock encodes UTF-8 names as UTF-16 or in the system code page, and
 * ReadFileDropBlock turns either form back into UTF-8 within the block's size. DragQueryFileA
 * answers from that parsed list, while FileDropData encodes its names only when GetData asks.
 * DataObject pairs such a provider with a list of names for display.
 */
#include <velumor/platform/drop_data.h>

#include <algorithm>
#include <cstring>

#include <velumor/platform/error.h>
#include <velumor/platform/global_memory.h>
#include "platform/system/internal/code_page.h"
#include "platform/exchange/internal/file_drop.h"

namespace velumor::platform {
namespace {

std::uint32_t ReadLE32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteLE32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The names in the block's encoding, each with its NUL, and the list's closing NUL.
std::optional<std::vector<std::uint8_t>> EncodeNames(const std::vector<std::string>& names, bool wide) {
  std::vector<std::uint8_t> out;
  for (const std::string& name : names) {
    // A NUL inside a name would end it early and turn the rest into another entry, so one such
    // name refuses the whole list.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    if (wide) {
      const auto utf16 = Utf16FromUtf8(name);
      if (!utf16) return std::nullopt;
      for (const char16_t unit : *utf16) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
      }
      out.insert(out.end(), {0, 0});
    } else {
      const std::string ansi = AnsiFromUtf8(name);
      out.insert(out.end(), ansi.begin(), ansi.end());
      out.push_back(0);
    }
  }
  // The closing NUL is one unit wide: "a" becomes 61 00 00 00 00 00 when wide and 61 00 00
  // otherwise.
  out.insert(out.end(), wide ? 2u : 1u, 0);
  return out;
}

}  // namespace

std::optional<FileDropList> ReadFileDropBlock(const std::uint8_t* block, std::size_t size, std::size_t maxNames) {
  if (!block || size < kFileDropHeaderSize) return std::nullopt;
  const std::size_t offset = ReadLE32(block + kFileDropNamesOffsetField);
  // An offset equal to size passes and gives an empty list, not a failure.
  if (offset < kFileDropHeaderSize || offset > size) return std::nullopt;
  FileDropList list;
  list.wide = ReadLE32(block + kFileDropWideField) != 0;
  const std::size_t unit = list.wide ? 2 : 1;
  std::size_t at = offset;
  while (list.names.size() < maxNames) {
    std::u16string wideName;
    std::string ansiName;
    bool ended = false;
    // Testing for a whole unit keeps the two-byte read inside the block; an odd last byte of a
    // wide list is ignored.
    for (; at + unit <= size; at += unit) {
      const char16_t c = list.wide ? static_cast<char16_t>(block[at] | (block[at + 1] << 8)) : block[at];
      if (c == 0) {
        ended = true;
        at += unit;
        break;
      }
      if (list.wide) {
        wideName += c;
      } else {
        ansiName += static_cast<char>(c);
      }
    }
    // An empty name is the list's closing NUL. A name cut off by the block's end is dropped, but
    // the names before it are kept.
    if (!ended || (wideName.empty() && ansiName.empty())) break;
    list.names.push_back(list.wide ? Utf8FromUtf16(wideName) : Utf8FromAnsi(ansiName));
  }
  return list;
}

HGLOBAL CreateFileDropBlock(const std::vector<std::string>& names, bool wide) {
  const auto encoded = EncodeNames(names, wide);
  if (!encoded) return 0;
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kFileDropHeaderSize + encoded->size());
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
  if (!bytes) {
    GlobalFree(block);
    return 0;
  }
  // Only these two header fields are written; the other header bytes stay zero from the
  // allocation.
  WriteLE32(bytes + kFileDropNamesOffsetField, kFileDropHeaderSize);
  WriteLE32(bytes + kFileDropWideField, wide ? 1 : 0);
  std::memcpy(bytes + kFileDropHeaderSize, encoded->data(), encoded->size());
  GlobalUnlock(block);
  return block;
}

// Index 0xFFFFFFFF asks for the number of names. With a null buffer the result is the length
// without the NUL: for an 8-byte name it is 8, so the caller needs 9 bytes. With size 5, four
// bytes and a NUL are written and 4 is returned.
std::uint32_t DragQueryFileA(HDROP drop, std::uint32_t index, char* buffer, std::uint32_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(drop));
  const auto list = ReadFileDropBlock(bytes, GlobalSize(drop));
  // The list holds its own copies of the names, so the lock is no longer needed from here on.
  GlobalUnlock(drop);
  if (!list) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<std::uint32_t>(list->names.size());
  if (index >= list->names.size()) return 0;
  const std::string ansi = AnsiFromUtf8(list->names[index]);
  if (!buffer) return static_cast<std::uint32_t>(ansi.size());
  if (size == 0) return 0;
  const std::size_t copied = std::min<std::size_t>(ansi.size(), size - 1);
  std::memcpy(buffer, ansi.data(), copied);
  buffer[copied] = '\0';
  return static_cast<std::uint32_t>(copied);
}

// Each call makes a new block and keeps no record of it, so freeing it falls to whoever receives
// the medium. On failure medium is left as it was; names that cannot be encoded give the same code
// as an unsupported format.
std::int32_t FileDropData::GetData(const FORMATETC& format, STGMEDIUM& medium) {
  if (format.cfFormat != CF_HDROP || !(format.tymed & TYMED_HGLOBAL) || format.dwAspect != DVASPECT_CONTENT) {
    return DV_E_FORMATETC;
  }
  const HGLOBAL block = CreateFileDropBlock(names_, wide_);
  if (!block) return DV_E_FORMATETC;
  medium = {TYMED_HGLOBAL, block};
  return S_OK;
}

const std::string& DataObjectFiles::Item(std::int32_t index) const {
  // Positions count from 1, so the last valid index equals Count().
  if (index < 1 || index > Count()) RaiseSubscriptOutOfRange("DataObjectFiles");
  return names_[static_cast<std::size_t>(index - 1)];
}

void DataObjectFiles::Add(std::string name, std::int32_t index) {
  if (index == 0) {
    names_.push_back(std::move(name));
    return;
  }
  // Count() + 1 is allowed and inserts at the end: with two names, 3 appends and 4 raises the
  // error.
  if (index < 1 || index > Count() + 1) RaiseSubscriptOutOfRange("DataObjectFiles");
  names_.insert(names_.begin() + (index - 1), std::move(name));
}

DataObject DataObject::ForFiles(const std::vector<std::string>& names, bool wideData) {
  // The provider gets the names as given, so a wide block can carry characters that the list
  // filled below may lose.
  DataObject data({CF_HDROP}, std::make_shared<FileDropData>(names, wideData));
  // The higher-level list shows what the system code page can hold.
  for (const std::string& name : names) data.files_.Add(Utf8FromAnsi(AnsiFromUtf8(name)));
  return data;
}

DataObject DataObject::ForText(std::string text) {
  DataObject data({CF_TEXT, CF_UNICODETEXT}, nullptr);
  data.text_ = std::move(text);
  return data;
}

bool DataObject::GetFormat(std::uint32_t format) const {
  return std::find(formats_.begin(), formats_.end(), format) != formats_.end();
}

}  // namespace velumor::platform
