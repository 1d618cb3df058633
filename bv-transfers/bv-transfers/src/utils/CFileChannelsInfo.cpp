/*
 * Keeps a file's channels and their states in one list that is searched from the front. Entries
 * share ownership of their channels, while lookups compare raw addresses and so need no shared
 * pointer.
 */
#include "utils/CFileChannelsInfo.h"

namespace bv_transfers {

// Duplicates are not checked: a channel added twice has two entries, and setState and getState
// reach only the earlier one.
void CFileChannelsInfo::add(const ChannelPtr& channel,
                            ITransferChannel::State state) {
  m_channels.emplace_back(channel, state);
}

void CFileChannelsInfo::getAllWithState(ChannelList& channels,
                                        ITransferChannel::State state) const {
  for (const auto& entry : m_channels) {
    if (entry.second == state) channels.push_back(entry.first);
  }
}

void CFileChannelsInfo::getAll(ChannelList& channels) const {
  for (const auto& entry : m_channels) channels.push_back(entry.first);
}

void CFileChannelsInfo::setState(const ITransferChannel* channel,
                                 ITransferChannel::State state) {
  for (auto& entry : m_channels) {
    if (entry.first.get() == channel) {
      entry.second = state;
      return;
    }
  }
}

bool CFileChannelsInfo::getState(const ITransferChannel* channel,
                                 ITransferChannel::State& state) const {
  for (const auto& entry : m_channels) {
    if (entry.first.get() == channel) {
      state = entry.second;
      return true;
    }
  }
  // state is left as the caller set it.
  return false;
}

namespace file_channels_info_helpers {

void resetParentForEachChannelInList(CFileChannelsInfo& info) {
  // A copy, so that a channel reacting to setParent may change info.
  CFileChannelsInfo::ChannelList channels;
  // The copied pointers also keep each channel alive through the loop, even if info is cleared
  // meanwhile.
  info.getAll(channels);
  for (auto& channel : channels) channel->setParent(nullptr);
}

}  // namespace file_channels_info_helpers
}  // namespace bv_transfers
