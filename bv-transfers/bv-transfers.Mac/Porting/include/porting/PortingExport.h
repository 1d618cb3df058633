#ifndef PORTING_PORTING_EXPORT_H_
#define PORTING_PORTING_EXPORT_H_

// Marks what libPorting offers the transfer library.
#define PORTING_EXPORT __attribute__((visibility("default")))

#endif  // PORTING_PORTING_EXPORT_H_
