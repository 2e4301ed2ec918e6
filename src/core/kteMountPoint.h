#ifndef KTEMOUNTPOINT_H
#define KTEMOUNTPOINT_H

#include <QByteArray>
#include <QStringList>
#include <QUrl>

// One configured stream as stored in the setting mountPoints:
//   //user:password@host:port/MOUNT FORMAT LAT LONG NMEA [PROTOCOL]
// split at every single blank. Two blanks in a row give an empty field, so the later fields
// move one place to the right; an entry with fewer than five fields is not started.
namespace kteMountPoint {
QStringList splitEntry(const QString& entry);
constexpr int usableFieldCount = 5;

// An entry as messages may name it: what follows the account in its first field (host, port and
// mountpoint), so that no password ever reaches a log or a terminal.
QString publicName(const QString& entry);

// How the caster of an entry is spoken to: the optional sixth field, "ntrip1" or "ntrip2", either
// followed by "+tls". An entry without it (every entry written before the field existed) is
// NTRIP 1.0 without TLS; readers that know five fields only pass over it.
struct Protocol {
  int ntripVersion = 1;  // 1 or 2
  bool tls = false;
  bool operator==(const Protocol& o) const { return ntripVersion == o.ntripVersion && tls == o.tls; }
  bool operator!=(const Protocol& o) const { return !(*this == o); }
};
constexpr int protocolField = 5;
// False for a text that names no protocol; p is then NTRIP 1.0 without TLS.
bool parseProtocol(const QString& field, Protocol& p);
// The sixth field of an entry's fields (absent or empty: NTRIP 1.0 without TLS).
bool protocolOf(const QStringList& fields, Protocol& p);
// Whether a sixth field is meant as a protocol (it begins with "ntrip" in any case), known or
// not. Any other text there is a field of an old entry moved right by a double blank, and is
// passed over as it always was.
bool isProtocolField(const QString& field);
// The field's text for p: "ntrip1", "ntrip2", "ntrip1+tls", "ntrip2+tls".
QString protocolText(const Protocol& p);
// The caster address of an entry's first field, read as its user meant it whatever the user name
// and password hold: the entry dialog writes them percent-encoded, but a hand-written entry may
// carry a "/", "@", ":" or "%" of a password as it is. The host is what follows the last "@", the
// mountpoint what follows the first "/" after it; the user name ends at the first ":" of what
// precedes it. Entries written by the dialog read exactly as the toolkit reads them. An invalid
// URL, with a short reason in problem that never quotes the credentials, when the field has no
// "//", no host, a port that is no number, or no mountpoint.
QUrl streamUrl(const QString& field, QString* problem = nullptr);

// The entry at position i (from 0) as the log names it without its credentials: "entry 3
// (mountpoint WTZR0)", or "entry 3" when no mountpoint can be found in it.
QByteArray entryName(const QStringList& entries, int i);

// The station ID of entry iMount: its mountpoint's name, but the n-th earlier entry of the same
// name, whatever its caster, makes it unique by its last character: BRUS0, BRUS1, BRUS2, ...
// Entries of two or more fields count, started or not.
QByteArray stationId(const QStringList& entries, int iMount);
// The station IDs of all entries at once, in their order, each as stationId gives it: one pass
// over the list, so that thousands of entries cost thousands of parses rather than millions.
QList<QByteArray> stationIds(const QStringList& entries);

// A station ID as it may stand in a file name below the configured directory. Mountpoint names
// come from the caster's world; any character outside letters, digits, "-", "_" and "." becomes
// "_", and a leading "." becomes "_", so that no name climbs out of the directory or hides itself.
// Ordinary names (BRUS0, WTZR1, RTCM3EPH) stay exactly as they are.
QString fileNameSafe(const QString& staID);
}  // namespace kteMountPoint

#endif
