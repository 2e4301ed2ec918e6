#ifndef KTESOURCETABLE_H
#define KTESOURCETABLE_H

#include <QString>
#include <QStringList>
#include <functional>

#include "kteCasterLink.h"
#include "kteProxy.h"

// A caster's source-table, fetched over NTRIP and kept per caster (host and port) in a
// process-wide cache shared by the mountpoint dialog, the stream threads (registration hint) and
// the RINEX writer (public skeletons).
//
// No lock is held while a table is read from the network: a fetch marks its caster busy, and
// whoever wants the same caster's table meanwhile waits for that fetch (and takes its result),
// giving up at its own thread's stop; fetches of other casters go on in parallel.
//
// The mountpoint dialog's fetch (alwaysRead) hands it the whole table; every other look-up (the
// stream threads' skeletons, registration hints and RINEX country codes) reads the cached digest,
// and the first of them fetches it, once per caster and refresh period (the RINEX file period;
// without one, once for the whole run), however many streams ask.
// The digest is built as the table arrives, so that no whole table is held for them even while
// it is read: the caster's answer line, each STR record's mountpoint, network and country, each
// NET record's identifier, skeleton directory and registration page, and the ENDSOURCETABLE
// line (the other fields empty, in their places), at most maxCachedBytes of it whatever the
// table's size.
class kteSourceTable {
 public:
  // One fetch as the mountpoint dialog reports it: the lines read and how the fetch ended.
  struct Fetch {
    enum class Status {
      complete,      // a source-table up to its ENDSOURCETABLE line
      incomplete,    // a source-table cut short (silence, closed connection, a bound reached)
      notATable,     // an answer that is no source-table (its first line in reason)
      unauthorized,  // the caster asked for credentials
      noConnection,  // no connection or no request possible (reason says why)
      stopped        // the calling thread was asked to stop
    };
    Status status = Status::noConnection;
    // The caster's answer line and header as received (an HTTP proxy's own header in front
    // dropped), then the table's lines, each with its line end; an error answer is its line.
    QStringList lines;
    QString reason;  // for every status but complete: a short text for the user
  };
  // The same fetch as getFullTable, told in full; the cache is used and filled alike.
  static Fetch fetch(const QString& casterHost, int casterPort, bool alwaysRead, const kteProxy& proxy = kteProxy());

  // Bytes and lines read so far, told by the dialog's fetch from its own thread.
  using Progress = std::function<void(qint64 bytes, int lines)>;
  // The mountpoint dialog's fetch: always read anew (the cache is filled as by fetch), the whole
  // table in the result. A slow caster is waited for as long as bytes keep coming, without a
  // bound on the whole reading (the dialog's Cancel ends it); only silence of
  // Limits::dialogSilenceMs (connecting, the answer, between bytes) ends it. Progress is told
  // every progressBytes and at the end.
  static Fetch fetchForDialog(const QString& casterHost, int casterPort, const kteProxy& proxy,
                              const Progress& progress);
  static constexpr qint64 progressBytes = 64 * 1024;

  // 0 when allLines was filled from the cache or from a connection to which the request was sent
  // (whatever the answer); -1 when no connection or request was possible (allLines empty, cache
  // unchanged). Also -1, without touching the cache, when the calling stream thread is asked to
  // stop while it waits for the caster or another fetch of the same caster.
  static int getFullTable(const QString& casterHost, int casterPort, QStringList& allLines, bool alwaysRead,
                          const kteProxy& proxy = kteProxy());

  // How a caster is spoken to (NTRIP version, TLS, trusted certificates) as its mountpoint
  // entries or the dialog say; a caster never named here gets NTRIP 1.0 without TLS. The proxy
  // of a fetch is the one it is called with.
  static void setLink(const QString& casterHost, int casterPort, const kteCasterLink& link);

  // What one fetch takes from a caster at most. A table that goes beyond any of these bounds is
  // kept as far as it was read, like a table whose caster fell silent. Real tables are a few MB
  // of lines of a few hundred bytes, far inside the defaults.
  struct Limits {
    int timeOutMs = 10000;               // connecting, sending, and each silent wait
    int maxLineBytes = 64 * 1024;        // one line (an endless line ends the table)
    int maxLines = 200000;               // lines read, the answer's header included
    qint64 maxBytes = 32 * 1024 * 1024;  // bytes read
    int maxReadMs = 60000;               // the whole reading, so that a trickling caster cannot keep
                                         // the others waiting for its table for ever
    // The dialog's silence limit: casters that take 20 or 30 s to answer a table request
    // (busy ones with tens of thousands of streams) are still heard.
    int dialogSilenceMs = 60000;
  };
  static Limits limits();
  // Tests only: shorter waits, smaller bounds.
  static void setLimits(const Limits& limits);
  // The most a cached digest keeps; records beyond it are left out (their streams then read as
  // not listed), so that a huge table is still fetched once, not by every stream.
  static constexpr qint64 maxCachedBytes = 8 * 1024 * 1024;
  // How old a cached digest may grow before the next look-up fetches the table anew: the RINEX
  // file period, so that a run of months sees new streams and skeleton directories once per file
  // however many streams ask; 0 (the default) keeps the first table for the whole run.
  static void setRefreshSeconds(qint64 seconds);
  // Bytes the cache keeps now, all casters together.
  static qint64 cachedBytes();
  // Callers now waiting for another's fetch of this caster to end (for tests, which wait for a
  // caller to be in that wait before they stop it).
  static int waitingFetches(const QString& casterHost, int casterPort);
  // Tests only: empties the cache and forgets the links.
  static void clearCache();

 private:
  static Fetch fetchWith(const QString& casterHost, int casterPort, bool alwaysRead, const kteProxy& proxy,
                         const Limits& lim, const Progress& progress);
};

#endif
