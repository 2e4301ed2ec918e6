#ifndef KTERINEXLOOKUPS_H
#define KTERINEXLOOKUPS_H

#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "kteProxy.h"

// What a RINEX writer asks the caster's side before a file's header: the station's public
// skeleton, and for RINEX 3 its country from the caster's source-table. Both fetches wait for
// the network up to their time-outs, and a writer runs beside many other streams on one worker,
// so they run in a short thread of their own; the writer holds its epochs meanwhile and takes
// the answers once they are in. Destroying the look-ups (or stop()) ends the thread at once.
//
// Started, taken and destroyed in the writer's thread; the thread only fills the answers.
class kteRinexLookUps {
 public:
  struct Answers {
    bool skeletonAsked = false;
    int skeletonResult = -1;        // 0: the server delivered at least one line
    bool skeletonAnswered = false;  // a line came: the lines of an earlier download give way
    bool headerStarted = false;     // a line named the RINEX version
    QStringList skeletonLines;      // from the version line to END OF HEADER
    bool countryAsked = false;
    bool tableRead = false;
    QStringList tableRecord;  // the station's STR record; empty when the table lacks it
  };

  kteRinexLookUps() = default;
  ~kteRinexLookUps();
  kteRinexLookUps(const kteRinexLookUps&) = delete;
  kteRinexLookUps& operator=(const kteRinexLookUps&) = delete;

  // Starts the look-ups asked for; false when no thread could be made for them. When they are
  // in, answered runs in the thread of the object home (queued; dropped once home is gone).
  bool start(const QUrl& mountPoint, const kteProxy& proxy, int skeletonTimeOutMs, bool skeleton, bool country);
  void onAnswered(QObject* home, std::function<void()> answered);
  // Started and not yet taken.
  bool pending() const { return thread != nullptr; }
  // The answers are in.
  bool finished() const { return done.load(std::memory_order_acquire); }
  // The answers, once finished(); the look-ups can be started again afterwards.
  Answers take();
  // Ends a look-up still running at once; its answers are dropped.
  void stop();

  // The blocking fetches themselves, in the calling thread.
  static void fetchSkeleton(const QUrl& mountPoint, const kteProxy& proxy, int timeOutMs, Answers& answers);
  static void fetchTableRecord(const QUrl& mountPoint, const kteProxy& proxy, Answers& answers);

 private:
  std::unique_ptr<QThread> thread;
  std::atomic<bool> stopFlag{false};
  std::atomic<bool> done{false};
  Answers answers;
  QPointer<QObject> answeredHome;
  std::function<void()> answered;
};

#endif
