#ifndef BV_TRANSFERS_CHANNELS_IDOWNLOAD_URL_SOURCE_H_
#define BV_TRANSFERS_CHANNELS_IDOWNLOAD_URL_SOURCE_H_

#include <cstdint>
#include <string>

#include "bv-transfers/dt_error.h"

namespace bv_transfers {

// What a download channel needs of its download file, besides
// ITransferFile. The download file implements both; a parent that does not
// implement this is no download file and is dropped by the channel.
// Called on channel threads; the file locks its own state.
class IDownloadUrlSource {
 public:
  // Fills url with the file's download URL: force false may give the
  // still valid initial URL, force true obtains a new one from the server.
  // 0, or a code when no URL can be had.
  virtual dt_error refreshDownloadUrl(std::string& url, bool force) = 0;
  // A channel was redirected to url.
  virtual void setRedirectedFileUrl(const std::string& url) = 0;
  // Size of the whole file in bytes: a channel that covers all of it asks
  // for it without a range.
  virtual uint64_t getDownloadFileSize() = 0;

 protected:
  virtual ~IDownloadUrlSource() {}
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_IDOWNLOAD_URL_SOURCE_H_
