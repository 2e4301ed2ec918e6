#include "kteStreamThread.h"

#include <QMetaType>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>

#include "kteDecoderFactory.h"
#include "kteNtripRequest.h"
#include "kteRecordSink.h"
#include "kteResourceLimits.h"
#include "kteSourceTable.h"
#include "kteStop.h"
#include "kteStreamStatus.h"
#include "kteTableRecords.h"
#include "kteUtils.h"

namespace {

// "3591 s behind the clock", "12 to 15 s ahead of the clock": how far records are off the
// clock, from the lowest to the highest offset (seconds, record minus clock).
QByteArray offClock(double lowest, double highest) {
  if (!std::isfinite(lowest) || !std::isfinite(highest) || std::fabs(lowest) > 1e15 || std::fabs(highest) > 1e15) {
    return "no time at all";
  }
  kteMessageLimiter::Summary range;
  if (highest <= 0) {
    range.lowest = -highest;
    range.highest = -lowest;
    return kteMessageLimiter::rangeText(range) + " s behind the clock";
  }
  range.lowest = lowest;
  range.highest = highest;
  return kteMessageLimiter::rangeText(range) + (lowest >= 0 ? " s ahead of the clock" : " s off the clock");
}

// A decoder's complaint with its numbers taken out: complaints that differ only in a count or a
// message number are one kind, summarised together.
QByteArray withoutNumbers(const QByteArray& text) {
  QByteArray kind;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      kind += c;
    } else if (!kind.endsWith('#')) {
      kind += '#';
    }
  }
  return kind;
}

}  // namespace

QTcpSocket* kteStreamThread::request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                                     const QByteArray& nmea, int timeOut, QString& msg, const kteProxy& proxy) {
  kteCasterLink plain;
  plain.proxy = proxy;
  kteCasterConnection connection(timeOut);
  // A URL without a port (a skeleton address) means the HTTP port.
  if (!connection.open(mountPoint.host(), mountPoint.port(80), plain)) {
    // What happened, as the stream's log says it: refused, no route, timed out, name not found.
    msg += QString::fromLatin1(connection.failureText()) + "\n";
    return nullptr;
  }
  const QByteArray gga =
      kteNtripRequest::sendsGga(mountPoint, nmea) ? kteNtripRequest::ggaSentence(latitude, longitude) : QByteArray();
  if (!connection.send(kteNtripRequest::build(mountPoint, 1, proxy.isSet(), gga))) {
    msg += "Write timeout\n";
    return nullptr;
  }
  return connection.releaseSocket();
}

kteStreamThread::kteStreamThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
                                 const QByteArray& longitude, const QByteArray& nmea, int iMount)
    : mountPoint(mountPoint), format(format), latitude(latitude), longitude(longitude), nmea(nmea), iMount(iMount) {
  // Records cross to the synchroniser's thread through queued connections.
  qRegisterMetaType<kteRecordBatch>("kteRecordBatch");
  qRegisterMetaType<QList<kteEphemeris>>("QList<kteEphemeris>");

  plainStaID = mountPoint.path().mid(1).toLatin1();
  _staID = plainStaID;

  streamStatus = std::make_shared<kteStreamStatus>();
  // The status remembers the stream's latest log line, in the thread that says it: the reason
  // shown for a stream that gave up.
  connect(
      this, &kteStreamThread::newMessage, this, [this](const QByteArray& msg) { streamStatus->noteMessage(msg); },
      Qt::DirectConnection);
}

kteStreamThread::~kteStreamThread() {
  stop();
  wait();
  connection.reset();
  delete decoder;
}

void kteStreamThread::setRecordSink(std::unique_ptr<kteRecordSink> sink) { recordSink = std::move(sink); }

void kteStreamThread::setStatus(std::shared_ptr<kteStreamStatus> status) {
  if (status) {
    streamStatus = std::move(status);
  }
}

void kteStreamThread::start() {
  kteResourceLimits::startThread(
      this, [this](const QByteArray& msg) { emit newMessage(_staID + ": " + msg); },
      [status = streamStatus](const QByteArray& lack) { status->waitingForResources(lack); });
}

void kteStreamThread::stop() {
  stopRequested = true;
  kteStop::wake(&stopRequested);
}

void kteStreamThread::stopAll(const QList<kteStreamThread*>& threads) {
  std::vector<const std::atomic<bool>*> flags;
  flags.reserve(size_t(threads.size()));
  for (kteStreamThread* thread : threads) {
    thread->stopRequested = true;
    flags.push_back(&thread->stopRequested);
  }
  kteStop::wakeAll(flags);
}

void kteStreamThread::setDecoder(kteDecoder* testDecoder) {
  delete decoder;
  decoder = testDecoder;
  listenToDecoder();
}

