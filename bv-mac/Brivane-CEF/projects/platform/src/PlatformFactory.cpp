/*
 * Gives callers one object to ask for platform services: each create method passes the call to the
 * free function of the same name and hands its pointer on unchanged.
 */
#include "platform/PlatformFactory.h"

#include "platform/IAddressBook.h"
#include "platform/IAlertDialog.h"
#include "platform/IClipboard.h"
#include "platform/IFileChooseDialog.h"
#include "platform/IFilePermissionsRetriever.h"
#include "platform/IFolderChooseDialog.h"
#include "platform/IOsFileExplorer.h"
#include "platform/IUserNotificationHandler.h"

namespace brivane {

// The namespace qualifier is needed here and below: without it the name would find the member
// itself, which would call itself without end.
IFileChooseDialog* PlatformFactory::createFileChooseDialog() { return brivane::createFileChooseDialog(); }
IFolderChooseDialog* PlatformFactory::createFolderChooseDialog() { return brivane::createFolderChooseDialog(); }
IFilePermissionsRetriever* PlatformFactory::createFilePermissionsRetriever() {
  return brivane::createFilePermissionsRetriever();
}
IAlertDialog* PlatformFactory::createAlertDialog() { return brivane::createAlertDialog(); }
IOsFileExplorer* PlatformFactory::createOsFileExplorer() { return brivane::createOsFileExplorer(); }
IClipboard* PlatformFactory::createClipboard() { return brivane::createClipboard(); }
IUserNotificationHandler* PlatformFactory::createUserNotificationHandler() {
  return brivane::createUserNotificationHandler();
}
IAddressBook* PlatformFactory::createAddressBook() { return brivane::createAddressBook(); }

// Built on the first call and never deleted, so the reference stays valid even in destructors that
// run at exit.
PlatformFactory& PlatformFactory::system() {
  static PlatformFactory* const factory = new PlatformFactory();
  return *factory;
}

}  // namespace brivane
