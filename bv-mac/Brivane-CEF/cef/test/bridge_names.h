#ifndef BV_CEF_TEST_BRIDGE_NAMES_H_
#define BV_CEF_TEST_BRIDGE_NAMES_H_

namespace bv_cef_test {

// The application's six bridges, in name order.
const char* const kBridgeNames[] = {
    "addressBookSearchManagerBridge_IPC", "downloadManagerBridge_IPC", "eventNotificationBridge_IPC",
    "fileHandleChooserBridge_IPC",        "nativeAppBridge_IPC",       "uploadManagerBridge_IPC",
};

}  // namespace bv_cef_test

#endif  // BV_CEF_TEST_BRIDGE_NAMES_H_