void kteStreamThread::listenToDecoder() {
  // The decoder speaks inside this thread, without the station's name; a complaint it repeats
  // for every packet of a broken stream is summarised (complaints alike but for their numbers
  // count as one).
  decoder->setMessageSink([this](const QByteArray& text) {
    report("decoder: " + withoutNumbers(text), 0, text, [staID = _staID, text](const kteMessageLimiter::Summary& s) {
      return staID + ": " + QByteArray::number(s.count) + " more times in the last " + QByteArray::number(s.seconds) +
             " s: " + text;
    });
  });
}

void kteStreamThread::report(const QByteArray& kind, double value, const QByteArray& text,
                             const kteMessageLimiter::Describe& describe) {
  if (limiter.admit(kind, value, describe)) {
    emit newMessage(_staID + ": " + text);
  }
}

QList<int> kteStreamThread::pausesTaken() const {
  QMutexLocker lock(&pausesMutex);
  return pauses;
}

QByteArray kteStreamThread::registrationPage() {
  QStringList lines;
  // The cached digest names each network's registration page: however many streams the caster
  // refuses, its table is read once.
  kteSourceTable::getFullTable(mountPoint.host(), casterPort(), lines, false, link.proxy);
  return kteCasterAnswer::quoted(kteTableRecords(lines).registrationPage(QString::fromLatin1(plainStaID)).toLatin1());
}

kteStreamThread::Attempt kteStreamThread::attemptConnection() {
  if (!link.unknownProtocol.isEmpty()) {
    return {InitResult::fatal, "unknown caster protocol " + kteCasterAnswer::quoted(link.unknownProtocol.toUtf8()) +
                                   " in the entry (known: ntrip1, ntrip2, ntrip1+tls, ntrip2+tls)"};
  }
  streamStatus->connecting();
  connection = std::make_unique<kteCasterConnection>(timeOut);
  const QByteArray gga =
      kteNtripRequest::sendsGga(mountPoint, nmea) ? kteNtripRequest::ggaSentence(latitude, longitude) : QByteArray();
  // Through a proxy a plain request names the whole URL; a TLS one goes through the tunnel.
  const QByteArray request =
      kteNtripRequest::build(mountPoint, link.ntripVersion, link.proxy.isSet() && !link.tls, gga);
  using Failure = kteCasterConnection::Failure;
  const auto failed = [this]() -> Attempt {
    switch (connection->failure()) {
      case Failure::stopped:
        return {InitResult::retry, {}};
      case Failure::certificate:
        // A lapsed or replaced certificate is fixed on the caster's side some day: tried again,
        // rarely, so that the stream comes back without a restart.
        return {InitResult::retry,
                connection->failureText() + "; trying again every " + QByteArray::number(longestPause) +
                    " s until the certificate is accepted",
                true};
      default:
        return {InitResult::retry, connection->failureText()};
    }
  };
  if (!connection->open(mountPoint.host(), casterPort(), link) || !connection->send(request)) {
    return failed();
  }
  kteCasterAnswer answer;
  if (!connection->readAnswer(answer)) {
    // Connected and asked, but no answer line in time: the message it always had.
    return connection->failure() == Failure::timedOut ? Attempt{InitResult::retry, "Response Timeout"} : failed();
  }
  return judgeAnswer(answer);
}

kteStreamThread::Attempt kteStreamThread::judgeAnswer(const kteCasterAnswer& answer) {
  using Kind = kteCasterAnswer::Kind;
  const QByteArray line = kteCasterAnswer::quoted(answer.firstLine);
  switch (answer.kind) {
    case Kind::ok:
      return {InitResult::connected, {}};
    case Kind::unauthorized: {
      const QByteArray page = registrationPage();
      return {InitResult::fatal, "Caster Response: " + line + "; the caster refused the account of this entry" +
                                     (page.isEmpty() ? QByteArray() : " (register at " + page + ")")};
    }
    case Kind::sourceTable:
    case Kind::notFound:
      // A caster that lacks the mountpoint answers with its table (NTRIP 1.0) or 404.
      return {InitResult::fatal, "mountpoint not found on " + connection->casterName()};
    case Kind::redirect:
      return {InitResult::fatal, "Caster redirects to " +
                                     (answer.location.isEmpty() ? QByteArray("an unnamed place")
                                                                : kteCasterAnswer::quoted(answer.location)) +
                                     " (" + line + "); redirects are not followed"};
    case Kind::unfinished:
      return {InitResult::retry, "Wrong Caster Response: " + line + " (its header did not end)"};
    case Kind::otherStatus:
    case Kind::notAnAnswer:
      break;
  }
  return {InitResult::retry, "Wrong Caster Response: " + line};
}

