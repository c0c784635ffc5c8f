#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace velmaris::platform {

// Lenient reading of DevTools messages: a missing member or one of another
// type reads as null or as the empty text.
inline const nlohmann::json& member(const nlohmann::json& object, const char* name)
{
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  auto found = object.find(name);
  return found == object.end() ? none : *found;
}

inline std::string text_member(const nlohmann::json& object, const char* name)
{
  const nlohmann::json& value = member(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

} // namespace velmaris::platform
