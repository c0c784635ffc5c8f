#pragma once
#include "platform/cdp/cdp_pipe.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <glib.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace velmaris::platform {

// Speaks the DevTools protocol over the pipe on the GLib main thread:
// commands with or without a reply handler, blocking calls for the window
// thread's synchronous questions, and events in arrival order. Messages that
// arrive while a blocking call waits are kept and dispatched afterwards.
class cdp_client {
public:
  using message_handler = std::function<void(const nlohmann::json& message)>;

  cdp_client(std::unique_ptr<cdp_pipe> pipe, message_handler on_event, std::function<void()> on_closed);
  cdp_client(const cdp_client&) = delete;
  cdp_client& operator=(const cdp_client&) = delete;
  ~cdp_client();

  // Starts reading the pipe from the main loop.
  void start_watching();

  // Sends a command to the browser, or to a page when `session` is given.
  // `on_reply` gets the whole reply ({"id", "result"} or {"id", "error"}).
  void command(std::string_view method, nlohmann::json params = nullptr, std::string_view session = {},
               message_handler on_reply = {});
  // Sends a command and waits for its reply; nothing on timeout or when the
  // browser is gone.
  std::optional<nlohmann::json> call(std::string_view method, nlohmann::json params, std::string_view session,
                                     std::chrono::milliseconds timeout);
  // Waits for the first event that `match` accepts and takes it out of the
  // queue; nothing on timeout or when the browser is gone.
  std::optional<nlohmann::json> wait_for_event(const std::function<bool(const nlohmann::json&)>& match,
                                               std::chrono::milliseconds timeout);

  // While held (a nested main loop runs), messages are read but not dispatched.
  void hold_dispatch(bool hold);
  bool closed() const { return pipe_->closed(); }

private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_dispatch_idle(gpointer self);

  std::uint64_t send(std::string_view method, nlohmann::json params, std::string_view session);
  void take_messages();
  std::optional<nlohmann::json> wait_in_inbox(const std::function<bool(const nlohmann::json&)>& match,
                                              std::chrono::milliseconds timeout);
  void dispatch_inbox();
  void schedule_dispatch();

  std::unique_ptr<cdp_pipe> pipe_;
  message_handler on_event_;
  std::function<void()> on_closed_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, message_handler> pending_;
  std::deque<nlohmann::json> inbox_;
  bool held_ = false;
  bool close_reported_ = false;
  guint watch_id_ = 0;
  guint dispatch_id_ = 0;
};

// The "result" member of a reply, or nothing when it carries an error.
std::optional<nlohmann::json> reply_result(const nlohmann::json& reply);

} // namespace velmaris::platform
