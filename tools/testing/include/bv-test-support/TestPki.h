#ifndef BV_TEST_SUPPORT_TEST_PKI_H_
#define BV_TEST_SUPPORT_TEST_PKI_H_

#include <string>

namespace bv_test_support {

// A throw-away certificate authority and two server certificates signed by
// it, made with /usr/bin/openssl in dir at run time (valid for two days, so
// nothing that expires is ever committed):
//  - server: CN and subjectAltName for 127.0.0.1 (IP) and localhost;
//  - other:  for the host name "other.invalid" only, to test refusal of a
//            certificate made out for another host.
struct TestPki {
  std::string caCert;
  std::string serverCert;
  std::string serverKey;
  std::string otherCert;
  std::string otherKey;
};

// Throws std::runtime_error when openssl is missing or fails (its output
// is in dir/openssl.log).
TestPki makeTestPki(const std::string& dir);

// One TestPki for the whole test program, made at the first call in a
// temporary folder kept until the program ends (thread-safe). Tests that
// need a CA of their own call makeTestPki.
const TestPki& sharedTestPki();

}  // namespace bv_test_support

#endif  // BV_TEST_SUPPORT_TEST_PKI_H_
