/*
 * Runs up to two blocking caster fetches, skeleton first and source-table record second, on one
 * thread that fills a single Answers. The thread sets done after its last write and then queues
 * the callback. take() joins it and moves the answers out, while stop() raises the flag, wakes it
 * and joins. No lock guards the answers, so the owner leaves them alone until the thread is done
 * or joined.
 */
#include "kteRinexLookUps.h"

#include <QThread>

#include "kteSkeletonDownload.h"
#include "kteSourceTable.h"
#include "kteStop.h"
#include "kteTableRecords.h"

kteRinexLookUps::~kteRinexLookUps() { stop(); }

bool kteRinexLookUps::start(const QUrl& mountPoint, const kteProxy& proxy, int skeletonTimeOutMs, bool skeleton,
                            bool country) {
  // The earlier thread writes answers and reads stopFlag, so it must be joined before either is
  // reset.
  stop();
  answers = Answers();
  stopFlag = false;
  done = false;
  // The thread gets copies, so a later onAnswered() counts from the next start().
  QPointer<QObject> home = answeredHome;
  std::function<void()> then = answered;
  thread.reset(QThread::create([this, mountPoint, proxy, skeletonTimeOutMs, skeleton, country, home, then] {
    kteStop::bind(&stopFlag);
    if (skeleton) {
      fetchSkeleton(mountPoint, proxy, skeletonTimeOutMs, answers);
    }
    if (country && !stopFlag) {
      fetchTableRecord(mountPoint, proxy, answers);
    }
    kteStop::unbind();
    // Pairs with the acquire in finished(): a reader that sees true also sees the completed
    // answers.
    done.store(true, std::memory_order_release);
    if (home && then && !stopFlag) {
      QMetaObject::invokeMethod(home, then, Qt::QueuedConnection);
    }
  }));
  thread->start();
  // A quick look-up may already be over, so not running alone does not mean a failed start.
  if (!thread->isRunning() && !thread->isFinished()) {
    thread.reset();
    return false;
  }
  return true;
}

void kteRinexLookUps::onAnswered(QObject* home, std::function<void()> then) {
  answeredHome = home;
  answered = std::move(then);
}

kteRinexLookUps::Answers kteRinexLookUps::take() {
  if (thread) {
    thread->wait();
    thread.reset();
  }
  return std::move(answers);
}

void kteRinexLookUps::stop() {
  if (!thread) {
    return;
  }
  stopFlag = true;
  kteStop::wake(&stopFlag);
  thread->wait();
  thread.reset();
}

void kteRinexLookUps::fetchSkeleton(const QUrl& mountPoint, const kteProxy& proxy, int timeOutMs, Answers& a) {
  a.skeletonAsked = true;
  // The skeleton's lines from its version line to its END OF HEADER line; what comes before (the
  // HTTP answer's status and header lines) is not part of it.
  a.skeletonResult = kteSkeletonDownload::fetch(mountPoint, proxy, timeOutMs, [&a](const QByteArray& raw) {
    a.skeletonAnswered = true;
    QByteArray bytes = raw;
    if (bytes.endsWith('\r')) {
      bytes.chop(1);
    }
    const QString line = QString::fromLatin1(bytes);
    if (!a.headerStarted && line.contains(QLatin1String("RINEX VERSION"))) {
      a.headerStarted = true;
    }
    if (a.headerStarted) {
      a.skeletonLines.append(line);
      if (line.contains(QLatin1String("END OF HEADER"))) {
        return false;
      }
    }
    return true;
  });
}

void kteRinexLookUps::fetchTableRecord(const QUrl& mountPoint, const kteProxy& proxy, Answers& a) {
  a.countryAsked = true;
  QStringList table;
  if (kteSourceTable::getFullTable(mountPoint.host(), mountPoint.port(80), table, false, proxy) != 0) {
    return;  // asked again at the next file
  }
  a.tableRead = true;
  // The path's leading slash is dropped: "/ABCD0" looks up "ABCD0".
  a.tableRecord = kteTableRecords(table).stream(mountPoint.path().mid(1));
}
