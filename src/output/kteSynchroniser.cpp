#include "kteSynchroniser.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kteClock.h"
#include "kteEpoch.h"
#include "kteStreamThread.h"
#include "kteGpsTime.h"
#include "kteOutputClient.h"
#include "kteSyncFormat.h"

namespace {

constexpr qint64 msPerSecond = kteEpochKeyMsPerSecond;

// The record's epoch to the millisecond (kteEpochKeyMs). False for a record whose seconds are
// not a usable number at all.
bool epochKey(const Observation& obs, qint64& key) {
  if (!std::isfinite(obs.gpsSeconds) || std::fabs(obs.gpsSeconds) > 1e12) {
    return false;
  }
  key = kteEpochKeyMs(obs.gpsWeek, obs.gpsSeconds);
  return true;
}

// The seconds of week of an epoch for the log: whole seconds as ever, others to the millisecond
// without trailing zeros ("102.5").
QByteArray secondsText(double secondsOfWeek) {
  const qint64 ms = qint64(std::floor(secondsOfWeek * double(msPerSecond) + 0.5));
  if (ms % msPerSecond == 0) {
    return QByteArray::number(ms / msPerSecond);
  }
  QByteArray text = QByteArray::number(double(ms) / double(msPerSecond), 'f', 3);
  while (text.endsWith('0')) {
    text.chop(1);
  }
  return text;
}

}  // namespace

kteSynchroniser::kteSynchroniser(const kteOptions& options) : lastInTimeMs(clockMs()) {
  fallbackTimer.setSingleShot(true);
  connect(&fallbackTimer, &QTimer::timeout, this, &kteSynchroniser::releaseHeld);
  const bool append = options.rnxAppend;
  sampleInterval = options.rnxSampl;
  waitSeconds = std::max(1, options.waitTime);
  outputConfigured = !options.outFile.isEmpty() || !options.outPort.isEmpty();
  syncSystems = options.syncSystems.toLatin1();
  const int port = options.outPortNumber();

  if (!options.outFile.isEmpty()) {
    asciiPath = kteOptions::expanded(options.outFile);
    asciiFile = std::make_unique<QFile>(asciiPath);
    // Unbuffered: every record reaches the file as it is written (readers follow the file),
    // and a failing disk cannot make a buffer grow.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!asciiFile->open(mode)) {
      asciiErrorReported = true;
      openingError = "kteSynchroniser: cannot open output file " + asciiPath.toLocal8Bit() + ": " +
                     asciiFile->errorString().toLocal8Bit();
      reportLater(openingError);
    }
    asciiOn = asciiFile->isOpen();
  }

  binaryPort = port;
  // Every IPv4 interface unless the setting names one address (127.0.0.1: engines on this host).
  const QString bindText = options.outBind.trimmed();
  const QHostAddress bind = bindText.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(bindText);
  if (port != 0 && bind.isNull()) {
    // Not all interfaces instead: the setting may have been meant to keep the output local.
    reportLater("kteSynchroniser: binary output address \"" + bindText.toLocal8Bit().left(100) +
                "\" is not an IP address; no binary output");
  } else if (port != 0) {
    binaryFeed = std::make_unique<kteBinaryFeed>(bind, quint16(port));
    connect(binaryFeed.get(), &kteBinaryFeed::clientCutOff, this, &kteSynchroniser::reportCutOff);
    connect(binaryFeed.get(), &kteBinaryFeed::connectionRefused, this, &kteSynchroniser::reportRefused);
    connect(binaryFeed.get(), &kteBinaryFeed::fellBehind, this, &kteSynchroniser::reportFellBehind);
    if (!binaryFeed->isListening()) {
      const QByteArray why = "kteSynchroniser: cannot listen on " +
                             (bindText.isEmpty() ? QByteArray() : bindText.toLocal8Bit() + " ") + "port " +
                             QByteArray::number(quint16(port)) + ": " + binaryFeed->errorString().toLocal8Bit();
      if (openingError.isEmpty()) {
        openingError = why;
      }
      reportLater(why);
    }
    // A client may connect while an epoch is held and gets it whole: records are formatted for
    // the feed whenever it listens, with or without clients.
    binaryOn = binaryFeed->isListening();
  }
}

