#ifndef KTEMOUNTPOINT_H
#define KTEMOUNTPOINT_H

#include <QByteArray>
#include <QStringList>

// One configured stream as stored in the setting mountPoints:
//   //user:password@host:port/MOUNT FORMAT LAT LONG NMEA
// split at every single blank. Two blanks in a row give an empty field, so the later fields
// move one place to the right; an entry with fewer than five fields is not started.
namespace kteMountPoint {
QStringList splitEntry(const QString& entry);
constexpr int usableFieldCount = 5;

// An entry as messages may name it: what follows the account in its first field (host, port and
// mountpoint), so that no password ever reaches a log or a terminal.
QString publicName(const QString& entry);

// Whether a stream thread has a decoder (or the raw file) for an entry's format field: a format
// naming RTCM_2, RTCM_3, RTIGS, SP3 or ZERO.
bool formatKnown(const QString& format);

// The station ID of entry iMount: its mountpoint's name, but the n-th earlier entry of the same
// name, whatever its caster, makes it unique by its last character: BRUS0, BRUS1, BRUS2, ...
// Entries of two or more fields count, started or not.
QByteArray stationId(const QStringList& entries, int iMount);

// A station ID as it may stand in a file name below the configured directory. Mountpoint names
// come from the caster's world; any character outside letters, digits, "-", "_" and "." becomes
// "_", and a leading "." becomes "_", so that no name climbs out of the directory or hides itself.
// Ordinary names (BRUS0, WTZR1, RTCM3EPH) stay exactly as they are.
QString fileNameSafe(const QString& staID);
}  // namespace kteMountPoint

#endif
