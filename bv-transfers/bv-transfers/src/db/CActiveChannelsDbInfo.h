#ifndef BV_TRANSFERS_DB_CACTIVE_CHANNELS_DB_INFO_H_
#define BV_TRANSFERS_DB_CACTIVE_CHANNELS_DB_INFO_H_

#include <Poco/Data/Session.h>

namespace bv_transfers {

// Holds the session only; runs no statements.
class CActiveChannelsDbInfo {
 public:
  explicit CActiveChannelsDbInfo(const Poco::Data::Session& session)
      : m_session(session) {}

 private:
  Poco::Data::Session m_session;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_CACTIVE_CHANNELS_DB_INFO_H_
