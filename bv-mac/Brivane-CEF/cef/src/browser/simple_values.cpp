/*
 * Provides in-memory request, file drag and menu objects, hidden in an anonymous namespace and
 * handed out by factories as their CEF interfaces. A request's read-only flag is fixed at
 * construction, drag data cannot change once built, and a menu stays editable. CefRequest::Create
 * uses the same factory to give a writable GET request with an empty URL.
 */
#include "src/browser/simple_values.h"

#include <algorithm>
#include <utility>

namespace bv_cef {
namespace {

class RequestImpl : public CefRequest {
 public:
  RequestImpl(const CefString& url, const CefString& method, bool read_only)
      : url_(url), method_(method), read_only_(read_only) {}
  bool IsReadOnly() override { return read_only_; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override {
    // On a read-only request the setters do nothing and give the caller no sign of it.
    if (!read_only_) url_ = url;
  }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& method) override {
    if (!read_only_) method_ = method;
  }

 private:
  CefString url_;
  CefString method_;
  const bool read_only_;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

class FileDragData : public CefDragData {
 public:
  explicit FileDragData(const std::vector<CefString>& paths) : paths_(paths) {}
  bool IsReadOnly() override { return true; }
  bool IsLink() override { return false; }
  bool IsFragment() override { return false; }
  bool IsFile() override { return !paths_.empty(); }
  CefString GetLinkURL() override { return CefString(); }
  CefString GetFragmentText() override { return CefString(); }
  // The first path stands for the whole drag; GetFileNames gives the rest.
  CefString GetFileName() override { return paths_.empty() ? CefString() : paths_.front(); }
  bool GetFileNames(std::vector<CefString>& names) override {
    // Appends, so entries already in the caller's vector stay.
    names.insert(names.end(), paths_.begin(), paths_.end());
    return !paths_.empty();
  }

 private:
  const std::vector<CefString> paths_;
  IMPLEMENT_REFCOUNTING(FileDragData);
};

// An ordered list of command id and label pairs. Duplicate ids are accepted, and lookups by id
// find the first: after adding 7 "A" and 7 "B", GetLabel(7) gives "A", and Remove(7) leaves "B".
class MenuModelImpl : public CefMenuModel {
 public:
  bool Clear() override {
    items_.clear();
    return true;
  }
  int GetCount() override { return static_cast<int>(items_.size()); }
  bool AddItem(int command_id, const CefString& label) override {
    items_.emplace_back(command_id, label);
    return true;
  }
  // An unknown id becomes index -1, which RemoveAt refuses with false.
  bool Remove(int command_id) override { return RemoveAt(GetIndexOf(command_id)); }
  bool RemoveAt(int index) override {
    if (index < 0 || index >= GetCount()) return false;
    items_.erase(items_.begin() + index);
    return true;
  }
  int GetIndexOf(int command_id) override {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].first == command_id) return static_cast<int>(i);
    }
    return -1;
  }
  int GetCommandIdAt(int index) override {
    // Returns -1 for a bad index, which cannot be told from an item whose id is -1.
    return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].first : -1;
  }
  CefString GetLabel(int command_id) override {
    int i = GetIndexOf(command_id);
    return i < 0 ? CefString() : items_[static_cast<size_t>(i)].second;
  }

 private:
  std::vector<std::pair<int, CefString>> items_;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

}  // namespace

CefRefPtr<CefRequest> MakeRequest(const CefString& url, const CefString& method, bool read_only) {
  return new RequestImpl(url, method, read_only);
}

CefRefPtr<CefDragData> MakeFileDragData(const std::vector<CefString>& paths) { return new FileDragData(paths); }

CefRefPtr<CefMenuModel> MakeMenuModel() { return new MenuModelImpl; }

}  // namespace bv_cef

CefRefPtr<CefRequest> CefRequest::Create() { return bv_cef::MakeRequest(CefString(), CefString("GET"), false); }
