#ifndef BRIVANE_LOG_CAPP_LOG_FILE_CHANNEL_H_
#define BRIVANE_LOG_CAPP_LOG_FILE_CHANNEL_H_

#include <Poco/FileChannel.h>
#include <Poco/Message.h>

namespace brivane {

// A Poco file channel that keeps its numbered archives (".0" newest) by
// number: after each rotation, and after the first line written to a file
// just opened, every archive numbered keep or higher is deleted. Poco's own
// purge count picks the oldest by modification time in whole seconds and can
// delete ".0" when several rotations fall within one second.
//
// Not synchronised beyond FileChannel; the application log calls it under
// its global mutex only.
class CAppLogFileChannel : public Poco::FileChannel {
 public:
  explicit CAppLogFileChannel(int keep);

  void log(const Poco::Message& msg) override;

 protected:
  ~CAppLogFileChannel() override;

 private:
  void purgeNumbered();

  const int m_keep;
};

}  // namespace brivane

#endif  // BRIVANE_LOG_CAPP_LOG_FILE_CHANNEL_H_