kteStreamThread::InitResult kteStreamThread::reportAttempt(const Attempt& attempt) {
  if (!attempt.message.isEmpty() && !stopRequested) {
    emit newMessage(_staID + ": " + attempt.message);
  }
  if (attempt.longPause) {
    nextSleep = std::max(nextSleep, longestPause);
  }
  if (attempt.result != InitResult::connected) {
    return attempt.result;
  }
  if (decoder == nullptr) {
    const kteStreamFormat::Kind kind = kteStreamFormat::kindOf(QString::fromLatin1(format));
    decoder = kteDecoderFactory::make(kind, QString::fromLatin1(_staID), rawDirectory).release();
    if (decoder == nullptr) {
      emit newMessage(_staID + ": Unknown data format " + format);
      return InitResult::fatal;
    }
    emit newMessage(_staID + ": Get Data in " + kteStreamFormat::logName(kind) + " format");
    listenToDecoder();
  }
  dataDeadline.setRemainingTime(timeOut);
  // The request carried the first sentence; the next ones follow at the interval.
  const bool gga = ggaIntervalMs > 0 && kteNtripRequest::sendsGga(mountPoint, nmea);
  ggaDue = gga ? QDeadlineTimer(ggaIntervalMs) : QDeadlineTimer(QDeadlineTimer::Forever);
  streamStatus->accepted();
  sinceAccepted.start();
  steady = false;
  return InitResult::connected;
}

kteStreamThread::InitResult kteStreamThread::initRun() { return reportAttempt(attemptConnection()); }

void kteStreamThread::logReconnected(int attempts) {
  emit newMessage(_staID + ": reconnected after " + QByteArray::number(attempts) +
                  (attempts == 1 ? " attempt" : " attempts"));
}

bool kteStreamThread::tryReconnect() {
  if (recordSink) {
    recordSink->reconnecting();
  }
  int attempts = 0;
  for (;;) {
    connection.reset();
    {
      QMutexLocker lock(&pausesMutex);
      pauses.append(nextSleep);
    }
    streamStatus->waiting(nextSleep);
    if (!kteStop::sleep(int(std::min<qint64>(qint64(nextSleep) * pauseUnitMs, INT32_MAX)))) {
      return false;
    }
    // Every attempt makes the next pause longer, also one the caster answers: an answer is no
    // proof of a stream (a caster may answer and then break, or send nothing). Only data that
    // keep coming (readStream) bring the pauses back to 1 s.
    nextSleep = std::min(nextSleep * 2, longestPause) + int(QRandomGenerator::global()->bounded(6));
    ++attempts;
    if (initRun() == InitResult::connected) {
      break;
    }
    if (stopRequested) {
      return false;
    }
  }
  logReconnected(attempts);
  return true;
}

// What the decoder made of a read besides its records: the station's information goes to the
// record sink (before the records), and a stream that has delivered no record for a while is
// named in the log with what it carries.
void kteStreamThread::afterDecode() {
  const kteStationInfo* info = decoder->stationInfo();
  if (recordSink && info != nullptr && info->revision != stationRevision) {
    stationRevision = info->revision;
    recordSink->newStationInfo(*info);
  }
  handOver();
  handOverEphemerides();
  const QByteArray silence = silenceWatch.check(*decoder);
  if (!silence.isEmpty()) {
    emit newMessage(_staID + ": " + silence);
  }
}

// Checks every listed record against the clock and hands the good ones on, all in one batch. The
// clock is read once: the records of one read arrived together.
void kteStreamThread::handOver() {
  int clockWeek = 0;
  double clockSeconds = 0.0;
  if (!decoder->obsList.empty()) {
    currentGpsTime(clockWeek, clockSeconds);
  }
  kteRecordBatch batch;
  batch.reserve(int(decoder->obsList.size()));
  // Records of one epoch are counted in the status together (one sample of latency per epoch).
  int epochRecords = 0;
  double epochSeconds = 0.0;
  double epochClock = 0.0;
  QByteArray epochSystems;
  for (Observation& record : decoder->obsList) {
    const Observation* obs = &record;
    int week = clockWeek;
    double sec = clockSeconds;
    const double offset = (double(obs->gpsWeek) - week) * 604800.0 + (obs->gpsSeconds - sec);
    if (obs->gpsWeek > week) {
      week += 1;
      sec -= 604800.0;
    }
    if (obs->gpsWeek < week) {
      week -= 1;
      sec += 604800.0;
    }
    if (obs->gpsWeek != week || std::fabs(sec - obs->gpsSeconds) > 600.0) {
      report("epoch", offset, "Wrong observation epoch, " + offClock(offset, offset),
             [staID = _staID](const kteMessageLimiter::Summary& s) {
               return staID + ": " + QByteArray::number(s.count) + " more records with wrong epoch in the last " +
                      QByteArray::number(s.seconds) + " s, " + offClock(s.lowest, s.highest);
             });
      continue;
    }
    if (recordSink) {
      recordSink->newRecord(*obs);
    }
    if (epochRecords > 0 && obs->gpsSeconds != epochSeconds) {
      streamStatus->recordsHandedOn(epochRecords, epochSeconds, epochClock, epochSystems);
      epochRecords = 0;
    }
    if (epochRecords == 0) {
      epochSeconds = obs->gpsSeconds;
      epochClock = sec;
      epochSystems.clear();
    }
    if (!epochSystems.contains(obs->satSys)) {
      epochSystems += obs->satSys;
    }
    ++epochRecords;
    batch.append(std::move(record));
  }
  decoder->obsList.clear();
  if (epochRecords > 0) {
    streamStatus->recordsHandedOn(epochRecords, epochSeconds, epochClock, epochSystems);
  }
  if (!batch.isEmpty()) {
    emit newRecords(_staID, std::move(batch));
    silenceWatch.recordsHandedOn(*decoder);
  }
  for (const QByteArray& line : limiter.due()) {
    emit newMessage(line);
  }
}

