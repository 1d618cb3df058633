#ifndef BV_TRANSFERS_FILES_IUPLOAD_FILE_H_
#define BV_TRANSFERS_FILES_IUPLOAD_FILE_H_

#include <cstdint>
#include <list>
#include <string>

#include <Poco/SharedPtr.h>

#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/CUploadManager.h"
#include "bv-transfers/dt_error.h"
#include "channels/ITransferChannel.h"
#include "channels/ITransferFile.h"

namespace bv_transfers {

class CUploadGroup;

// One local file that an upload group sends into its bucket, as the group,
// the upload engine and the file's channels reach it. Held as
// Poco::SharedPtr<IUploadFile> by its group (and by engine requests that
// name it); its channels keep a plain pointer to it.
//
// Threads: the group calls the preparation, the restore and the reset on
// the engine thread or at start-up; the channels call onProgress and
// onChannelStateChanged on their own threads. Reports to the group are made
// with the file's mutex held (lock order: file, then group).
class IUploadFile : public ITransferFile {
 public:
  // Reads the size and makes the channels of a new upload; 0 or the error
  // (9 size unreadable, 11 the service refused the multi-part upload).
  virtual dt_error initialize(bool computeDigests) = 0;
  // Detaches the file from its group and its channels and drops its buffer
  // pool. Takes the file's mutex: call it while no report of the file can
  // be waiting for the caller's locks (see CUploadGroup).
  virtual void uninitialize() = 0;
  // Rebuilds the channels and counts from the stored rows of the file.
  virtual void initFromDb(std::string& uploadId, bool verify, bool completed) = 0;
  // Before the engine takes the file's channels; 0 or the error (10: the
  // local file's size changed since it was queued).
  virtual dt_error prepareForUpload() = 0;
  virtual bool isPrepareForUploadRequired() = 0;
  // The last prepareForUpload gave up the file's upload and its channels
  // and made a new one: the engine holds none of the new channels yet.
  virtual bool startedOverInLastPreparation() { return false; }
  virtual void cancelUpload() = 0;
  virtual uint64_t getFileSize() = 0;
  // The description as it was queued (a bookmark URL stays one).
  virtual void getOriginalFileDesc(CUploadManager::FileDesc& desc) = 0;
  // Adds a byte delta to the file's count (channels' progressEvent).
  virtual void onProgress(const long long& delta) = 0;
  // Appends every channel of the file, whatever its state.
  virtual void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) = 0;
  // Not owned; null once the file is uninitialised.
  virtual CUploadGroup* getParentGroup() = 0;
  // Deletes the file's stored rows (none of a file whose row was refused).
  virtual void removeFromDb() = 0;
  // The database refused the file's row: its uid is stored for another
  // group. Such a file must not be transferred.
  virtual bool isStoredForAnotherGroup() { return false; }
  // Lets an errored file report again (or retries a failed completion).
  virtual void resetErrorState() = 0;
  // The file's own part of a state record; the group fills in the ids.
  virtual void getFileState(CTransferManagerBase::FileState& state) = 0;
  // Listener of every channel's stateEvent.
  virtual void onChannelStateChanged(const void* sender,
                                     const ITransferChannel::StateEventData& data) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_IUPLOAD_FILE_H_
