#pragma once
#include <chrono>
#include <functional>
#include <glib.h>
#include <mutex>
#include <set>
#include <vector>

namespace velmaris::platform {

// Tasks other threads post to the main thread's GLib loop, one idle source
// each (a timeout source for a delayed task), run in posting order. While the main thread is inside a nested main
// loop (a modal dialog, a clipboard wait) the tasks that come due are held
// back and run, still in order, once that loop has returned: a dialog never
// sees another task run underneath it.
class main_thread_tasks {
public:
  explicit main_thread_tasks(int priority) : priority_(priority) {}
  main_thread_tasks(const main_thread_tasks&) = delete;
  main_thread_tasks& operator=(const main_thread_tasks&) = delete;
  ~main_thread_tasks() { close(); }

  // Any thread. False once closed.
  bool post(std::function<void()> task) { return post_at(std::move(task), priority_); }
  // Any thread: runs `task` once `delay` has passed, on a timer of the main
  // loop (held back like any other task while a nested loop runs).
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task);

  // Main thread: refuses further tasks and drops the pending ones.
  void close();

  // Main thread: marks a nested main loop for as long as it lives.
  class nested_loop {
  public:
    explicit nested_loop(main_thread_tasks& tasks) : tasks_(tasks) { ++tasks_.nested_depth_; }
    ~nested_loop() { tasks_.leave_nested_loop(); }
    nested_loop(const nested_loop&) = delete;
    nested_loop& operator=(const nested_loop&) = delete;

  private:
    main_thread_tasks& tasks_;
  };

private:
  struct pending {
    main_thread_tasks* owner;
    GSource* source;
    std::function<void()> task;
  };

  bool post_at(std::function<void()> task, int priority);
  bool attach(GSource* source, std::function<void()> task, int priority);
  void leave_nested_loop();
  static gboolean on_idle(gpointer data);
  static void on_idle_destroyed(gpointer data);

  const int priority_;
  std::mutex mutex_; // guards closed_ and sources_
  bool closed_ = false;
  std::set<GSource*> sources_; // attached and not yet destroyed

  // Main thread only.
  int nested_depth_ = 0;
  std::vector<std::function<void()>> held_;
};

} // namespace velmaris::platform
