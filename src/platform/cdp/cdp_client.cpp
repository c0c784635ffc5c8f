/*
 * Exchanges DevTools messages over a pipe: send() writes numbered JSON commands, and incoming text
 * is parsed into the inbox queue. The blocking call() and wait_for_event() read the pipe directly
 * and take the first matching message out of the inbox, leaving the rest queued. After
 * start_watching(), a GLib fd watch reads new data and dispatch_inbox() hands replies to the
 * handlers that command() registered and events to on_event. Dispatch runs from the fd callback or
 * an idle source, and hold_dispatch() pauses it. Once the pipe is closed and the inbox drained,
 * on_closed runs once.
 */
#include "platform/cdp/cdp_client.hpp"

#include <glib-unix.h>

namespace velmaris::platform {
namespace {

using clock = std::chrono::steady_clock;

bool is_reply_to(const nlohmann::json& message, std::uint64_t id)
{
  auto found = message.find("id");
  // Only an unsigned integer id matches. Events carry no id and never match.
  return found != message.end() && found->is_number_unsigned() && found->get<std::uint64_t>() == id;
}

} // namespace

std::optional<nlohmann::json> reply_result(const nlohmann::json& reply)
{
  auto result = reply.find("result");
  // A reply that holds an error counts as failed even if it also has a result.
  if (result == reply.end() || reply.contains("error")) return std::nullopt;
  return *result;
}

cdp_client::cdp_client(std::unique_ptr<cdp_pipe> pipe, message_handler on_event, std::function<void()> on_closed)
  : pipe_(std::move(pipe)), on_event_(std::move(on_event)), on_closed_(std::move(on_closed))
{
}

cdp_client::~cdp_client()
{
  // Removing both sources keeps their callbacks from running on a destroyed client.
  if (watch_id_) g_source_remove(watch_id_);
  if (dispatch_id_) g_source_remove(dispatch_id_);
}

void cdp_client::start_watching()
{
  // Guarded so that repeated calls add only one watch.
  if (!watch_id_)
    watch_id_ = g_unix_fd_add(pipe_->read_fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              &cdp_client::on_readable, this);
  schedule_dispatch(); // whatever the start-up calls left in the queue
}

std::uint64_t cdp_client::send(std::string_view method, nlohmann::json params, std::string_view session)
{
  auto id = next_id_++;
  nlohmann::json message{{"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (!session.empty()) message["sessionId"] = session;
  // Invalid UTF-8 is replaced rather than thrown. A failed write schedules a dispatch, so a closed
  // pipe still gets reported.
  if (!pipe_->send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) schedule_dispatch();
  return id;
}

void cdp_client::command(std::string_view method, nlohmann::json params, std::string_view session,
                         message_handler on_reply)
{
  auto id = send(method, std::move(params), session);
  // Without a handler, the reply is dropped in dispatch because the id is not pending.
  if (on_reply) pending_.emplace(id, std::move(on_reply));
}

std::optional<nlohmann::json> cdp_client::call(std::string_view method, nlohmann::json params,
                                               std::string_view session, std::chrono::milliseconds timeout)
{
  auto id = send(method, std::move(params), session);
  return wait_in_inbox([id](const nlohmann::json& message) { return is_reply_to(message, id); }, timeout);
}

std::optional<nlohmann::json> cdp_client::wait_for_event(const std::function<bool(const nlohmann::json&)>& match,
                                                         std::chrono::milliseconds timeout)
{
  return wait_in_inbox([&](const nlohmann::json& message) { return message.contains("method") && match(message); },
                       timeout);
}

std::optional<nlohmann::json> cdp_client::wait_in_inbox(const std::function<bool(const nlohmann::json&)>& match,
                                                        std::chrono::milliseconds timeout)
{
  auto deadline = clock::now() + timeout;
  // New messages are appended at the end, so scanning resumes where it stopped instead of
  // rechecking rejected ones.
  std::size_t checked = 0;
  std::optional<nlohmann::json> found;
  while (!found) {
    for (; checked < inbox_.size(); ++checked) {
      if (!match(inbox_[checked])) continue;
      found = std::move(inbox_[checked]);
      inbox_.erase(inbox_.begin() + static_cast<std::ptrdiff_t>(checked));
      break;
    }
    // A closed pipe cannot bring the awaited message, so it stops waiting at once.
    if (found || pipe_->closed()) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) break;
    pipe_->read_waiting(left);
    take_messages();
  }
  // Messages skipped during the wait, or a closed pipe, are handed to the idle dispatch.
  if (!inbox_.empty() || pipe_->closed()) schedule_dispatch();
  return found;
}

void cdp_client::take_messages()
{
  for (auto& text : pipe_->messages()) {
    // Parsing does not throw. Text that is not a JSON object is dropped.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_object()) inbox_.push_back(std::move(message));
  }
  pipe_->messages().clear();
}

void cdp_client::hold_dispatch(bool hold)
{
  held_ = hold;
  // Releasing a hold dispatches whatever queued meanwhile.
  if (!held_) schedule_dispatch();
}

void cdp_client::dispatch_inbox()
{
  // Each message leaves the queue before its handler runs, so a handler may
  // make a blocking call (which reads more into the queue) or re-enter here.
  while (!held_ && !inbox_.empty()) {
    auto message = std::move(inbox_.front());
    inbox_.pop_front();
    if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
      auto handler = pending_.extract(id->get<std::uint64_t>());
      // Extracting the handler means each reply handler runs at most once.
      if (!handler.empty()) handler.mapped()(message);
    } else if (message.contains("method") && on_event_) {
      on_event_(message);
    }
  }
  // The close is reported only after the queue is empty and dispatch is not held, so no queued
  // message is lost behind it. Pending handlers are dropped without being called.
  if (!held_ && pipe_->closed() && !close_reported_) {
    close_reported_ = true;
    pending_.clear();
    if (on_closed_) on_closed_();
  }
}

void cdp_client::schedule_dispatch()
{
  // At most one idle dispatch is pending at a time.
  if (!dispatch_id_) dispatch_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &cdp_client::on_dispatch_idle, this, nullptr);
}

gboolean cdp_client::on_dispatch_idle(gpointer self)
{
  auto* client = static_cast<cdp_client*>(self);
  // Cleared before dispatching so that a handler can schedule the next one.
  client->dispatch_id_ = 0;
  client->dispatch_inbox();
  return G_SOURCE_REMOVE;
}

gboolean cdp_client::on_readable(gint, GIOCondition, gpointer self)
{
  auto* client = static_cast<cdp_client*>(self);
  client->pipe_->read_available();
  client->take_messages();
  bool closed = client->pipe_->closed();
  // Returning G_SOURCE_REMOVE ends the watch, so its id is cleared here.
  if (closed) client->watch_id_ = 0;
  client->dispatch_inbox();
  return closed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

} // namespace velmaris::platform
