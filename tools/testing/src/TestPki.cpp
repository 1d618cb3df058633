/*
 * Builds a throwaway certificate authority and two server certificates by running the openssl
 * command line, leaving keys, requests and certificates in the given folder. The authority must
 * come first, since its key signs both servers. sharedTestPki() does this once per process and
 * hands every caller the same set.
 */
#include "bv-test-support/TestPki.h"

#include <stdexcept>
#include <vector>

#include "bv-test-support/ChildProcess.h"
#include "bv-test-support/TempDir.h"

namespace bv_test_support {
namespace {

const char kOpenssl[] = "/usr/bin/openssl";

void openssl(const std::string& dir, std::vector<std::string> args) {
  // args is a copy, so the program can be put in front; args[1] is then the subcommand, such as
  // "req", named in the error.
  args.insert(args.begin(), kOpenssl);
  if (runProcess(args, dir + "/openssl.log") != 0)
    throw std::runtime_error("openssl " + args[1] + " failed, see " + dir + "/openssl.log");
}

void makeServerCert(const std::string& dir, const TestPki& pki, const std::string& name,
                    const std::string& cn, const std::string& san) {
  const std::string key = dir + "/" + name + ".key";
  const std::string csr = dir + "/" + name + ".csr";
  const std::string ext = dir + "/" + name + ".ext";
  // The extensions go in a file because they are applied when the authority signs, not taken from
  // the request. Clients match the host against subjectAltName.
  writeFile(ext,
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=" + san + "\n");
  openssl(dir, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", csr, "-subj", "/CN=" + cn});
  // -CAcreateserial makes the serial file if it is absent, so the second certificate can continue
  // from the first one's.
  openssl(dir, {"x509", "-req", "-in", csr, "-CA", pki.caCert, "-CAkey", dir + "/ca.key",
                "-CAcreateserial", "-out", dir + "/" + name + ".pem", "-days", "2", "-sha256",
                "-extfile", ext});
}

}  // namespace

TestPki makeTestPki(const std::string& dir) {
  TestPki pki;
  pki.caCert = dir + "/ca.pem";
  openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", dir + "/ca.key", "-out", pki.caCert, "-days", "2", "-sha256",
                "-subj", "/CN=bv transfers test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  makeServerCert(dir, pki, "server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
  makeServerCert(dir, pki, "other", "other.invalid", "DNS:other.invalid");
  pki.serverCert = dir + "/server.pem";
  pki.serverKey = dir + "/server.key";
  pki.otherCert = dir + "/other.pem";
  pki.otherKey = dir + "/other.key";
  return pki;
}

}  // namespace bv_test_support

namespace bv_test_support {

const TestPki& sharedTestPki() {
  // Function statics: made once, even with tests on several threads; the
  // folder goes at program exit.
  static TempDir dir("bvt-pki");
  // Built after dir, so destroyed before it. If generation throws, the static stays unset and the
  // next call tries again in the same folder.
  static const TestPki pki = makeTestPki(dir.path());
  return pki;
}

}  // namespace bv_test_support
