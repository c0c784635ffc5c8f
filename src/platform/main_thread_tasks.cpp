#include "platform/main_thread_tasks.hpp"

#include <utility>

namespace velmaris::platform {

bool main_thread_tasks::post_at(std::function<void()> task, int priority)
{
  return attach(g_idle_source_new(), std::move(task), priority);
}

bool main_thread_tasks::post_after(std::chrono::milliseconds delay, std::function<void()> task)
{
  return attach(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(task), priority_);
}

bool main_thread_tasks::attach(GSource* source, std::function<void()> task, int priority)
{
  auto* item = new pending{this, source, std::move(task)};
  g_source_set_priority(source, priority);
  g_source_set_callback(source, on_idle, item, on_idle_destroyed);
  bool attached = false;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      sources_.insert(source); // before attaching, so that on_idle_destroyed always finds it
      g_source_attach(source, nullptr);
      attached = true;
    }
  }
  g_source_unref(source); // the main context keeps its own reference; unattached, this frees `item`
  return attached;
}

void main_thread_tasks::close()
{
  std::set<GSource*> pending_sources;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_sources.swap(sources_);
  }
  for (GSource* source : pending_sources) g_source_destroy(source);
  held_.clear();
}

void main_thread_tasks::leave_nested_loop()
{
  if (--nested_depth_ > 0) return;
  // Held-back tasks go ahead of everything posted after them.
  for (auto& task : std::exchange(held_, {})) post_at(std::move(task), priority_ - 1);
}

gboolean main_thread_tasks::on_idle(gpointer data)
{
  auto* item = static_cast<pending*>(data);
  main_thread_tasks& tasks = *item->owner;
  if (tasks.nested_depth_ > 0)
    tasks.held_.push_back(std::move(item->task));
  else
    item->task();
  return G_SOURCE_REMOVE;
}

void main_thread_tasks::on_idle_destroyed(gpointer data)
{
  auto* item = static_cast<pending*>(data);
  {
    std::lock_guard lock(item->owner->mutex_);
    item->owner->sources_.erase(item->source);
  }
  delete item;
}

} // namespace velmaris::platform
