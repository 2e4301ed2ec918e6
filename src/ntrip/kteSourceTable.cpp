#include "kteSourceTable.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kteCasterConnection.h"
#include "kteNtripRequest.h"
#include "kteStop.h"

namespace {

using Fetch = kteSourceTable::Fetch;
using Status = Fetch::Status;

// What the process knows of one caster.
struct Caster {
  bool cached = false;
  Fetch table;
  bool fetching = false;      // a fetch of this caster is reading from the network
  int waiting = 0;            // callers waiting for that fetch to end
  quint64 fetchesStored = 0;  // counts the fetches that ended in a stored table
  bool linked = false;
  kteCasterLink link;
  qint64 keptBytes = 0;                            // of the cached table
  std::chrono::steady_clock::time_point storedAt;  // when the cached table was stored
};

std::atomic<qint64> refreshSeconds{0};

// Guards the map only, never a network wait. (The standard library's, so that a thread
// sanitizer sees the waits.)
std::mutex castersMutex;
std::condition_variable fetchEnded;
QHash<QString, Caster>& casters() {
  static QHash<QString, Caster> map;
  return map;
}
QString keyOf(const QString& host, int port) { return host + QLatin1Char(':') + QString::number(port); }

// What the cache keeps of a table, built line by line as the table arrives: its first line (the
// caster's answer, which says whether it is a table at all), each STR record with only its
// mountpoint, network and country, each NET record with only its identifier, skeleton directory
// and registration page (the other fields left empty, so the fields keep their places), and the
// ENDSOURCETABLE line that says the table is complete. Headers, CAS records, records too short
// to name a network or a directory, and every other field are dropped: a table of a few MB
// keeps a few percent of itself. Whatever the table's size, no more than maxCachedBytes are
// kept: records beyond are dropped (their streams are then not in the table, as a caster that
// lacks them would say).
class TableDigest {
 public:
  void take(const QByteArray& line, bool first) {
    if (first || line.startsWith("ENDSOURCETABLE")) {
      append(line, true);
    } else if (line.startsWith("STR;")) {
      keepFields(line, {1, 7, 8}, 7);
    } else if (line.startsWith("NET;")) {
      keepFields(line, {1, 6, 7}, 6);
    }
  }
  const QByteArray& bytes() const { return kept; }

 private:
  // Keeps the wanted fields of a record that has at least field `needed`.
  void keepFields(const QByteArray& line, std::initializer_list<int> wanted, int needed) {
    QByteArray record = line;
    while (record.endsWith('\n') || record.endsWith('\r')) {
      record.chop(1);
    }
    const QList<QByteArray> fields = record.split(';');
    if (fields.size() <= needed) {
      return;
    }
    QByteArray out = fields[0];
    int last = 0;
    for (const int i : wanted) {
      if (i < fields.size()) {
        out += QByteArray(i - last, ';') + fields[i].trimmed();
        last = i;
      }
    }
    append(out + "\r\n", false);
  }
  void append(const QByteArray& line, bool always) {
    if (!always && kept.size() + line.size() > kteSourceTable::maxCachedBytes) {
      return;
    }
    kept += line;
    if (!kept.endsWith('\n')) {
      kept += '\n';
    }
  }

