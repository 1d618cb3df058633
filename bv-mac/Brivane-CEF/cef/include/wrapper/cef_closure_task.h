#ifndef BV_CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_
#define BV_CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_

#include "include/base/cef_callback.h"
#include "include/cef_task.h"

// A task that runs the closure.
CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure);

// Shorthands for posting a closure.
bool CefPostTask(CefThreadId threadId, const base::Closure& closure);
bool CefPostDelayedTask(CefThreadId threadId, const base::Closure& closure, int64_t delay_ms);

#endif  // BV_CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_
