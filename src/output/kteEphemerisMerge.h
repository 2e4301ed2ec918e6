#ifndef KTEEPHEMERISMERGE_H
#define KTEEPHEMERISMERGE_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "kteEphemeris.h"
#include "kteEphemerisOutput.h"

// The broadcast ephemerides of every stream as one series: each set once, whichever streams
// carried it, handed to every ephemeris output registered (kteEphemerisOutput).
//
// Which one to keep: the first stream to bring a set gives it; the same set from any other stream
// (same satellite, same issue of data: kteEphemeris::sameSet) is dropped, and so is a set of a
// satellite whose reference time (toe) is older than that of the newest set passed on for it,
// which a stream that lags behind the others still broadcasts.
//
// Lives in the main thread; the stream threads' newEphemerides reach it queued.
class kteEphemerisMerge : public QObject {
  Q_OBJECT

 public:
  explicit kteEphemerisMerge(QObject* parent = nullptr);
  ~kteEphemerisMerge() override;

  // Takes the output; returns it for the caller to keep a pointer. Its opening error, if any,
  // goes to the log when the merge starts (openingErrors).
  template <class Output>
  Output* addOutput(std::unique_ptr<Output> output) {
    Output* kept = output.get();
    output->setMessageSink([this](const QByteArray& msg) { emit newMessage(msg); });
    outputs.push_back(std::move(output));
    return kept;
  }
  bool isEmpty() const { return outputs.empty(); }
  QList<QByteArray> openingErrors() const;

  // True when eph is a new set (and hands it on).
  bool admit(const kteEphemeris& eph);
  // Ends every output (see kteEphemerisOutput::stop).
  void stop(bool handOver);

  // Sets passed on and dropped as repeats, so far.
  qint64 setsPassed() const { return passed; }
  qint64 setsDropped() const { return dropped; }

 public slots:
  void newEphemerides(QByteArray staID, QList<kteEphemeris> sets);

 signals:
  void newMessage(QByteArray msg);

 private:
  struct Satellite {
    qint64 newestToeMs = 0;
    std::deque<uint64_t> issues;  // of the last sets passed on, newest last
  };
  std::map<int, Satellite> satellites;
  std::vector<std::unique_ptr<kteEphemerisOutput>> outputs;
  qint64 passed = 0;
  qint64 dropped = 0;
  bool stopped = false;
};

#endif
