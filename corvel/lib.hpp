#pragma once
#include "corvel/feedback.hpp"
#include "corvel/kit_config.hpp"
#include "corvel/kit_runtime.hpp"
#include "corvel/store.hpp"
#include "corvel/update_notice.hpp"
#include "corvel/updater.hpp"
#include "http/router.hpp"

namespace corvel {

// What the kit needs from its host besides the configuration.
struct kit_host {
  spawn_fn spawn;       // background tasks: checks, downloads, refreshes, read reports
  clock_fn clock = system_seconds;
  identity_fn identity; // the device identity for feedback requests
};

// The services kit: one state store shared by the update and feedback services.
class kit {
public:
  kit(kit_config config, kit_host host);
  kit(const kit&) = delete;
  kit& operator=(const kit&) = delete;

  const kit_config& config() const { return config_; }
  store& state() { return store_; }
  updater& downloads() { return updater_; }
  feedback_service& feedback() { return feedback_; }

  // Start-up: leaves in the update folder only the installer of the stored release.
  void clean_update_folder();
  // Start-up: the once-a-day check, in the background.
  void start_background_check();
  // The /_update/check endpoint: checks now and records a success.
  nlohmann::ordered_json check_now();
  // Shutting down: a download under way stops soon; the host then waits for
  // the tasks it runs for the kit before it lets the kit go.
  void stop();

private:
  kit_config config_;
  kit_host host_;
  store store_;
  updater updater_;
  feedback_service feedback_;
};

// Registers /_update/… and /_feedback/…; every answer has status 200.
void add_kit_routes(velmaris::server::router& routes, kit& services);

} // namespace corvel