kteSynchroniser::~kteSynchroniser() {
  closing = true;
  fallbackTimer.stop();
  // Raise every stop first, so that all threads wind down together and the whole takes about
  // as long as the slowest one, however many are blocked in network waits.
  kteStreamThread::stopAll(streamThreads);
  // All ended before any is deleted: thousands of threads end together, each giving its stack and
  // memory back, and deleting among them was slower than after them.
  for (kteStreamThread* thread : streamThreads) {
    thread->wait();
  }
  for (kteStreamThread* thread : streamThreads) {
    delete thread;
  }
  streamThreads.clear();
  // Batches the threads handed over just before they ended are still in the event queue; take
  // them now (newObs frees their records while closing), or they would be lost with their events.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

  binaryFeed.reset();
  asciiFile.reset();
  pendingEpochs.clear();
}

void kteSynchroniser::addGetThread(kteStreamThread* thread) {
  connect(thread, &kteStreamThread::newRecords, this, &kteSynchroniser::newRecords);
  connect(thread, &kteStreamThread::error, this, &kteSynchroniser::slotGetThreadError);
  stationIds.append(thread->staID());
  streamThreads.append(thread);
}

int kteSynchroniser::numStations() const { return int(stationIds.size()); }

QHostAddress kteSynchroniser::binaryAddress() const {
  return binaryFeed && binaryFeed->isListening() ? binaryFeed->serverAddress() : QHostAddress();
}

void kteSynchroniser::setClientLimits(qint64 queueLimit, int maxClientCount) {
  if (binaryFeed) {
    binaryFeed->setClientLimits(queueLimit, maxClientCount);
  }
}

void kteSynchroniser::setClientStallLimitMs(qint64 ms) {
  clientStallLimitMs = ms;
  if (binaryFeed) {
    binaryFeed->setStallLimitMs(ms);
  }
}

void kteSynchroniser::reportLater(const QByteArray& msg) {
  QMetaObject::invokeMethod(
      this,
      [this, msg] {
        if (!closing) {
          emit newMessage(msg);
        }
      },
      Qt::QueuedConnection);
}

qint64 kteSynchroniser::clockMs() { return kteClock::nowMs(); }

void kteSynchroniser::report(const QByteArray& key, double value, const QByteArray& msg,
                       const kteMessageLimiter::Describe& describe) {
  if (limiter.admit(key, value, describe)) {
    emit newMessage(msg);
  }
  reportDue();
}

void kteSynchroniser::reportDue() {
  for (const QByteArray& line : limiter.due()) {
    emit newMessage(line);
  }
}

void kteSynchroniser::newRecords(QByteArray staID, kteRecordBatch records) {
  bool first = true;
  for (Observation* obs : records.take()) {
    newObs(staID, first, obs);
    first = false;
  }
}

