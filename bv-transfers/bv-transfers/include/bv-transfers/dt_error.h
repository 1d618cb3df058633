#ifndef BV_TRANSFERS_DT_ERROR_H_
#define BV_TRANSFERS_DT_ERROR_H_

namespace bv_transfers {

// Result of REST calls, raw HTTP exchanges, channels and file operations.
// The values are stored and compared as numbers: never renumber.
enum dt_error : unsigned {
  DT_SUCCESS = 0,
  DT_INVALID_REQUEST = 1,      // a request cannot be built
  DT_FAILURE = 2,              // set-up, send, server error, bad or failing answer
  DT_NO_SESSION = 4,           // no HTTP session for the REST end point
  DT_CANCELLED = 6,            // also: redirected, retry; download not needed
  DT_PAUSED = 7,
  DT_STOPPED = 8,              // also: download URL refused (HTTP 403)
  DT_LOCAL_FILE_ERROR = 9,
  DT_FILE_SIZE_MISMATCH = 10,
  DT_REQUEST_REFUSED = 11,     // HTTP 400-499 and similar refusals
  DT_BODY_NOT_ACCEPTED = 12,   // no "100-continue"; download URL not refreshable
  DT_TRANSFER_ERROR = 13,      // unreadable answer, libcurl send/receive error, silence
  DT_CONNECTION_CLOSED = 14,   // closed by the peer before any byte was read
  DT_NO_DOWNLOAD_URL = 15,
  DT_UID_IN_OTHER_GROUP = 16,  // the file's uid is stored for another group; refused
  DT_UID_BEING_REMOVED = 17,   // the uid's earlier entry is still leaving its group; refused
};

namespace transfer_defs {

// Error type of a file reported to the application.
enum FileErrorType {
  FILE_ERROR_NONE = 0,
  FILE_ERROR_LOCAL_IO = 1,
  FILE_ERROR_FILE_CHANGED = 2,
  FILE_ERROR_CONNECTION_SETUP = 3,
  FILE_ERROR_TRANSFER_FAILED = 4,
  FILE_ERROR_SERVER_REFUSED = 5,
  FILE_ERROR_PREPARATION = 6,
};

}  // namespace transfer_defs
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DT_ERROR_H_
