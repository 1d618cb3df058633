#ifndef BRIVANE_PLATFORM_PLATFORMFACTORY_H_
#define BRIVANE_PLATFORM_PLATFORMFACTORY_H_

#include <string>

namespace brivane {

class IAddressBook;
class IAlertDialog;
class IClipboard;
class IFileChooseDialog;
class IFilePermissionsRetriever;
class IFolderChooseDialog;
class IOsFileExplorer;
class IUserNotificationHandler;

// The factories the bridges make their platform objects with, as one
// object, so that a test can hand a bridge its own. Every result is owned
// by the caller, as from the free factories.
class PlatformFactory {
 public:
  virtual ~PlatformFactory() = default;
  virtual IFileChooseDialog* createFileChooseDialog();
  virtual IFolderChooseDialog* createFolderChooseDialog();
  virtual IFilePermissionsRetriever* createFilePermissionsRetriever();
  virtual IAlertDialog* createAlertDialog();
  virtual IOsFileExplorer* createOsFileExplorer();
  virtual IClipboard* createClipboard();
  virtual IUserNotificationHandler* createUserNotificationHandler();
  virtual IAddressBook* createAddressBook();

  // The free factories: the system's own classes. Lives until exit.
  static PlatformFactory& system();
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_PLATFORMFACTORY_H_