  QByteArray kept;
};

QStringList linesOf(const QByteArray& block) {
  QStringList lines;
  for (qsizetype from = 0; from < block.size();) {
    const qsizetype end = block.indexOf('\n', from) + 1;
    lines.append(QString::fromLatin1(block.mid(from, end - from)));
    from = end;
  }
  return lines;
}

QMutex limitsMutex;
kteSourceTable::Limits currentLimits;

QString secondsText(qint64 ms) { return QString::number(ms / 1000.0) + QStringLiteral(" s"); }

QString quoted(const QByteArray& line) { return QString::fromLatin1(kteCasterAnswer::quoted(line).left(200)); }

// A table stands in the body when the caster says so or its first line is a record.
bool looksLikeTable(const kteCasterAnswer& answer, const QString& first) {
  if (answer.kind == kteCasterAnswer::Kind::sourceTable) {
    return true;
  }
  return first.startsWith(QLatin1String("STR;")) || first.startsWith(QLatin1String("CAS;")) ||
         first.startsWith(QLatin1String("NET;")) || first.startsWith(QLatin1String("ENDSOURCETABLE"));
}

Fetch stoppedFetch() {
  Fetch f;
  f.status = Status::stopped;
  f.reason = QStringLiteral("stopped");
  return f;
}

// Reads the table of one caster from the network; holds no lock.
// The whole table goes into the result's lines only when asked (the mountpoint dialog shows it
// all); the digest gets every line either way.
Fetch readTable(const QString& host, int port, const kteCasterLink& link, const kteSourceTable::Limits& lim, bool whole,
                TableDigest& digest, const kteSourceTable::Progress& progress) {
  Fetch result;
  kteCasterConnection connection(lim.timeOutMs);
  QUrl url;
  url.setScheme("http");
  url.setHost(host);
  url.setPort(port);
  const bool absolute = link.proxy.isSet() && !link.tls;
  if (!connection.open(host, port, link) ||
      !connection.send(kteNtripRequest::build(url, link.ntripVersion, absolute))) {
    result.status =
        connection.failure() == kteCasterConnection::Failure::stopped ? Status::stopped : Status::noConnection;
    result.reason = QString::fromLatin1(connection.failureText());
    return result;
  }

  kteCasterAnswer answer;
  if (!connection.readAnswer(answer)) {
    switch (connection.failure()) {
      case kteCasterConnection::Failure::stopped:
        return stoppedFetch();
      case kteCasterConnection::Failure::timedOut:
        result.reason = QStringLiteral("the caster gave no answer within ") + secondsText(lim.timeOutMs);
        break;
      case kteCasterConnection::Failure::closed:
        result.reason = QStringLiteral("the caster closed the connection without an answer");
        break;
      default:
        result.reason = QString::fromLatin1(connection.failureText());
    }
    result.status = Status::incomplete;
    return result;
  }

  using Kind = kteCasterAnswer::Kind;
  digest.take(answer.firstLine, true);
  if (answer.kind == Kind::unauthorized) {
    result.status = Status::unauthorized;
    result.lines = {QString::fromLatin1(answer.firstLine)};
    result.reason = QStringLiteral("the caster asks for a user name and password: ") + quoted(answer.firstLine);
    return result;
  }
  if (answer.kind == Kind::unfinished) {
    result.status = Status::notATable;
    result.reason = QStringLiteral("the answer's header did not end: ") + quoted(answer.firstLine);
    return result;
  }
  if (answer.kind != Kind::ok && answer.kind != Kind::sourceTable) {
    // An error answer is kept as its single line.
    result.status = Status::notATable;
    result.lines = {QString::fromLatin1(answer.firstLine)};
    result.reason = QStringLiteral("the answer is not a source-table: ") + quoted(answer.firstLine);
    if (answer.kind == Kind::redirect) {
      result.reason += QStringLiteral(" (redirect to ") + quoted(answer.location) + QStringLiteral(", not followed)");
    }
    return result;
  }

  QStringList& lines = result.lines;
  qint64 bytesRead = 0;
  int linesRead = 0;
  for (const QByteArray& line : answer.lines) {
    if (whole) {
      lines.append(QString::fromLatin1(line));
    }
    bytesRead += line.size();
    ++linesRead;
  }
  QString firstBodyLine;
  QString cutShort;
  bool ended = false;
  const QDeadlineTimer reading =
      lim.maxReadMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(lim.maxReadMs);
  qint64 told = 0;
  for (;;) {
    if (linesRead >= lim.maxLines || bytesRead >= lim.maxBytes) {
      cutShort = QStringLiteral("the table is longer than this program reads");
      break;
    }
    QByteArray raw;
    const kteCasterConnection::Line got = connection.readBodyLine(raw, lim.maxLineBytes, lim.timeOutMs, reading);
    if (got == kteCasterConnection::Line::none) {
      switch (connection.failure()) {
        case kteCasterConnection::Failure::stopped:
          return stoppedFetch();
        case kteCasterConnection::Failure::timedOut:
          cutShort = reading.hasExpired() ? QStringLiteral("the caster took longer than ") + secondsText(lim.maxReadMs)
                                          : QStringLiteral("the caster fell silent for ") + secondsText(lim.timeOutMs);
          break;
        case kteCasterConnection::Failure::closed:
          cutShort = QStringLiteral("the caster closed the connection");
          break;
        case kteCasterConnection::Failure::ended:
          cutShort = QStringLiteral("the answer ended");
          break;
        default:
          cutShort = QString::fromLatin1(connection.failureText());
      }
      break;
    }
    if (got == kteCasterConnection::Line::cut) {
      cutShort =
          QStringLiteral("a line is longer than ") + QString::number(lim.maxLineBytes) + QStringLiteral(" bytes");
      break;
    }
    if (linesRead == int(answer.lines.size())) {
      firstBodyLine = QString::fromLatin1(raw.left(32));
    }
    if (whole) {
      lines.append(QString::fromLatin1(raw));
    }
    digest.take(raw, false);
    bytesRead += raw.size();
    ++linesRead;
    if (progress && bytesRead - told >= kteSourceTable::progressBytes) {
      progress(bytesRead, linesRead);
      told = bytesRead;
    }
    if (raw.startsWith("ENDSOURCETABLE")) {
      ended = true;
      break;
    }
  }

  if (progress) {
    progress(bytesRead, linesRead);
  }
  if (!looksLikeTable(answer, firstBodyLine)) {
    result.status = Status::notATable;
    result.reason = QStringLiteral("the answer is not a source-table: ") + quoted(answer.firstLine);
    if (!answer.contentType.isEmpty()) {
      result.reason += QStringLiteral(" (") + quoted(answer.contentType) + QStringLiteral(")");
    }
  } else if (!ended) {
    result.status = Status::incomplete;
    result.reason = QStringLiteral("the table ended before its ENDSOURCETABLE line: ") + cutShort;
  } else {
    result.status = Status::complete;
  }
  return result;
}

}  // namespace

