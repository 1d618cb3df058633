/*
 * Runs tasks by due time on a GLib main context and lets any thread post to it. Post puts a task
 * in a map sorted by due time and wakes the context; GLib then asks Prepare and Check whether
 * something is due and calls Dispatch, which runs it on the thread turning the loop. A table of
 * loops by thread id, under its own mutex, is how CefPostTask and CefCurrentlyOn find a loop. An
 * entry must be cleared with SetForThread before its loop is deleted.
 */
#include "src/loop/message_loop.h"

#include <glib-unix.h>

#include <vector>

#include "include/wrapper/cef_closure_task.h"

namespace bv_cef {

// GLib allocates this block and hands back a GSource pointer, so base must stay the first member
// for the casts in Prepare, Check and Dispatch to work.
struct MessageLoop::TaskSource {
  GSource base;
  MessageLoop* loop;
};

namespace {

class FunctionTask : public CefTask {
 public:
  explicit FunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FunctionTask);
};


// Lock order: g_loops_mutex before MessageLoop::mutex_.
std::mutex g_loops_mutex;
MessageLoop* g_loops[TID_RENDERER + 1];  // GUARDED_BY(g_loops_mutex)

}  // namespace

MessageLoop::MessageLoop() : owner_(std::this_thread::get_id()), context_(g_main_context_new()) {
  static GSourceFuncs funcs = {&MessageLoop::Prepare, &MessageLoop::Check, &MessageLoop::Dispatch, nullptr, nullptr,
                               nullptr};
  source_ = g_source_new(&funcs, sizeof(TaskSource));
  reinterpret_cast<TaskSource*>(source_)->loop = this;
  g_source_attach(source_, context_);
}

MessageLoop::~MessageLoop() {
  std::map<Key, CefRefPtr<CefTask>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the same lock that Post takes, so a post either gets into the map before the swap
    // or is refused.
    closed_ = true;
    pending.swap(tasks_);
  }
  // Released outside the lock: a task's destructor may post (and fail).
  pending.clear();
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_context_unref(context_);
}

bool MessageLoop::Post(const CefRefPtr<CefTask>& task, int64_t delay_ms) {
  if (!task) return false;
  if (delay_ms < 0) delay_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // GLib's monotonic clock counts microseconds: a delay of 100 ms adds 100000.
    gint64 due = g_get_monotonic_time() + delay_ms * 1000;
    // The sequence number keeps keys unique and keeps post order when two tasks fall due in the
    // same microsecond.
    tasks_.emplace(Key(due, sequence_++), task);
  }
  // Without this a loop asleep in poll would keep its old timeout and sleep past a task that is
  // due sooner.
  g_main_context_wakeup(context_);
  return true;
}

bool MessageLoop::Post(std::function<void()> fn, int64_t delay_ms) {
  return Post(CefRefPtr<CefTask>(new FunctionTask(std::move(fn))), delay_ms);
}

void MessageLoop::Run() {
  while (!quit_.load()) g_main_context_iteration(context_, TRUE);
  quit_.store(false);
}

void MessageLoop::Quit() {
  quit_.store(true);
  g_main_context_wakeup(context_);
}

void MessageLoop::RunOnce(bool may_block) { g_main_context_iteration(context_, may_block ? TRUE : FALSE); }

bool MessageLoop::RunUntil(const std::function<bool()>& done, int timeout_ms) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  // A timer source bounds each blocking turn, so the deadline is kept even
  // when nothing else happens.
  GSource* tick = g_timeout_source_new(50);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context_);
  bool result = false;
  while (true) {
    // Tested before the deadline, so a condition that already holds gives true even with a timeout
    // of 0.
    if (done()) {
      result = true;
      break;
    }
    if (g_get_monotonic_time() >= end) break;
    g_main_context_iteration(context_, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return result;
}

std::unique_ptr<FdWatch> MessageLoop::WatchFd(int fd, GIOCondition condition, std::function<bool(GIOCondition)> fn) {
  return std::unique_ptr<FdWatch>(new FdWatch(context_, fd, condition, std::move(fn)));
}

// Tells GLib whether a task is due and, through timeout_ms, how long poll may sleep: 0 for not at
// all, -1 for no limit.
bool MessageLoop::HasReadyTask(gint* timeout_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tasks_.empty()) {
    if (timeout_ms) *timeout_ms = -1;
    return false;
  }
  gint64 wait = tasks_.begin()->first.first - g_get_monotonic_time();
  if (wait <= 0) {
    if (timeout_ms) *timeout_ms = 0;
    return true;
  }
  // Rounded up: 1500 µs gives 2 ms. Rounding down would turn the last part of a millisecond into 0
  // and spin the loop until the task is due.
  if (timeout_ms) *timeout_ms = static_cast<gint>((wait + 999) / 1000);
  return false;
}

