#ifndef BRIVANE_BRIDGES_CQUERY_HANDLER_FILE_HANDLE_CHOOSER_H_
#define BRIVANE_BRIDGES_CQUERY_HANDLER_FILE_HANDLE_CHOOSER_H_

#include <list>
#include <string>
#include <vector>

#include <Poco/Path.h>

#include "bridge/CQueryHandlerBase.h"
#include "bridge/IDragHandler.h"

namespace brivane {

class IFsItemChooseDialog;
class PlatformFactory;
class ModalDialogScope;

// "fileHandleChooserBridge_IPC": descriptions of local files picked in the
// file chooser, under a folder picked in the folder chooser, or dragged
// onto the window; as IDragHandler it also pushes files handed to the
// application from outside into the page. UI thread only.
class CQueryHandlerFileHandleChooser : public CQueryHandlerBase, public IDragHandler {
 public:
  CQueryHandlerFileHandleChooser();
  // platform: not owned, must outlive the bridge.
  explicit CQueryHandlerFileHandleChooser(PlatformFactory& platform);
  ~CQueryHandlerFileHandleChooser() override;

  // Holds the bridge across the query (see ModalDialogScope).
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId, const CefString& request,
               bool persistent, CefRefPtr<Callback> callback) override;
  void setContext(const HandlerContext& context) override;
  Poco::Any getInterface(int id) override;

  bool onDragEnter(const DragInfo& info) override;
  void filesDropped(const std::list<std::string>& paths, bool complete, bool defer) override;

 private:
  Json::Value selectFiles(const Json::Value& params);
  Json::Value selectFolder(const Json::Value& params);
  Json::Value handleDrop(const Json::Value& params);

  // Shows dialog until the user picks only readable items (true, urls
  // filled, maybe empty) or cancels, or the bridge is gone (false).
  bool chooseReadableItems(IFsItemChooseDialog& dialog, std::vector<std::string>& urls,
                           const ModalDialogScope& scope);

  PlatformFactory& m_platform;
  std::vector<Poco::Path> m_pending;  // the last drag's items until handleDrop
  CefRefPtr<CefBrowser> m_browser;
  bool m_dialogOpen = false;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_CQUERY_HANDLER_FILE_HANDLE_CHOOSER_H_
