#pragma once
// What a drop or a paste of files hands over: file-drop blocks (a 20-byte header, then the names,
// each ended by a NUL, the list by one more), the drop-data object a drop handler receives, and
// the underlying data interface behind it.
//
// The system code page of this layer is Latin-1: the object's own file list, ANSI blocks and
// DragQueryFileA keep what Latin-1 holds and show '?' for every other character; wide (UTF-16)
// blocks carry names exactly.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <velumor/platform/clipboard.h>
#include <velumor/platform/types.h>

namespace velumor::platform {

using HDROP = HGLOBAL;

inline constexpr std::uint32_t CF_TEXT = 1;
inline constexpr std::uint32_t CF_UNICODETEXT = 13;

// The block's header: offset of the first name, drop point, non-client flag, wide flag.
inline constexpr std::size_t kFileDropHeaderSize = 20;
inline constexpr std::size_t kFileDropNamesOffsetField = 0;
inline constexpr std::size_t kFileDropWideField = 16;

// A new global block listing the UTF-8 names, as UTF-16 with the wide flag or as ANSI without;
// 0 when a name is not valid UTF-8 (or contains a NUL). The caller frees it with GlobalFree.
HGLOBAL CreateFileDropBlock(const std::vector<std::string>& names, bool wide);

// Index 0xFFFFFFFF: the number of names. Otherwise name index (from 0) in ANSI: with no buffer
// its length in bytes; with one, as much of it as fits before a NUL in size bytes, returning the
// bytes copied. 0 for a block that is not a file-drop block or an index past the list.
std::uint32_t DragQueryFileA(HDROP drop, std::uint32_t index, char* buffer, std::uint32_t size);

// The format description and storage medium of the underlying data interface.
inline constexpr std::uint32_t DVASPECT_CONTENT = 1;
inline constexpr std::uint32_t TYMED_HGLOBAL = 1;
inline constexpr std::int32_t S_OK = 0;
inline constexpr std::int32_t DV_E_FORMATETC = static_cast<std::int32_t>(0x80040064u);

struct FORMATETC {
  std::uint32_t cfFormat = 0;
  const void* ptd = nullptr;  // target device
  std::uint32_t dwAspect = DVASPECT_CONTENT;
  std::int32_t lindex = -1;
  std::uint32_t tymed = TYMED_HGLOBAL;
};

struct STGMEDIUM {
  std::uint32_t tymed = 0;
  HGLOBAL hGlobal = 0;  // the receiver's to free
};

class IDataObject {
 public:
  virtual ~IDataObject() = default;
  virtual std::int32_t GetData(const FORMATETC& format, STGMEDIUM& medium) = 0;
};

// Underlying data that hands out a fresh file-drop block of the names for CF_HDROP in global
// memory, wide or ANSI.
class FileDropData final : public IDataObject {
 public:
  FileDropData(std::vector<std::string> names, bool wide) : names_(std::move(names)), wide_(wide) {}
  std::int32_t GetData(const FORMATETC& format, STGMEDIUM& medium) override;

 private:
  std::vector<std::string> names_;
  bool wide_;
};

// The file list of a drop-data object, indexed from 1.
class DataObjectFiles {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(names_.size()); }
  // Raises a subscript-out-of-range error outside 1 to Count.
  const std::string& Item(std::int32_t index) const;
  const std::string& operator()(std::int32_t index) const { return Item(index); }
  // At the end, or at position index (1 to Count + 1), moving the later names up.
  void Add(std::string name, std::int32_t index = 0);
  void Clear() { names_.clear(); }

 private:
  std::vector<std::string> names_;
};

class DataObject {
 public:
  DataObject() = default;
  DataObject(std::vector<std::uint32_t> formats, std::shared_ptr<IDataObject> underlying)
      : formats_(std::move(formats)), underlying_(std::move(underlying)) {}
  // What a drop of files delivers: the list in the system code page, the file-list format, and
  // underlying data with the exact names (wide blocks) or ANSI blocks.
  static DataObject ForFiles(const std::vector<std::string>& names, bool wideData = true);
  // What a drop of text delivers: no file list.
  static DataObject ForText(std::string text);

  DataObjectFiles& Files() { return files_; }
  const DataObjectFiles& Files() const { return files_; }
  bool GetFormat(std::uint32_t format) const;
  const std::vector<std::uint32_t>& Formats() const { return formats_; }
  const std::string& Text() const { return text_; }
  // nullptr when the object has no underlying data interface.
  IDataObject* Underlying() const { return underlying_.get(); }

 private:
  std::vector<std::uint32_t> formats_;
  std::shared_ptr<IDataObject> underlying_;
  DataObjectFiles files_;
  std::string text_;
};

}  // namespace velumor::platform
