#ifndef KTESYNCHRONISER_H
#define KTESYNCHRONISER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "Observation.h"
#include "kteEpochOutput.h"
#include "kteMessageLimiter.h"
#include "kteOptions.h"
#include "kteOutputCounters.h"
#include "kteRecordBatch.h"

// Collects the records of all streams by epoch (their GPS time to the millisecond, so that the
// epochs of streams above 1 Hz stay apart) and releases each epoch, once records waitTime
// seconds newer have arrived, to every output registered with it (kteEpochOutput: the ASCII
// file, the binary feed, ...), as one block each. Each record is formatted for the outputs that
// are on as it arrives; a release only assembles and writes the epoch's bytes, so that the epoch
// leaves promptly however many streams it holds. It owns its outputs and stops them when it goes;
// the stream threads that feed it are the pipeline's.
//
// A record far ahead of the clock (more than waitTime + aheadAllowanceSeconds beyond it: a
// receiver whose clock is wrong, a caster bursting) does not release seconds, or one station
// would make every other station's records old. It waits in its own second until the others'
// records release that second, and its station is named in the log (once a minute at most).
// Only when no record near the clock has come for fallbackMs (the clock itself is behind every
// stream, or the only streams are ahead) do such records release seconds as any other, from
// then on and, for those already held, at the end of that time.
//
// Lives in the main thread: records reach it through queued connections, so nothing in it needs
// a lock. An output that serves from a thread of its own (the binary
// feed) hands each released block over to it, so that the block leaves whatever records wait here
// meanwhile.
class kteSynchroniser : public QObject {
  Q_OBJECT

 public:
  // Takes waitTime, rnxSampl and syncSystems; the outputs come with addOutput.
  explicit kteSynchroniser(const kteOptions& options);
  ~kteSynchroniser() override;

  // Registers an output, owned from here on; released epochs reach the outputs in the order they
  // were added. Its opening lines reach the log once the creator has connected newMessage.
  template <typename Output>
  Output* addOutput(std::unique_ptr<Output> output) {
    Output* raw = output.get();
    takeOutput(std::move(output));
    return raw;
  }

  // Why an output configured in the settings could not be opened as asked (the ASCII file, the
  // binary port); empty when every configured output is open. The same text reaches the log.
  QByteArray outputError() const;

  // Releases every second still held, as if records far newer had arrived: the end of an
  // offline conversion, where nothing newer comes.
  void releaseAll();

  // What has been released and written so far, and the outputs' state, for the status endpoint.
  kteOutputCounters outputCounters() const;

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
  // Takes one record.
  void newObs(QByteArray staID, bool firstObs, Observation obs);

 signals:
  void newMessage(QByteArray msg);

 private:
  // An epoch held: its records as each output will carry them (by the output's place), in
  // arrival order.
  struct PendingEpoch {
    std::vector<kteEpochOutput::Records> records;
  };
  struct Output {
    std::unique_ptr<kteEpochOutput> output;
    bool on;
    // The sizes of the last epoch released with records: a new epoch's buffers start at them, so
    // that an epoch as busy as the last is held without growing them record by record.
    qsizetype lastBytes = 0;
    size_t lastStarts = 0;
  };

  void takeOutput(std::unique_ptr<kteEpochOutput> output);
  // The clock when a batch arrives, read once for all its records.
  struct Arrival {
    qint64 clockMs = 0;
    qint64 gpsKey = 0;  // kteEpochKey of the GPS time now
  };
  Arrival arrival() const;
  // newObs for a record the caller gives up (its station ID is written into it).
  void take(const QByteArray& staID, bool firstObs, Observation& obs, const Arrival& at);
  void dumpEpochs(qint64 minKey, qint64 maxKey);
  // Releases every epoch up to key - waitTime not released yet.
  void releaseUpTo(qint64 key);
  void releaseHeld();
  void holdRecord(PendingEpoch& epoch, const Observation& obs);
  void writeEpoch(PendingEpoch& epoch);
  bool keptBySampling(qint64 key) const;
  // Logs msg now or counts it under key (see kteMessageLimiter), and the summaries now due.
  void report(const QByteArray& key, double value, const QByteArray& msg, const kteMessageLimiter::Describe& describe);
  void reportDue();
  static qint64 clockMs();
  // A message for the log once the creator has connected newMessage (it cannot have yet while
  // the constructor runs).
  void reportLater(const QByteArray& msg);

  std::vector<Output> outputs;
  bool anyOutputOn = false;
  kteOutputCounters counters;
  kteMessageLimiter limiter;

  // Epoch key (kteEpochKeyMs) -> its records; released newest arrival first. 64 bits, so that
  // the key does not overflow.
  std::map<qint64, PendingEpoch> pendingEpochs;
  qint64 lastOutputKey = 0;
  // When the last record near the clock came (clock ms; the start at first).
  qint64 lastInTimeMs = 0;
  qint64 aheadFallbackMs = fallbackMs;
  bool clockRule = true;
  QTimer fallbackTimer;

  int sampleInterval = 0;
  int waitSeconds = 1;
  QByteArray syncSystems;  // the satellite systems the outputs carry (kteOptions::syncSystems)
  bool closing = false;
};

#endif
