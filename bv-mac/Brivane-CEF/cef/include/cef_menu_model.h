/*
 * Abstract access to a context menu: one interface edits and looks up its entries, the other reads
 * a coordinate pair and the page URL.
 */
#ifndef BV_CEF_INCLUDE_CEF_MENU_MODEL_H_
#define BV_CEF_INCLUDE_CEF_MENU_MODEL_H_

#include "include/cef_base.h"

// The entries of a context menu, by command id.
class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  virtual bool Clear() = 0;
  virtual int GetCount() = 0;
  virtual bool AddItem(int command_id, const CefString& label) = 0;
  virtual bool Remove(int command_id) = 0;
  // Takes a position where Remove takes a command id; both are int, so swapping them still
  // compiles.
  virtual bool RemoveAt(int index) = 0;
  virtual int GetIndexOf(int command_id) = 0;
  virtual int GetCommandIdAt(int index) = 0;
  virtual CefString GetLabel(int command_id) = 0;
};

class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  virtual int GetXCoord() = 0;
  virtual int GetYCoord() = 0;
  virtual CefString GetPageUrl() = 0;
};

#endif  // BV_CEF_INCLUDE_CEF_MENU_MODEL_H_
