#pragma once
#include <atomic>
#include <functional>
#include <glib.h>
#include <vector>

namespace velmaris::platform {

// Runs the GLib main loop of the main thread and the tasks other threads post
// to it, one idle source each, in posting order. Tasks that come due while a
// nested loop runs (a modal dialog) wait until it has returned.
class main_loop_tasks {
public:
  main_loop_tasks();
  main_loop_tasks(const main_loop_tasks&) = delete;
  main_loop_tasks& operator=(const main_loop_tasks&) = delete;
  ~main_loop_tasks();

  // Main thread: runs until quit(); afterwards post() refuses tasks.
  void run();
  void quit();
  // Any thread. False once the loop has ended.
  bool post(std::function<void()> task);

  // Main thread: brackets a nested main loop.
  void enter_nested_loop() { ++nested_depth_; }
  void leave_nested_loop();

private:
  struct pending {
    main_loop_tasks* owner;
    std::function<void()> task;
  };
  static gboolean on_idle(gpointer data);
  static void on_idle_destroyed(gpointer data);
  bool post_at(std::function<void()> task, int priority);

  GMainLoop* loop_;
  std::atomic<bool> ended_{false};
  // Main thread only.
  int nested_depth_ = 0;
  std::vector<std::function<void()>> held_;
};

} // namespace velmaris::platform
