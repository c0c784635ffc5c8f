#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace velmaris {

// What a member holding null means to a lenient reader of a stored file.
enum class null_member { absent, wrong_type };

namespace json_member_detail {

template <typename T> struct is_string_vector : std::false_type {};
template <> struct is_string_vector<std::vector<std::string>> : std::true_type {};
template <typename T> struct is_count_map : std::false_type {};
template <> struct is_count_map<std::map<std::string, std::uint32_t>> : std::true_type {};

// The value as a T when it has exactly that shape (integers within T's range).
template <typename T, typename Json>
bool take(const Json& value, T& out)
{
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return false;
    out = value.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.is_number_integer()) return false;
    if (value.is_number_unsigned()) {
      auto number = value.template get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(number);
    } else {
      auto number = value.template get<std::int64_t>();
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return false;
      out = static_cast<T>(number);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return false;
    out = value.template get<std::string>();
  } else if constexpr (is_string_vector<T>::value) {
    if (!value.is_array()) return false;
    T items;
    for (const auto& item : value) {
      if (!item.is_string()) return false;
      items.push_back(item.template get<std::string>());
    }
    out = std::move(items);
  } else if constexpr (is_count_map<T>::value) {
    if (!value.is_object()) return false;
    T counts;
    for (const auto& [key, count] : value.items())
      if (!take(count, counts[key])) return false;
    out = std::move(counts);
  } else {
    static_assert(std::is_same_v<T, std::vector<Json>>, "no reader for this member type");
    if (!value.is_array()) return false;
    out.assign(value.begin(), value.end());
  }
  return true;
}

} // namespace json_member_detail

// Reads one optional member of a stored object into `out`; false when it is
// present with another shape, which makes the whole record unusable.
template <typename Json, typename T>
bool read_member(const Json& object, const char* key, T& out, null_member nulls)
{
  auto found = object.find(key);
  if (found == object.end()) return true;
  if (found->is_null() && nulls == null_member::absent) return true;
  return json_member_detail::take(*found, out);
}

} // namespace velmaris
