#ifndef BV_TRANSFERS_LOG_CNUMBERED_ARCHIVES_FILE_CHANNEL_H_
#define BV_TRANSFERS_LOG_CNUMBERED_ARCHIVES_FILE_CHANNEL_H_

#include <string>

#include <Poco/FileChannel.h>

namespace bv_transfers {

// A Poco file channel whose numbered archives (".0" newest) are purged by
// number: after each rotation every archive numbered keep or higher is
// deleted, so ".0" to ".<keep-1>" remain. Poco's own purge count picks the
// oldest by modification time in whole seconds and, when several rotations
// happen within one second, may delete ".0" instead.
//
// Not synchronised beyond what FileChannel does; the library log calls it
// under its log mutex only.
class CNumberedArchivesFileChannel : public Poco::FileChannel {
 public:
  CNumberedArchivesFileChannel(const std::string& path, int keep);

  void log(const Poco::Message& msg) override;

 protected:
  ~CNumberedArchivesFileChannel() override;

 private:
  void purgeNumbered();

  const std::string m_path;
  const int m_keep;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_LOG_CNUMBERED_ARCHIVES_FILE_CHANNEL_H_
