#ifndef BV_TRANSFERS_CHANNELS_CMD5_DIGEST_H_
#define BV_TRANSFERS_CHANNELS_CMD5_DIGEST_H_

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace bv_transfers {

// Incremental MD5 over libcrypto's EVP interface, which runs well ahead of
// Poco's MD5Engine; the upload channel hashes every buffer it sends with
// it. Not thread-safe: one owner thread.
class CMd5Digest {
 public:
  CMd5Digest();  // Ready for update; throws std::runtime_error when libcrypto fails.
  ~CMd5Digest();

  // Starts over, as if nothing had been hashed.
  void reset();
  void update(const void* data, std::size_t length);
  // Lowercase hexadecimal digest of what was hashed since the last reset;
  // leaves the state as it was, so update may go on.
  std::string hexDigest() const;

 private:
  CMd5Digest(const CMd5Digest&) = delete;
  CMd5Digest& operator=(const CMd5Digest&) = delete;

  evp_md_ctx_st* m_ctx;  // Owned.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CMD5_DIGEST_H_
