#ifndef KTEEPOCHOUTPUT_H
#define KTEEPOCHOUTPUT_H

#include <QByteArray>
#include <QList>
#include <functional>
#include <vector>

#include "Observation.h"
#include "kteMessageLimiter.h"
#include "kteNewestFirst.h"
#include "kteOutputCounters.h"

// What the synchroniser hands a released epoch to: one synchronised output (the ASCII file, the
// binary feed, ...). The synchroniser knows outputs only through this; an output knows nothing of
// streams, epochs held or the clock.
//
// A record is formatted for every output that is on as it arrives (formatRecord, between
// releases), so that a release only assembles and writes bytes already made and an epoch leaves
// promptly however many streams it holds. The records of an epoch reach writeEpoch in arrival
// order; the output decides the order it writes them in.
//
// Lives in the thread of the synchroniser that holds it (the main thread); an output that serves
// from a thread of its own (the binary feed) hands the bytes over itself.
class kteEpochOutput {
 public:
  // An epoch's records as one output carries them: in arrival order, their bytes one after the
  // other and, for outputs whose records differ in length, where each begins; or, for outputs
  // that write the newest arrival first, already in that order (newestFirst).
  struct Records {
    QByteArray bytes;
    std::vector<qsizetype> starts;
    kteNewestFirst newestFirst;
    qint64 lineCount = 0;  // records in newestFirst, for outputs whose records differ in length

    qsizetype byteCount() const { return bytes.size() + newestFirst.size(); }
  };

  // A log line now (say) or one that may repeat, through the synchroniser's limiter (see
  // kteMessageLimiter::admit).
  using Say = std::function<void(const QByteArray& msg)>;
  using Report = std::function<void(const QByteArray& key, double value, const QByteArray& msg,
                                    const kteMessageLimiter::Describe& describe)>;

  kteEpochOutput() = default;
  kteEpochOutput(const kteEpochOutput&) = delete;
  kteEpochOutput& operator=(const kteEpochOutput&) = delete;
  virtual ~kteEpochOutput() = default;

  // Whether records are formatted for this output as they arrive: it opened and takes epochs.
  virtual bool isOn() const = 0;
  // Room in a new epoch's records for as many as the last epoch released with records had
  // (bytes in all, starts), so that an epoch as busy is held without growing record by record.
  virtual void reserve(Records& records, qsizetype bytes, size_t starts) const {
    records.bytes.reserve(bytes);
    records.starts.reserve(starts);
  }
  // Adds obs, as this output carries it, to the epoch's records.
  virtual void formatRecord(const Observation& obs, Records& records) = 0;
  // A released epoch, with the records formatRecord made for it (none when the sampling left the
  // epoch out or it held no record of the systems carried); the output may take them over.
  virtual void writeEpoch(Records& records) = 0;
  // Ends what the output runs on its own (a thread, its clients) and takes no epoch after it;
  // called once the synchroniser releases nothing more.
  virtual void stop() {}
  // Adds what the output has done and how it is now to the counters of the status endpoint.
  virtual void addCounters(kteOutputCounters& counters) const { (void)counters; }

  // Why the output could not be opened as configured; empty when it is open.
  QByteArray openingError() const { return openError; }
  // The log lines of opening: the opening error, and notes about a setting that was not used.
  const QList<QByteArray>& openingMessages() const { return openLines; }

  // Where the output's later log lines go (set by the synchroniser that takes the output).
  void setReporting(Say sayTo, Report reportTo) {
    sayLine = std::move(sayTo);
    reportLine = std::move(reportTo);
  }

 protected:
  void failedToOpen(const QByteArray& why) {
    if (openError.isEmpty()) {
      openError = why;
    }
    openLines.append(why);
  }
  void noteAtOpening(const QByteArray& line) { openLines.append(line); }
  void say(const QByteArray& msg) const {
    if (sayLine) {
      sayLine(msg);
    }
  }
  void report(const QByteArray& key, double value, const QByteArray& msg,
              const kteMessageLimiter::Describe& describe) const {
    if (reportLine) {
      reportLine(key, value, msg, describe);
    }
  }

 private:
  QByteArray openError;
  QList<QByteArray> openLines;
  Say sayLine;
  Report reportLine;
};

#endif
