#include "log/CNumberedArchivesFileChannel.h"

#include <Poco/File.h>

namespace bv_transfers {

CNumberedArchivesFileChannel::CNumberedArchivesFileChannel(const std::string& path, int keep)
    : Poco::FileChannel(path), m_path(path), m_keep(keep) {}

CNumberedArchivesFileChannel::~CNumberedArchivesFileChannel() = default;

void CNumberedArchivesFileChannel::log(const Poco::Message& msg) {
  const Poco::UInt64 before = size();
  Poco::FileChannel::log(msg);
  // A rotation leaves a fresh file holding only msg.
  if (size() < before) purgeNumbered();
}

void CNumberedArchivesFileChannel::purgeNumbered() {
  for (int n = m_keep;; ++n) {
    try {
      Poco::File archive(m_path + "." + std::to_string(n));
      if (!archive.exists()) return;
      archive.remove();
    } catch (const std::exception&) {
      return;  // Tried again at the next rotation.
    }
  }
}

}  // namespace bv_transfers
