/*
 * Decodes simple text lines into records and gathers what a stream signals. The harness builds the
 * stream and connects its signals to lambdas that fill the message, record, byte and error
 * members; starting it is left to the test. Because the connections are queued, those members
 * change while the test's thread handles events, so tests wait for a condition instead of reading
 * them straight after the start.
 */
#include "kteStreamHarness.h"

#include <QCoreApplication>

int kteLineDecoder::Decode(char* bytes, int count) {
  // A chunk may end anywhere in a line, so the tail without a line end is kept for the next call:
  // "1430 10" followed by "00\n" gives second 1000.
  pending.append(bytes, count);
  for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
    const QByteArray line = pending.left(end).trimmed();
    pending.remove(0, end + 1);
    if (line == "THROW") {
      message("Error: test decoder gave up");
      // Records decoded before this line stay in obsList, and the lines behind it stay in pending.
      return decodeFailed;
    }
    if (line == "COMPLAIN") {
      message("Warning: test decoder saw a bad packet");
      continue;
    }
    const QList<QByteArray> f = line.split(' ');
    if (f.size() == 2) {
      Observation& obs = obsList.emplace_back();
      obs.gpsWeek = f[0].toInt();
      obs.gpsSeconds = f[1].toDouble();
    }
  }
  return 0;
}

kteStreamHarness::kteStreamHarness(const kteTestCaster& caster, const QString& mount, const QByteArray& format,
                                   int timeOutMs, int pauseUnitMs, const QByteArray& nmea)
    : kteStreamHarness(QUrl(caster.entryUrl(mount)), format, timeOutMs, pauseUnitMs, nmea) {}

kteStreamHarness::kteStreamHarness(const QUrl& url, const QByteArray& format, int timeOutMs, int pauseUnitMs,
                                   const QByteArray& nmea) {
  getStream = std::make_unique<kteStream>(url, format, "50.09", "8.66", nmea, 0);
  getStream->setTimeOut(timeOutMs);
  getStream->setPauseUnitMs(pauseUnitMs);
  // Receivers live in this (the test's) thread: every signal arrives queued.
  connect(getStream.get(), &kteStream::newMessage, this, [this](QByteArray msg) { messages.append(msg); });
  connect(getStream.get(), &kteStream::newBytes, this, [this](QByteArray, double n) { bytes += n; });
  connect(getStream.get(), &kteStream::error, this, [this](QByteArray) { ++errors; });
  connect(getStream.get(), &kteStream::newRecords, this, [this](QByteArray staID, kteRecordBatch batch) {
    // Marks the first record of each batch, which lets a test see how the stream grouped its
    // records.
    bool first = true;
    for (const Observation& obs : batch.take()) {
      records.append(Record{staID, first, obs.gpsWeek, obs.gpsSeconds});
      first = false;
    }
  });
}

kteStreamHarness::~kteStreamHarness() {
  // The stream must end first, so that it posts nothing more after the delivery below.
  getStream.reset();
  // Records still on their way belong to this receiver: take them before it goes.
  QCoreApplication::sendPostedEvents(this);
}

bool kteStreamHarness::waitForMessage(const QByteArray& msg, int ms) { return waitForMessageCount(msg, 1, ms); }

bool kteStreamHarness::waitForMessageCount(const QByteArray& msg, int n, int ms) {
  return kteTestCaster::waitFor([&] { return count(msg) >= n; }, ms);
}

int kteStreamHarness::count(const QByteArray& msg) const { return int(messages.count(msg)); }
