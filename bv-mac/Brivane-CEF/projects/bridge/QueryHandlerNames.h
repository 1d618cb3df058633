#ifndef BRIVANE_BRIDGE_QUERY_HANDLER_NAMES_H_
#define BRIVANE_BRIDGE_QUERY_HANDLER_NAMES_H_

namespace brivane {

// The bridges' names: registry keys, router query-function names and the
// page's function names. kQueryHandlerNames lists them in registration
// order; the registry is walked in byte-wise name order instead.
constexpr const char kNativeAppBridgeName[] = "nativeAppBridge_IPC";
constexpr const char kUploadManagerBridgeName[] = "uploadManagerBridge_IPC";
constexpr const char kDownloadManagerBridgeName[] = "downloadManagerBridge_IPC";
constexpr const char kFileHandleChooserBridgeName[] = "fileHandleChooserBridge_IPC";
constexpr const char kEventNotificationBridgeName[] = "eventNotificationBridge_IPC";
constexpr const char kAddressBookBridgeName[] = "addressBookSearchManagerBridge_IPC";

constexpr const char* const kQueryHandlerNames[] = {
    kNativeAppBridgeName,         kUploadManagerBridgeName,     kDownloadManagerBridgeName,
    kFileHandleChooserBridgeName, kEventNotificationBridgeName, kAddressBookBridgeName,
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_QUERY_HANDLER_NAMES_H_
