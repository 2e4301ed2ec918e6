#ifndef KTESYNCHRONISER_H
#define KTESYNCHRONISER_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "Observation.h"
#include "kteBinaryFeed.h"
#include "kteMessageLimiter.h"
#include "kteOptions.h"
#include "kteOutputClient.h"
#include "kteOutputCounters.h"
#include "kteRecordBatch.h"

class QFile;
class kteStreamThread;

// Collects the records of all streams by epoch (their GPS time to the millisecond, so that the
// epochs of streams above 1 Hz stay apart) and releases each epoch, once records waitTime
// seconds newer have arrived, to the ASCII file and every binary client, as one block. Each
// record is formatted for the outputs that are on as it arrives; a release only assembles and
// writes the epoch's bytes, so that the epoch leaves promptly however many streams it holds. Owns the
// stream threads; destroying it stops them all at once.
//
// A record far ahead of the clock (more than waitTime + aheadAllowanceSeconds beyond it: a
// receiver whose clock is wrong, a caster bursting) does not release seconds, or one station
// would make every other station's records old. It waits in its own second until the others'
// records release that second, and its station is named in the log (once a minute at most).
// Only when no record near the clock has come for fallbackMs (the clock itself is behind every
// stream, or the only streams are ahead) do such records release seconds as any other, from
// then on and, for those already held, at the end of that time.
//
// Lives in the main thread: records and ends of streams reach it through queued connections,
// so nothing in it needs a lock. The binary clients are served from the feed's own thread
// (kteBinaryFeed), so that a released block reaches them whatever records wait here meanwhile.
class kteSynchroniser : public QObject {
  Q_OBJECT

 public:
  // Takes outFile, outPort, outBind, waitTime, rnxSampl, rnxAppend and syncSystems.
  explicit kteSynchroniser(const kteOptions& options);
  ~kteSynchroniser() override;

  void addGetThread(kteStreamThread* thread);
  int numStations() const;

  // Why an output configured in the settings could not be opened as asked (the ASCII file, the
  // binary port); empty when every configured output is open. The same text reaches the log.
  QByteArray outputError() const { return openingError; }

  // Releases every second still held, as if records far newer had arrived: the end of an
  // offline conversion, where nothing newer comes.
  void releaseAll();

  // What has been released and written so far, and the outputs' state, for the status endpoint.
  kteOutputCounters outputCounters() const;

  // Binary clients connected now (disconnected ones are pruned).
  int numClients() const { return binaryFeed ? binaryFeed->numClients() : 0; }

  // How far a binary client may fall behind before it is cut off, and how many clients are
  // served at once. Defaults: defaultClientQueueLimit, defaultMaxClients. A client that takes no
  // whole second within stallLimitMs is cut off as well (kteOutputClient::defaultStallLimitMs).
  void setClientLimits(qint64 queueLimit, int maxClients);
  void setClientStallLimitMs(qint64 ms);
  // The binary output's listening address and port (null when it does not listen).
  QHostAddress binaryAddress() const;
  static constexpr qint64 defaultClientQueueLimit = kteBinaryFeed::defaultClientQueueLimit;
  static constexpr int defaultMaxClients = kteBinaryFeed::defaultMaxClients;

  // How far beyond the clock (and the wait) a record still releases seconds; how long records
  // ahead wait for one near the clock before they release seconds themselves; beyond what a
  // record is not kept at all (the stream threads reject such records before).
  static constexpr int aheadAllowanceSeconds = 10;
  static constexpr qint64 fallbackMs = 3000;
  static constexpr int maxAheadSeconds = 600;
  // Tests: a shorter fallbackMs.
  void setAheadFallbackMs(qint64 ms) { aheadFallbackMs = ms; }
  // Off for recorded files converted offline: there is no present to be ahead of, and seconds
  // are released by the records alone.
  void setClockRule(bool on) { clockRule = on; }

 public slots:
  // Takes every record of the batch, in order, as newObs would one by one (the first as the
  // batch's firstObs); the stream threads hand their records over this way.
  void newRecords(QByteArray staID, kteRecordBatch records);
  // Takes one record (owned from here on).
  void newObs(QByteArray staID, bool firstObs, Observation* obs);
  void slotGetThreadError(QByteArray staID);

 signals:
  void newMessage(QByteArray msg);
  void getThreadErrors();

 private:
  // An epoch held: its records as the outputs will carry them, in arrival order.
  struct PendingEpoch {
    QByteArray lines;                   // ASCII lines
    std::vector<qsizetype> lineStarts;  // where each line begins in lines
    QByteArray binaryRecords;           // 'B' and the binary record, recordSize + 1 bytes each
  };

  void dumpEpochs(qint64 minKey, qint64 maxKey);
  // Releases every epoch up to key - waitTime not released yet.
  void releaseUpTo(qint64 key);
  void releaseHeld();
  void holdRecord(PendingEpoch& epoch, const Observation& obs);
  void writeEpoch(const PendingEpoch& epoch);
  bool keptBySampling(qint64 key) const;
  void writeAscii(const QByteArray& block);
  // Logs msg now or counts it under key (see kteMessageLimiter), and the summaries now due.
  void report(const QByteArray& key, double value, const QByteArray& msg, const kteMessageLimiter::Describe& describe);
  void reportDue();
  void reportCutOff(const QString& peer, qint64 queuedBytes, bool stalled);
  void reportRefused(int maxClients);
  void reportFellBehind(qint64 bytesWaiting);
  static qint64 clockMs();
  // A message for the log once the creator has connected newMessage (it cannot have yet while
  // the constructor runs).
  void reportLater(const QByteArray& msg);

  QByteArray openingError;
  kteOutputCounters counters;
  std::unique_ptr<QFile> asciiFile;
  QString asciiPath;
  bool asciiErrorReported = false;

  int binaryPort = 0;
  std::unique_ptr<kteBinaryFeed> binaryFeed;
  qint64 clientStallLimitMs = kteOutputClient::defaultStallLimitMs;
  kteMessageLimiter limiter;

  // Epoch key (kteEpochKeyMs) -> its records; released newest arrival first. 64 bits, so that
  // the key does not overflow.
  std::map<qint64, PendingEpoch> pendingEpochs;
  // The sizes of the last epoch released with records: a new epoch's buffers start at them, so
  // that an epoch as busy as the last is held without growing them record by record.
  qsizetype lastLinesSize = 0;
  size_t lastLineCount = 0;
  qsizetype lastBinarySize = 0;
  qint64 lastOutputKey = 0;
  // When the last record near the clock came (clock ms; the start at first).
  qint64 lastInTimeMs = 0;
  qint64 aheadFallbackMs = fallbackMs;
  bool clockRule = true;
  QTimer fallbackTimer;

  QList<QByteArray> stationIds;
  QList<kteStreamThread*> streamThreads;
  int sampleInterval = 0;
  int waitSeconds = 1;
  // Which outputs a record is formatted for on arrival.
  bool asciiOn = false;
  bool binaryOn = false;
  // Whether a user has a synchronised output that misses a late record.
  bool outputConfigured = false;
  QByteArray syncSystems;  // the satellite systems the outputs carry (kteOptions::syncSystems)
  bool closing = false;

  QByteArray lineBuffer;
};

#endif
