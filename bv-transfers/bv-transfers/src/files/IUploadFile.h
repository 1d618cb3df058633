#ifndef BV_TRANSFERS_FILES_IUPLOAD_FILE_H_
#define BV_TRANSFERS_FILES_IUPLOAD_FILE_H_

#include <list>

#include <Poco/SharedPtr.h>

#include "channels/ITransferFile.h"

namespace bv_transfers {

class CUploadGroup;
class ITransferChannel;

// One local file that an upload group sends into its bucket, as the group,
// the upload engine and the file's channels reach it.
class IUploadFile : public ITransferFile {
 public:
  // Appends every channel of the file, whatever its state.
  virtual void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) = 0;
  // Not owned; null once the file is uninitialised.
  virtual CUploadGroup* getParentGroup() = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_IUPLOAD_FILE_H_