// The sets the read gave go to the record sink (the station's navigation files) and, in one
// queued call, to the merged ephemeris outputs; the status counts them by system.
void kteStreamThread::handOverEphemerides() {
  ephemerides.clear();
  if (!decoder->takeEphemerides(ephemerides) || ephemerides.empty()) {
    return;
  }
  QList<kteEphemeris> sets;
  sets.reserve(qsizetype(ephemerides.size()));
  for (kteEphemeris& eph : ephemerides) {
    if (recordSink) {
      recordSink->newEphemeris(eph);
    }
    sets.append(std::move(eph));
  }
  ephemerides.clear();
  streamStatus->ephemeridesReceived(sets);
  silenceWatch.ephemeridesHandedOn();
  emit newEphemerides(_staID, sets);
}

// A virtual reference station drops or freezes a stream whose client stops telling its position.
void kteStreamThread::sendGgaWhenDue() {
  if (ggaDue.hasExpired()) {
    connection->post(kteNtripRequest::ggaSentence(latitude, longitude));
    ggaDue.setRemainingTime(ggaIntervalMs);
  }
}

bool kteStreamThread::readStream(QByteArray& lost) {
  sendGgaWhenDue();
  const qint64 wait =
      std::min(dataDeadline.remainingTime(), ggaDue.isForever() ? qint64(INT32_MAX) : ggaDue.remainingTime());
  if (!connection->waitForBody(int(std::clamp<qint64>(wait, 0, INT32_MAX)))) {
    using Failure = kteCasterConnection::Failure;
    if (connection->failure() == Failure::stopped) {
      return true;
    }
    if (connection->failure() == Failure::timedOut) {
      if (!dataDeadline.hasExpired()) {
        return true;  // time for the next GGA sentence
      }
      lost = "Data Timeout";
      return false;
    }
    // Bytes the caster sent before it closed were data: they were handed out before this.
    lost = connection->failureText();
    return false;
  }
  QByteArray data = connection->readBody(readChunkBytes);
  dataDeadline.setRemainingTime(timeOut);
  if (!steady && sinceAccepted.isValid() && sinceAccepted.elapsed() >= steadyAfterMs) {
    steady = true;
    nextSleep = 1;
  }
  streamStatus->received(data.size());
  emit newBytes(_staID, double(data.size()));
  const int result = decoder->Decode(data.data(), int(data.size()));
  streamStatus->setMessageTypes(decoder->messageTypes());
  data.clear();
  // Records decoded before a failure are handed on like the others.
  afterDecode();
  // The decoder said why it gave up; the stream is tried afresh.
  return result != kteDecoder::decodeFailed;
}

void kteStreamThread::run() {
  kteStop::bind(&stopRequested);
  // Table look-ups for this caster (registration hint, skeletons) speak to it as this entry does.
  kteSourceTable::setLink(mountPoint.host(), casterPort(), link);
  // A first attempt that can be retried says so on its own line: one line for the event.
  Attempt first = attemptConnection();
  // (A certificate not trusted says already when it is tried again.)
  if (first.result == InitResult::retry && !first.longPause) {
    first.message += first.message.isEmpty() ? "connection failed, reconnecting" : ", reconnecting";
  }
  const InitResult r = reportAttempt(first);
  if (r == InitResult::fatal) {
    streamStatus->failed();
    emit error(_staID);
  } else {
    bool on = r == InitResult::connected;
    if (!on && !stopRequested) {
      on = tryReconnect();
    }
    while (on && !stopRequested) {
      QByteArray lost;
      if (!readStream(lost) && !stopRequested) {
        if (!lost.isEmpty()) {
          emit newMessage(_staID + ": " + lost + ", reconnecting");
        }
        on = tryReconnect();
      }
    }
  }
  // The connection belongs to this thread and goes with it.
  connection.reset();
  kteStop::unbind();
}
