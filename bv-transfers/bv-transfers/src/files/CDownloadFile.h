#ifndef BV_TRANSFERS_FILES_CDOWNLOAD_FILE_H_
#define BV_TRANSFERS_FILES_CDOWNLOAD_FILE_H_

#include <list>

#include <Poco/SharedPtr.h>

#include "channels/ITransferFile.h"

namespace bv_transfers {

class CDownloadGroup;
class ITransferChannel;

// One file of a download group, written by its channels into a temporary
// file beside the final one. So far only what the download engine uses.
class CDownloadFile : public ITransferFile {
 public:
  // Appends every channel of the file, whatever its state.
  virtual void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) = 0;
  // Not owned; null once the file is uninitialised.
  virtual CDownloadGroup* getParentGroup() = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_CDOWNLOAD_FILE_H_
