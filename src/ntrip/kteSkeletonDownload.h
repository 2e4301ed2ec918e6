#ifndef KTESKELETONDOWNLOAD_H
#define KTESKELETONDOWNLOAD_H

#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "kteProxy.h"

// Fetches the public RINEX header skeleton of a stream: the stream's network from its caster's
// source-table, the network's skeleton directory from the table's NET record, then
// DIRECTORY/mount.skl (the first four letters of the mountpoint, lower case) over HTTP.
//
// Runs in the stream thread that needs the header; every wait is bounded and ends at the
// thread's stop. The server is named by a caster's table, so what it sends is bounded too.
class kteSkeletonDownload {
 public:
  // Each line of the answer, its line end removed, goes to takeLine until it returns false.
  using LineHandler = std::function<bool(const QByteArray& line)>;

  // 0 when the skeleton's server delivered at least one line, -1 otherwise (the stream is not in
  // the table, its network names no directory, no connection, no answer).
  static int fetch(const QUrl& mountPoint, const kteProxy& proxy, int silenceMs, const LineHandler& takeLine);

  static constexpr int maxLineBytes = 4096;
  static constexpr int maxLines = 1000;
  static constexpr qint64 maxBytes = 256 * 1024;
  static constexpr int maxMs = 30000;

 private:
  static QUrl skeletonUrl(const QUrl& mountPoint, const kteProxy& proxy);
  static QUrl skeletonUrl(const QUrl& mountPoint, const QStringList& table);
};

#endif
