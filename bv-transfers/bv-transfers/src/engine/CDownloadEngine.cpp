/*
 * Turns download requests into work for the worker loop of CTransferEngineBase. The request
 * methods only queue a payload; handleEngineRequest later unpacks it on the worker and calls the
 * list operations of the base. In the other direction the base asks getFileToTransferFromGroup for
 * new files and calls removeChannel when a channel is done or cancelled. That is where a finished
 * file goes back to its group, and where an empty group leaves the engine.
 */
#include "engine/CDownloadEngine.h"

#include "files/CDownloadFile.h"
#include "groups/CDownloadGroup.h"
#include "groups/CDownloadGroupManager.h"
#include "log/LogLine.h"

namespace bv_transfers {

// The second value is false, so startWorker logs the first text as it stands, without a 1 or 0 for
// a worker that already runs.
const CTransferEngineBase::EngineTexts CDownloadEngine::kTexts = {
    "Initializing download engine!",
    false,
    "Uninitializing download enigine",
    "Unable to join thread in uninit .Exception: ",
    "Starting worker thread of download engine!",
    "Uncaught exception in download engine: ",
    "Exiting from worker thread of download engine!",
};

CDownloadEngine::CDownloadEngine(CDownloadGroupManager& groupManager,
                                 unsigned maxConcurrentTransfers, unsigned maxTransferRetries,
                                 uint64_t maxDownloadSpeed)
    : CTransferEngineBase(groupManager, maxConcurrentTransfers, maxTransferRetries,
                          maxDownloadSpeed) {}

CDownloadEngine::~CDownloadEngine() {
  // The worker calls this object's operations: it ends first.
  if (isInitialized()) uninit();
}

void CDownloadEngine::init() { startWorker(*this, kTexts); }

void CDownloadEngine::uninit() { stopWorker(kTexts); }

void CDownloadEngine::run() { runWorker(kTexts); }

void CDownloadEngine::requestDownloadCancel(FileList& files) {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesCancel, files);
}

void CDownloadEngine::requestDownloadPause(FileList& files) {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesPause, files);
}

void CDownloadEngine::requestDownloadResume(FileList& files) {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesResume, files);
}

void CDownloadEngine::requestFileAddPaused(Poco::SharedPtr<CDownloadFile>& file) {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFileAddPaused, file);
}

void CDownloadEngine::requestGroupRemove(CDownloadGroup* group) {
  GroupRef ref{group, group ? group->getId() : -1};
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kGroupRemove, ref);
}

void CDownloadEngine::requestFilesInit(
    CDownloadGroup* group, std::vector<CDownloadManager::FileDownloadDetails>& files) {
  // The id is read here, on the caller's thread, so the group must be alive during this call but
  // may be gone when the worker takes the request. The list is copied into the payload.
  FileInitInfo info{group, group ? group->getId() : -1, files};
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kFilesInit, info);
}

void CDownloadEngine::handleEngineRequest(RequestType type, Poco::Any& payload) {
  switch (type) {
    case CTransferEngineRequestQueue::kFilesCancel:
    case CTransferEngineRequestQueue::kFilesPause:
    case CTransferEngineRequestQueue::kFilesResume: {
      // The pointer form of AnyCast gives null for a payload of another type; the files are then
      // skipped, but the pass below still runs.
      FileList* files = Poco::AnyCast<FileList>(&payload);
      if (files) {
        for (Poco::SharedPtr<CDownloadFile> f : *files) {
          if (f.isNull()) continue;
          if (type == CTransferEngineRequestQueue::kFilesCancel)
            cancelFileDownload(f);
          else if (type == CTransferEngineRequestQueue::kFilesPause)
            pauseFile(f.get());
          else
            resumeFile(f.get());
        }
      }
      // One pass after the whole list: slots freed by a cancel are filled, and resumed channels,
      // now at the front of the waiting list, get their turn. No channel of a later file in the
      // list is started between two cancels.
      initiateTransfers(type != CTransferEngineRequestQueue::kFilesResume);
      break;
    }
    case CTransferEngineRequestQueue::kFileAddPaused: {
      const Poco::SharedPtr<CDownloadFile>* file =
          Poco::AnyCast<Poco::SharedPtr<CDownloadFile>>(&payload);
      if (file && !file->isNull()) handleFileAddPaused(*file);
      break;
    }
    case CTransferEngineRequestQueue::kFilesInit:
      handleFilesInitialize(payload);
      break;
    default:
      // 10 (remove a group) and 13 (mark a group): taken and ignored.
      break;
  }
}

void CDownloadEngine::cancelFileDownload(Poco::SharedPtr<CDownloadFile> file) {
  ChannelList channels;
  file->getChannelVector(channels);
  cancelFileChannels(channels);
}

// Only sets the channels aside in the paused list. No pass follows, because nothing new can start
// until the file is resumed.
void CDownloadEngine::handleFileAddPaused(Poco::SharedPtr<CDownloadFile> file) {
  ChannelList channels;
  file->getChannelVector(channels);
  addChannelsPaused(channels);
}

void CDownloadEngine::handleFilesInitialize(Poco::Any& payload) {
  FileInitInfo* info = Poco::AnyCast<FileInitInfo>(&payload);
  if (!info || !info->group) return;
  // The group may have been cancelled and freed since the request was
  // queued; it is used only while the registry holds it.
  GroupPtr group = checkedGroup(info->group, info->groupId);
  // A group that is no longer registered comes back as null, and the cast of null is null, so it
  // ends in the same branch as a group of another kind.
  CDownloadGroup* download = dynamic_cast<CDownloadGroup*>(group.get());
  if (!download) {
    BV_LOG_WARNING("Group whose files should be initialized on download engine thread is no "
                   "longer valid");
    return;
  }
  download->initFiles(info->files);
}

// A null result tells popChannelFromActiveGroup to go on to the next group.
Poco::SharedPtr<ITransferFile> CDownloadEngine::getFileToTransferFromGroup(GroupPtr& group) {
  CDownloadGroup* download = dynamic_cast<CDownloadGroup*>(group.get());
  if (!download) return Poco::SharedPtr<ITransferFile>();
  return download->popFileForTransfer();
}

void CDownloadEngine::removeChannel(ChannelPtr channel) {
  CDownloadFile* file = dynamic_cast<CDownloadFile*>(channel->getParent());
  channel->stop();
  // The channel must leave the lists before the search below, or it would itself count as a
  // channel that still keeps its file.
  takeOutOfLists(channel);
  forgetChannel(channel);
  if (!file) {
    BV_LOG_WARNING("Download engine: Channel being removed has its parent set to NULL!");
    return;
  }
  // Paused channels of the file do not keep it.
  if (isChannelWithParentInList(activeChannels(), file, nullptr) ||
      isChannelWithParentInList(waitingChannels(), file, nullptr))
    return;
  // Reached when no active or waiting channel of the file is left. With F.0 completing and F.1
  // waiting, the file stays until F.1 is removed too; with F.1 paused, it is handed back now.
  CDownloadGroup* owner = file->getParentGroup();
  if (!owner) return;
  // Held across the calls: the registry may let go of it meanwhile.
  GroupPtr group = m_groupManager.getRegisteredGroup(owner);
  if (group.isNull()) return;
  std::string id;
  file->getUid(id);
  owner->removeFileTransfered(file, id);
  // The group was just asked to let go of the file; if that was its last one, the group leaves
  // both the registry and the engine's active groups.
  if (owner->isEmpty()) removeGroupFromEngine(group);
}

}  // namespace bv_transfers
