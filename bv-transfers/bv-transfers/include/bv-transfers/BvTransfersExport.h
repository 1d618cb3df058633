#ifndef BV_TRANSFERS_BV_TRANSFERS_EXPORT_H_
#define BV_TRANSFERS_BV_TRANSFERS_EXPORT_H_

// Marks what libbv-transfers offers the application (and its own tests).
#define BV_TRANSFERS_EXPORT __attribute__((visibility("default")))

#endif  // BV_TRANSFERS_BV_TRANSFERS_EXPORT_H_
