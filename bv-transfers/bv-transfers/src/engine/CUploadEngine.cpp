/*
 * Carries out upload requests on one worker thread. The request methods only put a payload into
 * the inherited queue; handleEngineRequest unpacks it by its exact type and acts through the
 * channel operations of the base class. getFileToTransferFromGroup supplies the next file of a
 * group, and removeChannel gives a file back to its group once none of its channels is listed any
 * more. Groups travel as a raw pointer with an id and are checked before use.
 */
#include "engine/CUploadEngine.h"

#include "files/IUploadFile.h"
#include "groups/CGroupManager.h"
#include "groups/CUploadGroup.h"
#include "log/LogLine.h"

namespace bv_transfers {

const CTransferEngineBase::EngineTexts CUploadEngine::kTexts = {
    "Initializing upload engine. Worker thread running: ",
    true,
    "Uninitializing upload engine",
    "Unable to join thread in uninit. Exception: ",
    "Starting worker thread in upload engine",
    "Uncaught exception in upload engine: ",
    "Exiting worker thread in upload engine",
};

CUploadEngine::CUploadEngine(CGroupManager& groupManager, unsigned maxConcurrentTransfers,
                             unsigned maxTransferRetries, uint64_t maxUploadSpeed)
    : CTransferEngineBase(groupManager, maxConcurrentTransfers, maxTransferRetries,
                          maxUploadSpeed) {}

// Has to happen here and not in the base destructor: by then the overrides of this class can no
// longer be reached.
CUploadEngine::~CUploadEngine() {
  // The worker calls this object's operations: it ends first.
  if (isInitialized()) uninit();
}

// The engine is its own Poco::Runnable. That base is private, so the conversion is possible only
// from inside the class.
void CUploadEngine::init() { startWorker(*this, kTexts); }

void CUploadEngine::uninit() { stopWorker(kTexts); }

void CUploadEngine::run() { runWorker(kTexts); }

void CUploadEngine::requestUploadCancel(FileList& files) {
  // The list is copied into the request, so the caller may change its own at once, and the shared
  // pointers in the copy keep the files alive while they are queued.
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesCancel, files);
}

void CUploadEngine::requestUploadPause(FileList& files) {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesPause, files);
}

void CUploadEngine::requestUploadResume(FileList& files) {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesResume, files);
}

void CUploadEngine::requestFileAddPaused(Poco::SharedPtr<IUploadFile>& file) {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFileAddPaused, file);
}

void CUploadEngine::requestGroupRemove(CUploadGroup* group) {
  GroupRef ref{group, group ? group->getId() : -1};
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kGroupRemove, ref);
}

void CUploadEngine::requestFilesInitialize(CUploadGroup* group,
                                           std::vector<CUploadManager::FileDesc>& files) {
  FileInitInfo info{group, group ? group->getId() : -1, files};
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesInit, info);
}

void CUploadEngine::requestGroupMark(CUploadGroup* group) {
  // The id is read now, on the caller's thread, because the raw pointer keeps nothing alive: the
  // group may be gone when the worker takes the request. A null group goes with id -1.
  GroupRef ref{group, group ? group->getId() : -1};
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kGroupMark, ref);
}

