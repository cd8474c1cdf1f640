// File names dropped on or pasted into a host, read from the file-drop data itself so that names
// outside the system code page come through exactly.
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/clipboard.h>
#include <velumor/platform/drop_data.h>
#include <velumor/platform/global_memory.h>
#include "platform/system/internal/code_page.h"
#include "platform/exchange/internal/file_drop.h"

namespace velumor {

using namespace platform;

namespace {

// The block's header and up to maxNames names, read while it is locked.
std::optional<FileDropList> ReadLockedBlock(HGLOBAL block, std::size_t maxNames) {
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block));
  auto list = ReadFileDropBlock(bytes, GlobalSize(block), maxNames);
  GlobalUnlock(block);
  return list;
}

}  // namespace

bool c32bppDIB::GetDroppedFileNames(DataObject* OLEDragDrop_DataObject) const {
  if (!OLEDragDrop_DataObject || !OLEDragDrop_DataObject->GetFormat(CF_HDROP)) return false;
  IDataObject* underlying = OLEDragDrop_DataObject->Underlying();
  if (!underlying) return false;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium;
  if (underlying->GetData(format, medium) != S_OK || medium.hGlobal == 0) return false;
  DataObjectFiles& files = OLEDragDrop_DataObject->Files();
  // The names are read only as far as the block holds them, however many the list counts.
  const auto list = ReadLockedBlock(medium.hGlobal, static_cast<std::size_t>(files.Count()));
  GlobalFree(medium.hGlobal);
  if (!list) return false;
  if (!list->wide) return true;  // the object's own list is already right
  files.Clear();
  for (const std::string& name : list->names) files.Add(name);
  return true;
}

std::int32_t c32bppDIB::GetPastedFileNames(std::vector<std::string>& ListOfFiles) const {
  if (!OpenClipboard(0)) return 0;
  const HDROP drop = GetClipboardData(CF_HDROP);
  if (drop == 0) {
    CloseClipboard();
    return 0;
  }
  const auto count = static_cast<std::int32_t>(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0));
  ListOfFiles.assign(static_cast<std::size_t>(count) + 1, std::string());
  const auto list = ReadLockedBlock(drop, static_cast<std::size_t>(count));
  if (list && list->wide) {
    for (std::size_t i = 0; i < list->names.size(); ++i) ListOfFiles[i + 1] = list->names[i];
  } else {
    for (std::int32_t i = 1; i <= count; ++i) {
      const std::uint32_t length = DragQueryFileA(drop, static_cast<std::uint32_t>(i - 1), nullptr, 0);
      std::string buffer(length + 1, '\0');
      DragQueryFileA(drop, static_cast<std::uint32_t>(i - 1), buffer.data(), length + 1);
      buffer.resize(length);
      ListOfFiles[static_cast<std::size_t>(i)] = Utf8FromAnsi(buffer);
    }
  }
  CloseClipboard();
  return count;
}

}  // namespace velumor