void kteSynchroniser::newObs(QByteArray staID, bool firstObs, Observation* obs) {
  std::unique_ptr<Observation> record(obs);
  // Systems the outputs do not carry are left out here, before they could hold a second open.
  if (closing || !obs || !syncSystems.contains(obs->satSys)) {
    return;
  }
  reportDue();
  qint64 key = 0;
  if (!epochKey(*obs, key)) {
    return;
  }
  std::memset(obs->stationId, 0, sizeof(obs->stationId));
  std::memcpy(obs->stationId, staID.constData(), std::min<size_t>(staID.size(), sizeof(obs->stationId) - 1));

  int week = 0;
  double seconds = 0.0;
  kteGpsTime::now(week, seconds);
  // By whole seconds, as the allowances are.
  const qint64 ahead = clockRule ? kteEpochKey(obs->gpsWeek, obs->gpsSeconds) - kteEpochKey(week, seconds) : 0;
  const bool farAhead = ahead > waitSeconds + aheadAllowanceSeconds;
  const qint64 now = clockMs();
  if (farAhead && firstObs) {
    const QByteArray offset = QByteArray::number(ahead);
    report(staID + "/ahead", double(ahead),
           staID + ": record " + offset + " s ahead of the clock" +
               (ahead > maxAheadSeconds
                    ? QByteArray(", left out of the synchronised output")
                    : QByteArray("; records ahead wait for the stations near the clock to reach their second, or " +
                                 QByteArray::number(aheadFallbackMs / 1000) + " s without any")),
           [staID](const kteMessageLimiter::Summary& s) {
             return staID + ": " + QByteArray::number(s.count) + " more records ahead of the clock in the last " +
                    QByteArray::number(s.seconds) + " s, " + kteMessageLimiter::rangeText(s) + " s ahead";
           });
  }
  if (farAhead && ahead > maxAheadSeconds) {
    return;
  }
  // Any record near the clock, old or not, says that the clock is right: an ahead station that
  // released seconds while the others were away stops doing so when they are back.
  if (!farAhead) {
    lastInTimeMs = now;
  }
  const bool releases = !farAhead || now - lastInTimeMs > aheadFallbackMs || now < lastInTimeMs;

  if (key > lastOutputKey) {
    auto it = pendingEpochs.find(key);
    if (it == pendingEpochs.end()) {
      it = pendingEpochs.emplace(key, PendingEpoch()).first;
      if (keptBySampling(key)) {
        it->second.lines.reserve(lastLinesSize);
        it->second.lineStarts.reserve(lastLineCount);
        it->second.binaryRecords.reserve(lastBinarySize);
      }
    }
    // Formatted now, between releases, so that a release only writes; an epoch the sampling
    // leaves out is held empty (it still marks where the first release starts).
    if (keptBySampling(key)) {
      holdRecord(it->second, *obs);
    }
    record.reset();
    if (releases) {
      releaseUpTo(key);
    } else if (!fallbackTimer.isActive()) {
      fallbackTimer.start(int(std::clamp<qint64>(aheadFallbackMs - (now - lastInTimeMs), 0, aheadFallbackMs) + 100));
    }
    return;
  }

  // The second is out already. One line per decoder batch at most, and only for a user who
  // has an output that misses the record; a station that keeps sending old records is
  // summarised once a minute.
  ++counters.recordsDroppedLate;
  if (firstObs && outputConfigured) {
    const double second = std::floor(obs->gpsSeconds * double(msPerSecond) + 0.5) / double(msPerSecond);
    report(staID + "/old", second, staID + ": old epoch " + secondsText(obs->gpsSeconds) + " thrown away",
           [staID](const kteMessageLimiter::Summary& s) {
             return staID + ": " + QByteArray::number(s.count) + " more old epochs thrown away in the last " +
                    QByteArray::number(s.seconds) + " s, seconds " + kteMessageLimiter::rangeText(s) +
                    " of the GPS week";
           });
  }
}

kteOutputCounters kteSynchroniser::outputCounters() const {
  kteOutputCounters c = counters;
  c.epochsHeld = int(pendingEpochs.size());
  c.waitTime = waitSeconds;
  c.asciiOn = asciiOn;
  c.asciiPath = asciiPath;
  c.asciiFailing = asciiErrorReported;
  c.binaryPort = binaryOn ? binaryPort : 0;
  c.binaryClients = numClients();
  return c;
}

void kteSynchroniser::releaseAll() {
  if (pendingEpochs.empty()) {
    return;
  }
  const qint64 newest = pendingEpochs.rbegin()->first;
  dumpEpochs(lastOutputKey + 1, newest);
  lastOutputKey = newest;
}

void kteSynchroniser::releaseUpTo(qint64 key) {
  // The first record that releases epochs starts the clock, at the oldest epoch held so far;
  // it is never released at once.
  if (lastOutputKey == 0) {
    lastOutputKey = std::min(key, pendingEpochs.empty() ? key : pendingEpochs.begin()->first) - 1;
  }
  const qint64 upTo = key - qint64(waitSeconds) * msPerSecond;
  if (upTo > lastOutputKey) {
    dumpEpochs(lastOutputKey + 1, upTo);
    lastOutputKey = upTo;
  }
}

