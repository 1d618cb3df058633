#ifndef BV_CEF_INCLUDE_CEF_TASK_H_
#define BV_CEF_INCLUDE_CEF_TASK_H_

#include <cstdint>

#include "include/cef_base.h"

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// True on the thread that runs the loop of threadId.
bool CefCurrentlyOn(CefThreadId threadId);

// Queue a task on the loop of threadId; callable from any thread. False
// when that thread's loop does not exist (before CefInitialize, after
// CefShutdown, or a thread this process does not have); the task is then
// released without running. Tasks still queued at shut-down are released
// without running.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64_t delay_ms);

#endif  // BV_CEF_INCLUDE_CEF_TASK_H_
