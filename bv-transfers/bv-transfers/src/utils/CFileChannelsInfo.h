#ifndef BV_TRANSFERS_UTILS_CFILE_CHANNELS_INFO_H_
#define BV_TRANSFERS_UTILS_CFILE_CHANNELS_INFO_H_

#include <cstddef>
#include <list>
#include <utility>

#include <Poco/SharedPtr.h>

#include "channels/ITransferChannel.h"

namespace bv_transfers {

// The channels of one file with the last state each reported, in the order
// they were added. No lock of its own: the owning file guards it with its
// mutex.
class CFileChannelsInfo {
 public:
  typedef Poco::SharedPtr<ITransferChannel> ChannelPtr;
  typedef std::list<ChannelPtr> ChannelList;

  void add(const ChannelPtr& channel, ITransferChannel::State state);

  // Append to channels; they are not cleared first.
  void getAllWithState(ChannelList& channels,
                       ITransferChannel::State state) const;
  void getAll(ChannelList& channels) const;

  // Sets the state of the first entry holding channel; no match, no change.
  void setState(const ITransferChannel* channel, ITransferChannel::State state);
  // The state of the first entry holding channel; false when none does.
  bool getState(const ITransferChannel* channel, ITransferChannel::State& state) const;

  size_t size() const { return m_channels.size(); }
  bool empty() const { return m_channels.empty(); }
  void clear() { m_channels.clear(); }

 private:
  std::list<std::pair<ChannelPtr, ITransferChannel::State>> m_channels;
};

namespace file_channels_info_helpers {

// Detaches every channel in info from its file (setParent(nullptr)).
void resetParentForEachChannelInList(CFileChannelsInfo& info);

}  // namespace file_channels_info_helpers
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_UTILS_CFILE_CHANNELS_INFO_H_
