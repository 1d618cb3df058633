/*
 * Fills the registry with the six bridges, one registerOne call for each, which ties a name to the
 * class made for it.
 */
#include "bridge/QueryHandlerRegistration.h"

#include "bridge/CStaticHandlerRegistrator.h"
#include "bridge/QueryHandlerNames.h"
#include "bridges/CQueryHandlerAddressBookManager.h"
#include "bridges/CQueryHandlerDownloadManager.h"
#include "bridges/CQueryHandlerEventNotification.h"
#include "bridges/CQueryHandlerFileHandleChooser.h"
#include "bridges/CQueryHandlerNativeApp.h"
#include "bridges/CQueryHandlerUploadManager.h"

namespace brivane {

namespace {

template <class Bridge>
void registerOne(const char* name, bool createInstances) {
  const CStaticHandlerRegistrator<Bridge> registrator(name, createInstances);  // registers as it is made
}

}  // namespace

// The calls follow the order of kQueryHandlerNames. A new bridge must take the same place in both,
// since the registration test compares that list with the order of the logged names.
void registerQueryHandlers(bool createInstances) {
  registerOne<CQueryHandlerNativeApp>(kNativeAppBridgeName, createInstances);
  registerOne<CQueryHandlerUploadManager>(kUploadManagerBridgeName, createInstances);
  registerOne<CQueryHandlerDownloadManager>(kDownloadManagerBridgeName, createInstances);
  registerOne<CQueryHandlerFileHandleChooser>(kFileHandleChooserBridgeName, createInstances);
  registerOne<CQueryHandlerEventNotification>(kEventNotificationBridgeName, createInstances);
  registerOne<CQueryHandlerAddressBookManager>(kAddressBookBridgeName, createInstances);
}

}  // namespace brivane
