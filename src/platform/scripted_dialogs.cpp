#include "platform/scripted_dialogs.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace velmaris::platform {

const char* dialog_kind_name(dialog_kind kind)
{
  switch (kind) {
  case dialog_kind::open: return "open";
  case dialog_kind::save_as: return "save_as";
  case dialog_kind::export_file: return "export";
  case dialog_kind::insert_image: return "insert_image";
  }
  return "open";
}

scripted_dialogs::scripted_dialogs(std::filesystem::path script) : script_(std::move(script)) {}

std::optional<scripted_dialogs> scripted_dialogs::from_environment()
{
  const char* script = std::getenv("VELMARIS_TEST_DIALOGS");
  if (!script || !*script) return std::nullopt;
  return scripted_dialogs(script);
}

std::optional<std::string> scripted_dialogs::answer(const dialog_spec& spec)
{
  nlohmann::ordered_json request;
  request["kind"] = dialog_kind_name(spec.kind);
  request["title"] = spec.title;
  request["filters"] = nlohmann::ordered_json::array();
  for (const auto& filter : spec.filters)
    request["filters"].push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  request["proposedName"] = spec.proposed_name;
  {
    auto log_path = script_;
    log_path += ".log";
    std::ofstream log(log_path, std::ios::app | std::ios::binary);
    log << request.dump() << '\n';
  }

  std::ifstream in(script_, std::ios::binary);
  std::string line;
  for (std::size_t index = 0; std::getline(in, line); ++index) {
    if (index < next_line_) continue;
    ++next_line_;
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_object() && reply.contains("path") && reply["path"].is_string())
      return reply["path"].get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

} // namespace velmaris::platform
