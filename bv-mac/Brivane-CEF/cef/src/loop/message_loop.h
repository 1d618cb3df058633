#ifndef BV_CEF_SRC_LOOP_MESSAGE_LOOP_H_
#define BV_CEF_SRC_LOOP_MESSAGE_LOOP_H_

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "include/cef_task.h"

namespace bv_cef {

class FdWatch;

// A GLib main context run by one thread (the owner: the thread that made
// it), with a task queue that any thread may post to. Cross-thread state
// is the queue alone, under mutex_; GLib only carries the wake-ups.
class MessageLoop {
 public:
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  GMainContext* context() const { return context_; }
  bool BelongsToCurrentThread() const { return std::this_thread::get_id() == owner_; }

  // Any thread. False once the loop is closing (the task is released).
  bool Post(const CefRefPtr<CefTask>& task, int64_t delay_ms);
  bool Post(std::function<void()> fn, int64_t delay_ms = 0);

  // Owner thread. Run returns after Quit (a Quit made while not running
  // ends the next Run at once).
  void Run();
  void Quit();
  // One turn; blocks for the next event when may_block.
  void RunOnce(bool may_block);
  // Turns the loop until done() is true or timeout_ms passed; true when
  // done() became true. For bounded waits in tests and at shut-down.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms);

  // Watches fd on this loop; fn returns false to stop watching. The watch
  // ends when the returned object goes. Owner thread.
  std::unique_ptr<FdWatch> WatchFd(int fd, GIOCondition condition, std::function<bool(GIOCondition)> fn);

  // The loop that CefPostTask reaches for threadId, or null. Set by
  // CefInitialize and CefExecuteProcess.
  static void SetForThread(CefThreadId threadId, MessageLoop* loop);
  static bool PostTo(CefThreadId threadId, const CefRefPtr<CefTask>& task, int64_t delay_ms);
  static bool CurrentlyOn(CefThreadId threadId);

 private:
  struct TaskSource;
  typedef std::pair<gint64, uint64_t> Key;  // due time (monotonic µs), sequence

  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);
  bool HasReadyTask(gint* timeout_ms);
  void RunReadyTasks();

  const std::thread::id owner_;
  GMainContext* context_;
  GSource* source_;
  std::atomic<bool> quit_{false};

  std::mutex mutex_;
  bool closed_ = false;                          // GUARDED_BY(mutex_)
  uint64_t sequence_ = 0;                        // GUARDED_BY(mutex_)
  std::map<Key, CefRefPtr<CefTask>> tasks_;      // GUARDED_BY(mutex_)
};

// One fd watched on a loop; destroying it ends the watch.
class FdWatch {
 public:
  FdWatch(GMainContext* context, int fd, GIOCondition condition, std::function<bool(GIOCondition)> fn);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

 private:
  static gboolean OnReady(gint fd, GIOCondition condition, gpointer self);
  GSource* source_;
  std::function<bool(GIOCondition)> fn_;
};

}  // namespace bv_cef

#endif  // BV_CEF_SRC_LOOP_MESSAGE_LOOP_H_
