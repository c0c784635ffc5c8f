#pragma once
#include "app_config.hpp"
#include "document_versions.hpp"
#include "guarded.hpp"
#include "library_store.hpp"
#include "platform/event_loop.hpp"
#include "store_write_queue.hpp"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmaris {

// What the server's handlers, the page bridge and the event loop share. Each
// part has its own lock; no code holds two of them at once.
struct host_state {
  std::filesystem::path data_folder;
  guarded<std::shared_ptr<platform::event_loop>> event_loop; // set once the window exists
  guarded<app_config> config;
  guarded<nlohmann::json> prefs;
  guarded<library_data> library;
  guarded<std::optional<std::string>> current_document;
  guarded<document_version_map> document_versions; // what this host last read from or wrote to each document
  // Last, so that it writes what is still queued while the rest is alive.
  store_write_queue store_writes; // the recent files' and history's writes after a save has answered
};

} // namespace velmaris
