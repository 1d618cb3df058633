#ifndef BV_TRANSFERS_CONFIG_CUSER_AGENT_GENERATOR_H_
#define BV_TRANSFERS_CONFIG_CUSER_AGENT_GENERATOR_H_

#include <string>

namespace bv_transfers {

// The library's own user agent, used until the application sets one.
class CUserAgentGenerator {
 public:
  // "bv-transfers <engine version> - <OS version>".
  static void generate(std::string& out);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CONFIG_CUSER_AGENT_GENERATOR_H_
