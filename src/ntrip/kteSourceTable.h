#ifndef KTESOURCETABLE_H
#define KTESOURCETABLE_H

#include <QString>
#include <QStringList>

// A caster's source-table, fetched over NTRIP and kept per host in a process-wide cache shared by
// the mountpoint dialog, the stream threads (registration hint) and the RINEX writer (public
// skeletons). One lock serialises all fetches.
class kteSourceTable {
 public:
  // 0 when allLines was filled from the cache or from a connection to which the request was sent
  // (whatever the answer); -1 when no connection or request was possible (allLines empty, cache
  // unchanged).
  static int getFullTable(const QString& casterHost, int casterPort, QStringList& allLines, bool alwaysRead);
};

#endif
