#include "platform/cdp/main_loop_tasks.hpp"

#include <utility>

namespace velmaris::platform {
namespace {

// Held-back tasks go ahead of everything posted after them.
constexpr int held_task_priority = G_PRIORITY_DEFAULT - 1;

} // namespace

main_loop_tasks::main_loop_tasks() : loop_(g_main_loop_new(nullptr, FALSE)) {}

main_loop_tasks::~main_loop_tasks() { g_main_loop_unref(loop_); }

void main_loop_tasks::run()
{
  if (!ended_) g_main_loop_run(loop_);
  ended_ = true;
}

void main_loop_tasks::quit()
{
  ended_ = true;
  g_main_loop_quit(loop_);
}

bool main_loop_tasks::post(std::function<void()> task) { return post_at(std::move(task), G_PRIORITY_DEFAULT); }

bool main_loop_tasks::post_at(std::function<void()> task, int priority)
{
  if (ended_) return false;
  g_idle_add_full(priority, &main_loop_tasks::on_idle, new pending{this, std::move(task)},
                  &main_loop_tasks::on_idle_destroyed);
  return true;
}

void main_loop_tasks::leave_nested_loop()
{
  if (--nested_depth_ > 0) return;
  for (auto& task : std::exchange(held_, {})) post_at(std::move(task), held_task_priority);
}

gboolean main_loop_tasks::on_idle(gpointer data)
{
  auto* item = static_cast<pending*>(data);
  if (item->owner->nested_depth_ > 0)
    item->owner->held_.push_back(std::move(item->task));
  else
    item->task();
  return G_SOURCE_REMOVE;
}

void main_loop_tasks::on_idle_destroyed(gpointer data) { delete static_cast<pending*>(data); }

} // namespace velmaris::platform
