#ifndef BV_CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_
#define BV_CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_

#include "include/cef_base.h"

// Stands for the browser's one profile; browsers are created with none.
class CefRequestContext : public virtual CefBaseRefCounted {};

#endif  // BV_CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_
