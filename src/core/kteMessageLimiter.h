#ifndef KTEMESSAGELIMITER_H
#define KTEMESSAGELIMITER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <functional>

// Keeps a message that repeats (a record with a wrong epoch, an old epoch thrown away, a
// decoder's complaint, a refused client) from flooding the log: per key (a station and a kind of
// message) the first occurrence is logged at once; the ones that follow within an interval are
// counted, with the range of a value they carry (seconds off the clock, say), and come out as
// one summary line when the interval has passed. A key that stays quiet for a whole interval is
// forgotten, so its next occurrence is logged at once again.
//
// Time is read from kteClock, so that tests move it on. Not thread-safe: each thread that
// reports has a limiter of its own.
class kteMessageLimiter {
 public:
  // What was held back of one key in one interval.
  struct Summary {
    int count = 0;        // occurrences not logged
    double lowest = 0.0;  // range of their values
    double highest = 0.0;
    qint64 seconds = 0;  // length of the interval
  };
  // Turns a summary into its log line.
  using Describe = std::function<QByteArray(const Summary&)>;

  static constexpr qint64 defaultIntervalMs = 60000;
  explicit kteMessageLimiter(qint64 intervalMs = defaultIntervalMs);

  // One occurrence of key with its value: true when the caller logs it now. describe is kept
  // from the first occurrence of an interval, for the summary of the ones held back.
  bool admit(const QByteArray& key, double value, const Describe& describe);
  // "3591" or "3589 to 3591": the range of the values held back, in whole numbers.
  static QByteArray rangeText(const Summary& summary);

  // The summary lines of every key whose interval has passed with occurrences held back; call
  // it now and then (at the next message, say).
  QList<QByteArray> due();

 private:
  struct Entry {
    qint64 since = 0;  // start of the interval, ms
    Summary held;
    Describe describe;
  };
  static qint64 nowMs();
  QByteArray summaryOf(Entry& entry, qint64 now);

  qint64 intervalMs;
  QHash<QByteArray, Entry> entries;
  qint64 nextDueMs = 0;  // no interval of the table ends before
  qint64 lastMs = 0;
};

#endif
