#ifndef BV_TRANSFERS_DB_DB_INSERT_RESULT_H_
#define BV_TRANSFERS_DB_DB_INSERT_RESULT_H_

namespace bv_transfers {

// Outcome of inserting a group or file row.
enum class DbInsertResult {
  kInserted,       // The row was written.
  kAlreadyStored,  // A row with this file uid exists for the same group.
  kUidInOtherGroup,  // The file uid is stored for another group; refused.
  kFailed,         // The statement failed (logged).
};

inline bool isStored(DbInsertResult result) {
  return result == DbInsertResult::kInserted ||
         result == DbInsertResult::kAlreadyStored;
}

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_DB_DB_INSERT_RESULT_H_