void CUploadEngine::handleEngineRequest(RequestType type, Poco::Any& payload) {
  switch (type) {
    case CTransferEngineRequestQueue::kFilesCancel:
    case CTransferEngineRequestQueue::kFilesPause:
    case CTransferEngineRequestQueue::kFilesResume: {
      // Null if the payload is not exactly a FileList. The files are then skipped, but
      // initiateTransfers below still runs.
      FileList* files = Poco::AnyCast<FileList>(&payload);
      if (files) {
        for (Poco::SharedPtr<IUploadFile> f : *files) {
          if (f.isNull()) continue;
          if (type == CTransferEngineRequestQueue::kFilesCancel)
            cancelFileUpload(f);
          else if (type == CTransferEngineRequestQueue::kFilesPause)
            pauseFile(f.get());
          else
            resumeFile(f.get());
        }
      }
      // Runs once after the whole list, not once per file, with true after a cancel or pause and
      // false after a resume.
      initiateTransfers(type != CTransferEngineRequestQueue::kFilesResume);
      break;
    }
    case CTransferEngineRequestQueue::kFileAddPaused: {
      const Poco::SharedPtr<IUploadFile>* file =
          Poco::AnyCast<Poco::SharedPtr<IUploadFile>>(&payload);
      if (file && !file->isNull()) handleFileAddPaused(*file);
      break;
    }
    case CTransferEngineRequestQueue::kGroupMark:
      handleGroupMark(payload);
      break;
    default:
      // 10 (remove a group) and 12 (initialise files): taken and ignored.
      break;
  }
}

void CUploadEngine::cancelFileUpload(Poco::SharedPtr<IUploadFile> file) {
  ChannelList channels;
  file->getChannelVector(channels);
  cancelFileChannels(channels);
}

void CUploadEngine::handleFileAddPaused(Poco::SharedPtr<IUploadFile> file) {
  ChannelList channels;
  file->getChannelVector(channels);
  addChannelsPaused(channels);
}

void CUploadEngine::handleGroupMark(Poco::Any& payload) {
  const GroupRef* ref = Poco::AnyCast<GroupRef>(&payload);
  if (!ref || !ref->group) return;
  GroupPtr group = checkedGroup(ref->group, ref->groupId);
  // A dynamic_cast of null gives null, so the one test below covers both a group that checkedGroup
  // did not return and a group of another kind. The shared pointer holds the group until markQueue
  // is done.
  CUploadGroup* upload = dynamic_cast<CUploadGroup*>(group.get());
  if (!upload) {
    BV_LOG_WARNING("Group that should be marked on upload engine thread is no longer valid");
    return;
  }
  upload->markQueue(false);
}

Poco::SharedPtr<ITransferFile> CUploadEngine::getFileToTransferFromGroup(GroupPtr& group) {
  CUploadGroup* upload = dynamic_cast<CUploadGroup*>(group.get());
  if (!upload) return Poco::SharedPtr<ITransferFile>();
  return upload->popFileForUpload();
}

void CUploadEngine::removeChannel(ChannelPtr channel) {
  ITransferFile* parent = channel->getParent();
  // Has to come before the searches below, which must find only the file's other channels. With
  // three listed channels, the first two removals return at that search and the third goes on to
  // hand the file back.
  takeOutOfLists(channel);
  forgetChannel(channel);
  if (!parent) {
    BV_LOG_WARNING("Upload engine: Channel being removed has its parent set to NULL!");
    return;
  }
  if (isChannelWithParentInList(activeChannels(), parent, nullptr) ||
      isChannelWithParentInList(waitingChannels(), parent, nullptr) ||
      isChannelWithParentInList(pausedChannels(), parent, nullptr))
    return;
  IUploadFile* file = dynamic_cast<IUploadFile*>(parent);
  if (!file) {
    BV_LOG_WARNING("Upload engine: Channel being removed has its parent of incorrect type!");
    return;
  }
  CUploadGroup* owner = file->getParentGroup();
  if (!owner) return;
  // Held across the calls: the registry may let go of it meanwhile.
  GroupPtr group = m_groupManager.getRegisteredGroup(owner);
  // If the registry has no such group, owner may dangle and is not touched.
  if (group.isNull()) return;
  std::string uid;
  file->getUid(uid);
  owner->removeFileUploaded(file, uid);
  // Asked after the hand-back, so that this file can be the one that emptied the group. An empty
  // group that is neither marked nor cancelled stays in the engine.
  if (owner->isEmpty() && (owner->isQueueMarked() || owner->isCanceled()))
    removeGroupFromEngine(group);
}

}  // namespace bv_transfers
