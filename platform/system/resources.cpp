/*
 * Keeps resource bytes in memory under a key of scope and name, both in upper case, so lookups
 * ignore case. Custom resources use their section as the scope and pictures one derived from their
 * kind; adding and finding build the key the same way, through MakeKey.
 */
#include <velumor/platform/resources.h>

#include <algorithm>
#include <cctype>

namespace velumor::platform {
namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict on "literal" + std::string.
std::string Numbered(std::string_view prefix, std::int32_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

std::string PictureScope(PictureResourceKind kind) { return Numbered("#picture", static_cast<std::int32_t>(kind)); }

}  // namespace

// The number 101 becomes "#101" and the text "logo" becomes "LOGO"; the text "#101" therefore
// names the same entry as the number.
ResourceTable::Key ResourceTable::MakeKey(const ResourceId& id, std::string_view scope) {
  const std::string name = std::holds_alternative<std::int32_t>(id) ? Numbered("#", std::get<std::int32_t>(id))
                                                                     : Upper(std::get<std::string>(id));
  return {Upper(scope), name};
}

void ResourceTable::AddCustom(ResourceId id, std::string section, std::vector<std::uint8_t> bytes) {
  // Adding under an existing key replaces the earlier bytes.
  entries_[MakeKey(id, section)] = std::move(bytes);
}

void ResourceTable::AddPicture(ResourceId id, PictureResourceKind kind, std::vector<std::uint8_t> bytes) {
  entries_[MakeKey(id, PictureScope(kind))] = std::move(bytes);
}

std::optional<std::vector<std::uint8_t>> ResourceTable::CustomResource(const ResourceId& id, std::string_view section) {
  const auto it = entries_.find(MakeKey(id, section));
  if (it == entries_.end()) return std::nullopt;
  // The caller gets a copy, which stays valid when the entry is replaced later.
  return it->second;
}

std::optional<std::vector<std::uint8_t>> ResourceTable::PictureResource(const ResourceId& id, PictureResourceKind kind) {
  const auto it = entries_.find(MakeKey(id, PictureScope(kind)));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

ResourceTable& LibraryResources() {
  static ResourceTable table;
  return table;
}

}  // namespace velumor::platform
