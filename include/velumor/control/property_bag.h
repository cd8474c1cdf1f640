#pragma once
// The container's property bag: named string and single-float values, kept as a small text file.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velumor {

class PropertyBag {
 public:
  using Value = std::variant<std::string, float>;

  // The stored value, or defaultValue when the key is absent.
  Value ReadProperty(std::string_view name, const Value& defaultValue) const;
  // Stores value, or removes the key when value equals defaultValue: defaults are never stored.
  void WriteProperty(std::string_view name, const Value& value, const Value& defaultValue);

  bool Contains(std::string_view name) const { return values_.find(name) != values_.end(); }
  std::size_t size() const { return values_.size(); }
  void Clear() { values_.clear(); }

  // One "name=s:text" or "name=f:number" line per key; text escapes \\, \n and \r.
  bool SaveToFile(const std::string& path) const;
  // Replaces the contents; malformed lines are skipped. False (contents kept) when the path is not
  // a regular file, cannot be read or exceeds kMaxFileBytes.
  bool LoadFromFile(const std::string& path);

  // A property bag describes a handful of controls; anything larger is not one of ours.
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

 private:
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace velumor