// Moves the due tasks out under the lock and runs them after it is released, so a task can post
// without deadlock. What it posts waits for a later dispatch, even with no delay.
void MessageLoop::RunReadyTasks() {
  std::vector<CefRefPtr<CefTask>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gint64 now = g_get_monotonic_time();
    while (!tasks_.empty() && tasks_.begin()->first.first <= now) {
      ready.push_back(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
    }
  }
  for (auto& task : ready) {
    task->Execute();
    // Each task is released right after it ran, not when the whole batch is done.
    task = nullptr;
  }
}

gboolean MessageLoop::Prepare(GSource* source, gint* timeout) {
  return reinterpret_cast<TaskSource*>(source)->loop->HasReadyTask(timeout) ? TRUE : FALSE;
}

gboolean MessageLoop::Check(GSource* source) {
  return reinterpret_cast<TaskSource*>(source)->loop->HasReadyTask(nullptr) ? TRUE : FALSE;
}

gboolean MessageLoop::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<TaskSource*>(source)->loop->RunReadyTasks();
  return G_SOURCE_CONTINUE;
}

void MessageLoop::SetForThread(CefThreadId threadId, MessageLoop* loop) {
  std::lock_guard<std::mutex> lock(g_loops_mutex);
  g_loops[threadId] = loop;
}

bool MessageLoop::PostTo(CefThreadId threadId, const CefRefPtr<CefTask>& task, int64_t delay_ms) {
  if (threadId < TID_UI || threadId > TID_RENDERER) return false;
  // Held across loop->Post, so SetForThread(threadId, nullptr) waits for a post in progress and
  // the loop can be deleted afterwards.
  std::lock_guard<std::mutex> lock(g_loops_mutex);
  MessageLoop* loop = g_loops[threadId];
  return loop && loop->Post(task, delay_ms);
}

bool MessageLoop::CurrentlyOn(CefThreadId threadId) {
  if (threadId < TID_UI || threadId > TID_RENDERER) return false;
  std::lock_guard<std::mutex> lock(g_loops_mutex);
  MessageLoop* loop = g_loops[threadId];
  return loop && loop->BelongsToCurrentThread();
}

FdWatch::FdWatch(GMainContext* context, int fd, GIOCondition condition, std::function<bool(GIOCondition)> fn)
    : source_(g_unix_fd_source_new(fd, condition)), fn_(std::move(fn)) {
  // The fd source calls this with (fd, condition, data), not as a plain GSourceFunc, hence the
  // cast through a neutral function type.
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&FdWatch::OnReady)),
                        this, nullptr);
  g_source_attach(source_, context);
}

FdWatch::~FdWatch() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

gboolean FdWatch::OnReady(gint, GIOCondition condition, gpointer self) {
  // fn_ must not destroy this watch; returning false ends it (the object
  // stays until its owner drops it; destroying a source twice is harmless).
  return static_cast<FdWatch*>(self)->fn_(condition) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace bv_cef

bool CefCurrentlyOn(CefThreadId threadId) { return bv_cef::MessageLoop::CurrentlyOn(threadId); }

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  return bv_cef::MessageLoop::PostTo(threadId, task, 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64_t delay_ms) {
  return bv_cef::MessageLoop::PostTo(threadId, task, delay_ms);
}

namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(const base::Closure& closure) : closure_(closure) {}
  void Execute() override {
    closure_.Run();
    // Lets go of the bound arguments at once, even if someone still holds the task.
    closure_.Reset();
  }

 private:
  base::Closure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure) { return new ClosureTask(closure); }

bool CefPostTask(CefThreadId threadId, const base::Closure& closure) {
  return CefPostTask(threadId, CefCreateClosureTask(closure));
}

bool CefPostDelayedTask(CefThreadId threadId, const base::Closure& closure, int64_t delay_ms) {
  return CefPostDelayedTask(threadId, CefCreateClosureTask(closure), delay_ms);
}
