#ifndef KTEMOUNTPOINT_H
#define KTEMOUNTPOINT_H

#include <QStringList>

// One configured stream as stored in the setting mountPoints:
//   //user:password@host:port/MOUNT FORMAT LAT LONG NMEA
// split at every single blank. Two blanks in a row give an empty field, so the later fields
// move one place to the right; an entry with fewer than five fields is not started.
namespace kteMountPoint {
QStringList splitEntry(const QString& entry);
constexpr int usableFieldCount = 5;
}  // namespace kteMountPoint

#endif