kteSourceTable::Limits kteSourceTable::limits() {
  QMutexLocker lock(&limitsMutex);
  return currentLimits;
}

void kteSourceTable::setLimits(const Limits& limits) {
  QMutexLocker lock(&limitsMutex);
  currentLimits = limits;
}

qint64 kteSourceTable::cachedBytes() {
  std::lock_guard<std::mutex> lock(castersMutex);
  qint64 bytes = 0;
  for (const Caster& caster : casters()) {
    bytes += caster.cached ? caster.keptBytes : 0;
  }
  return bytes;
}

int kteSourceTable::waitingFetches(const QString& casterHost, int casterPort) {
  std::lock_guard<std::mutex> lock(castersMutex);
  const auto it = casters().constFind(keyOf(casterHost, casterPort));
  return it == casters().constEnd() ? 0 : it->waiting;
}

void kteSourceTable::clearCache() {
  std::lock_guard<std::mutex> lock(castersMutex);
  refreshSeconds.store(0);
  for (auto it = casters().begin(); it != casters().end();) {
    // A fetch under way, and whoever waits for it, find their caster again when they end.
    if (it->fetching || it->waiting > 0) {
      it->cached = false;
      it->linked = false;
      ++it;
    } else {
      it = casters().erase(it);
    }
  }
}

void kteSourceTable::setLink(const QString& casterHost, int casterPort, const kteCasterLink& link) {
  std::lock_guard<std::mutex> lock(castersMutex);
  Caster& caster = casters()[keyOf(casterHost, casterPort)];
  caster.link = link;
  caster.linked = true;
}

int kteSourceTable::getFullTable(const QString& casterHost, int casterPort, QStringList& allLines, bool alwaysRead,
                                 const kteProxy& proxy) {
  Fetch result = fetch(casterHost, casterPort, alwaysRead, proxy);
  allLines = std::move(result.lines);
  return result.status == Fetch::Status::noConnection || result.status == Fetch::Status::stopped ? -1 : 0;
}

void kteSourceTable::setRefreshSeconds(qint64 seconds) { refreshSeconds.store(seconds); }

kteSourceTable::Fetch kteSourceTable::fetch(const QString& casterHost, int casterPort, bool alwaysRead,
                                            const kteProxy& proxy) {
  return fetchWith(casterHost, casterPort, alwaysRead, proxy, limits(), Progress());
}

kteSourceTable::Fetch kteSourceTable::fetchForDialog(const QString& casterHost, int casterPort, const kteProxy& proxy,
                                                     const Progress& progress) {
  Limits lim = limits();
  lim.timeOutMs = lim.dialogSilenceMs;
  lim.maxReadMs = -1;
  return fetchWith(casterHost, casterPort, true, proxy, lim, progress);
}

kteSourceTable::Fetch kteSourceTable::fetchWith(const QString& casterHost, int casterPort, bool alwaysRead,
                                                const kteProxy& proxy, const Limits& lim, const Progress& progress) {
  const QString key = keyOf(casterHost, casterPort);
  std::unique_lock<std::mutex> lock(castersMutex);
  const qint64 refresh = refreshSeconds.load();
  if (!alwaysRead && casters()[key].cached &&
      (refresh <= 0 || std::chrono::steady_clock::now() - casters()[key].storedAt < std::chrono::seconds(refresh))) {
    return casters()[key].table;
  }
  // One fetch per caster at a time: whoever comes while one is under way waits for it, and takes
  // its table if it brought one.
  const quint64 seen = casters()[key].fetchesStored;
  if (casters()[key].fetching) {
    ++casters()[key].waiting;
    while (casters()[key].fetching) {
      fetchEnded.wait_for(lock, std::chrono::milliseconds(kteStop::sliceMs));
      if (kteStop::requested()) {
        --casters()[key].waiting;
        return stoppedFetch();
      }
    }
    --casters()[key].waiting;
  }
  if (casters()[key].fetchesStored != seen && casters()[key].cached) {
    return casters()[key].table;
  }
  casters()[key].fetching = true;
  kteCasterLink link = casters()[key].linked ? casters()[key].link : kteCasterLink{};
  link.proxy = proxy;
  lock.unlock();

  // Only the dialog holds a whole table, and only while it reads it; the streams' look-ups never
  // see more than the digest.
  TableDigest digest;
  Fetch result = readTable(casterHost, casterPort, link, lim, alwaysRead, digest, progress);

  lock.lock();
  Caster& caster = casters()[key];
  caster.fetching = false;
  if (result.status == Status::stopped) {
    result.lines.clear();
  } else if (result.status != Status::noConnection) {
    caster.table = result;
    caster.table.lines = linesOf(digest.bytes());
    caster.keptBytes = digest.bytes().size();
    caster.cached = true;
    caster.storedAt = std::chrono::steady_clock::now();
    ++caster.fetchesStored;
    if (!alwaysRead) {
      result.lines = caster.table.lines;
    }
  }
  fetchEnded.notify_all();
  return result;
}