void kteSynchroniser::releaseHeld() {
  // Records ahead of the clock and nothing near it for a while: they release seconds as they
  // would have on arrival.
  const qint64 now = clockMs();
  if (closing || pendingEpochs.empty()) {
    return;
  }
  if (now - lastInTimeMs <= aheadFallbackMs && now >= lastInTimeMs) {
    fallbackTimer.start(int(aheadFallbackMs - (now - lastInTimeMs)) + 100);
    return;
  }
  releaseUpTo(pendingEpochs.rbegin()->first);
}

bool kteSynchroniser::keptBySampling(qint64 key) const {
  // Whole seconds divisible by the sampling; an epoch between whole seconds is never one.
  return sampleInterval == 0 || (key % msPerSecond == 0 && (key / msPerSecond) % sampleInterval == 0);
}

void kteSynchroniser::holdRecord(PendingEpoch& epoch, const Observation& obs) {
  if (asciiOn) {
    epoch.lineStarts.push_back(epoch.lines.size());
    kteSyncFormat::appendAsciiLine(obs, epoch.lines);
  }
  if (binaryOn) {
    kteSyncFormat::appendBinaryObs(obs, epoch.binaryRecords);
  }
}

void kteSynchroniser::dumpEpochs(qint64 minKey, qint64 maxKey) {
  // Epochs without records produce nothing, so only the stored ones are visited.
  auto it = pendingEpochs.lower_bound(minKey);
  while (it != pendingEpochs.end() && it->first <= maxKey) {
    // Out of the map before anything is written, so that nothing a write sets off can touch it.
    const qint64 released = it->first;
    const PendingEpoch epoch = std::move(it->second);
    it = pendingEpochs.erase(it);
    if (!epoch.lines.isEmpty() || !epoch.binaryRecords.isEmpty()) {
      lastLinesSize = epoch.lines.size();
      lastLineCount = epoch.lineStarts.size();
      lastBinarySize = epoch.binaryRecords.size();
    }
    writeEpoch(epoch);
    ++counters.epochsReleased;
    int week = 0;
    double seconds = 0.0;
    kteGpsTime::now(week, seconds);
    counters.hasReleaseDelay = true;
    counters.lastReleaseDelaySeconds = double(kteEpochKeyMs(week, seconds) - released) / 1000.0;
  }
}

void kteSynchroniser::writeEpoch(const PendingEpoch& epoch) {
  // Newest arrival first; the whole epoch in one piece. The binary feed first: processing
  // engines wait for it, and its thread sends it while the file is written.
  constexpr qsizetype recordBytes = 1 + kteSyncFormat::recordSize;
  if (binaryOn && binaryFeed->numClients() > 0 && !epoch.binaryRecords.isEmpty()) {
    // A new buffer each time: the feed's thread holds the last block until its clients took it.
    QByteArray block;
    block.reserve(2 + epoch.binaryRecords.size());
    block.append(kteSyncFormat::begEpoch);
    for (qsizetype at = epoch.binaryRecords.size() - recordBytes; at >= 0; at -= recordBytes) {
      block.append(epoch.binaryRecords.constData() + at, recordBytes);
    }
    block.append(kteSyncFormat::endEpoch);
    binaryFeed->send(block);
  }

  // The line buffer keeps its size from epoch to epoch (resize never shrinks it).
  if (asciiOn && !epoch.lineStarts.empty()) {
    lineBuffer.resize(0);
    lineBuffer.reserve(epoch.lines.size() + 4);
    lineBuffer.append("A\n");
    qsizetype end = epoch.lines.size();
    for (auto start = epoch.lineStarts.rbegin(); start != epoch.lineStarts.rend(); ++start) {
      lineBuffer.append(epoch.lines.constData() + *start, end - *start);
      end = *start;
    }
    lineBuffer.append("C\n");
    writeAscii(lineBuffer);
    if (!asciiErrorReported) {
      counters.asciiLinesWritten += qint64(epoch.lineStarts.size());
    }
  }
}

