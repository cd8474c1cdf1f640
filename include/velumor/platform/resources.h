#pragma once
// Resources: custom byte resources found by section and id, and picture resources (bitmaps,
// icons, cursors) as their encoded bytes. The library has its own provider; a host passes its
// own to the loaders that take one.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velumor::platform {

// A resource is named by a number or a text, as on the platform it comes from.
using ResourceId = std::variant<std::int32_t, std::string>;

enum class PictureResourceKind : std::int32_t { Bitmap = 0, Icon = 1, Cursor = 2 };

class ResourceProvider {
 public:
  virtual ~ResourceProvider() = default;
  virtual std::optional<std::vector<std::uint8_t>> CustomResource(const ResourceId& id, std::string_view section) = 0;
  // The encoded picture: BMP file bytes for a bitmap, ICO or CUR bytes for an icon or cursor.
  virtual std::optional<std::vector<std::uint8_t>> PictureResource(const ResourceId& id, PictureResourceKind kind) = 0;
};

// A provider that serves what was added to it; what the library's own provider is.
class ResourceTable final : public ResourceProvider {
 public:
  void AddCustom(ResourceId id, std::string section, std::vector<std::uint8_t> bytes);
  void AddPicture(ResourceId id, PictureResourceKind kind, std::vector<std::uint8_t> bytes);

  std::optional<std::vector<std::uint8_t>> CustomResource(const ResourceId& id, std::string_view section) override;
  std::optional<std::vector<std::uint8_t>> PictureResource(const ResourceId& id, PictureResourceKind kind) override;

 private:
  // Sections and names compare without regard to case; numbers exactly.
  using Key = std::pair<std::string, std::string>;
  static Key MakeKey(const ResourceId& id, std::string_view scope);
  std::map<Key, std::vector<std::uint8_t>> entries_;
};

// The library's own resources.
ResourceTable& LibraryResources();

}  // namespace velumor::platform
