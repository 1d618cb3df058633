/*
 * Wraps one libcrypto digest context: reset starts it, update feeds it, and hexDigest reads a
 * result from a duplicate. Failures of libcrypto surface as std::runtime_error.
 */
#include "channels/CMd5Digest.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace bv_transfers {

namespace {

struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

CMd5Digest::CMd5Digest() : m_ctx(EVP_MD_CTX_new()) {
  if (m_ctx == nullptr) throw std::runtime_error("Unable to create an MD5 context");
  reset();
}

CMd5Digest::~CMd5Digest() { EVP_MD_CTX_free(m_ctx); }

void CMd5Digest::reset() {
  if (EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("Unable to start an MD5 digest");
}

void CMd5Digest::update(const void* data, std::size_t length) {
  // An empty chunk leaves the digest unchanged, so data may be null when length is 0.
  if (length == 0) return;
  if (EVP_DigestUpdate(m_ctx, data, length) != 1)
    throw std::runtime_error("Unable to update an MD5 digest");
}

std::string CMd5Digest::hexDigest() const {
  // Finalising consumes a context: finalise a copy.
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> copy(EVP_MD_CTX_new());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The order matters: the null check guards the copy, and the copy must succeed before it is
  // finalised.
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_ctx) != 1 ||
      EVP_DigestFinal_ex(copy.get(), md, &n) != 1)
    throw std::runtime_error("Unable to finish an MD5 digest");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    // High four bits first: the byte 0x9e becomes "9" and then "e". MD5's 16 bytes give 32
    // characters.
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 0x0f]);
  }
  return hex;
}

}  // namespace bv_transfers
