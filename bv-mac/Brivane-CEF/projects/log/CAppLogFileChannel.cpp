#include "log/CAppLogFileChannel.h"

#include <string>

#include <Poco/File.h>

namespace brivane {

CAppLogFileChannel::CAppLogFileChannel(int keep) : m_keep(keep) {}

CAppLogFileChannel::~CAppLogFileChannel() = default;

void CAppLogFileChannel::log(const Poco::Message& msg) {
  // size() is 0 while the file is not open yet: the first line after a
  // start or a new path may rotate an old file too, so purge then as well.
  const Poco::UInt64 before = size();
  Poco::FileChannel::log(msg);
  // A rotation leaves a fresh file holding only msg.
  if (before == 0 || size() < before) purgeNumbered();
}

void CAppLogFileChannel::purgeNumbered() {
  for (int n = m_keep;; ++n) {
    try {
      Poco::File archive(path() + "." + std::to_string(n));
      if (!archive.exists()) return;
      archive.remove();
    } catch (const std::exception&) {
      return;  // Tried again at the next rotation.
    }
  }
}

}  // namespace brivane