void kteSynchroniser::writeAscii(const QByteArray& block) {
  // Written by the descriptor, so that a write the disk takes only in part is known as such: a
  // full disk takes the head of a block and refuses the rest. Then the file is cut back to where
  // the block began, so that it holds whole seconds only and the next second does not continue
  // a cut line; the refusal names the reason.
  // Each block goes to the end of the file as it is now, also after a cut-back and when someone
  // emptied the file meanwhile, so that no run of NUL bytes opens before it.
  const int fd = asciiFile->handle();
  const off_t start = ::lseek(fd, 0, SEEK_END);
  qsizetype written = 0;
  int error = 0;
  while (written < block.size()) {
    const ssize_t n = ::write(fd, block.constData() + written, size_t(block.size() - written));
    if (n > 0) {
      written += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (written == block.size()) {
    if (asciiErrorReported) {
      asciiErrorReported = false;
      emit newMessage("kteSynchroniser: output file " + asciiPath.toLocal8Bit() + " written again");
    }
    return;
  }
  QByteArray lost = "this second is not in it";
  if (written > 0) {
    if (start >= 0 && ::ftruncate(fd, start) == 0 && ::lseek(fd, start, SEEK_SET) == start) {
      lost = "the part of this second written is taken back";
    } else {
      lost = "a cut line of this second stays in it";
    }
  }
  // Once until the file is written again: a full disk would otherwise fill the log as well.
  if (!asciiErrorReported) {
    asciiErrorReported = true;
    emit newMessage("kteSynchroniser: cannot write output file " + asciiPath.toLocal8Bit() + ": " +
                    QByteArray(std::strerror(error)) + "; " + lost +
                    ", and seconds are left out until it can be written again");
  }
}

void kteSynchroniser::reportRefused(int maxClients) {
  report("refused", 0,
         "kteSynchroniser: binary output has " + QByteArray::number(maxClients) + " clients, further connections refused",
         [](const kteMessageLimiter::Summary& s) {
           return "kteSynchroniser: " + QByteArray::number(s.count) + " more binary output connections refused in the last " +
                  QByteArray::number(s.seconds) + " s";
         });
}

void kteSynchroniser::reportCutOff(const QString& peer, qint64 queuedBytes, bool stalled) {
  const QByteArray why =
      QByteArray::number(queuedBytes) + " bytes not taken" +
      (stalled ? " (no whole second taken in " + QByteArray::number((clientStallLimitMs + 500) / 1000) + " s)"
               : QByteArray());
  // Per address: a client that comes back and stalls again is summarised once a minute.
  const QByteArray host = peer.toLatin1().left(peer.lastIndexOf(':'));
  report("cut/" + host, 0, "kteSynchroniser: binary output client " + peer.toLatin1() + " cut off, " + why,
         [host](const kteMessageLimiter::Summary& s) {
           return "kteSynchroniser: " + QByteArray::number(s.count) + " more binary output clients from " + host +
                  " cut off in the last " + QByteArray::number(s.seconds) + " s";
         });
}

void kteSynchroniser::reportFellBehind(qint64 bytesWaiting) {
  report("behind", 0,
         "kteSynchroniser: binary output " + QByteArray::number(bytesWaiting) +
             " bytes behind the released seconds, every binary output client cut off",
         [](const kteMessageLimiter::Summary& s) {
           return "kteSynchroniser: binary output fell behind " + QByteArray::number(s.count) + " more times in the last " +
                  QByteArray::number(s.seconds) + " s";
         });
}

void kteSynchroniser::slotGetThreadError(QByteArray staID) {
  if (closing) {
    return;
  }
  stationIds.removeAll(staID);
  const int left = int(stationIds.size());
  emit newMessage(staID + ": stream ended for good; " +
                  (left == 0   ? QByteArray("no stream is left")
                   : left == 1 ? QByteArray("1 stream still runs")
                               : QByteArray::number(left) + " streams still run"));
  if (left == 0) {
    emit getThreadErrors();
  }
}
