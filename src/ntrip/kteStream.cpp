#include "kteStream.h"

#include <QMetaType>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "kteDecoderFactory.h"
#include "kteNtripRequest.h"
#include "kteRecordSink.h"
#include "kteResourceLimits.h"
#include "kteSourceTable.h"
#include "kteStop.h"
#include "kteStreamStatus.h"
#include "kteStreamWorker.h"
#include "kteStreamWorkers.h"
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

QTcpSocket* kteStream::request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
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

kteStream::kteStream(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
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
      this, &kteStream::newMessage, this, [this](const QByteArray& msg) { streamStatus->noteMessage(msg); },
      Qt::DirectConnection);
}

kteStream::~kteStream() {
  stop();
  joinLookUp();
  waitEnded(-1);
  session.reset();
  delete decoder;
}

void kteStream::setRecordSink(std::unique_ptr<kteRecordSink> sink) { recordSink = std::move(sink); }

void kteStream::setStatus(std::shared_ptr<kteStreamStatus> status) {
  if (status) {
    streamStatus = std::move(status);
  }
}

void kteStream::start() { start(kteStreamWorkers::shared()); }

void kteStream::start(kteStreamWorkers& workers) {
  kteResourceLimits::startWhenFree(
      this, [this, &workers] { return workers.place(this); },
      [this](const QByteArray& msg) { emit newMessage(_staID + ": " + msg); },
      [status = streamStatus](const QByteArray& lack) { status->waitingForResources(lack); });
}

void kteStream::stop() {
  stopRequested = true;
  // A registration page looked up for this stream ends its fetch at once.
  kteStop::wake(&stopRequested);
  if (placed && !finished) {
    kteStreamWorker* w = worker;
    const quint64 id = workerId;
    w->post([w, id] {
      if (kteStream* stream = w->find(id)) {
        stream->end(false);
      }
    });
  }
}

void kteStream::stopAll(const QList<kteStream*>& streams) {
  std::vector<const std::atomic<bool>*> flags;
  flags.reserve(size_t(streams.size()));
  for (kteStream* stream : streams) {
    stream->stopRequested = true;
    flags.push_back(&stream->stopRequested);
  }
  kteStop::wakeAll(flags);
}

void kteStream::joinLookUp() {
  // After the stop the worker makes no look-up thread more (it looks at the flag under the lock).
  QMutexLocker lock(&lookupMutex);
  if (lookupThread) {
    lookupThread->wait();
  }
}

bool kteStream::waitEnded(int ms) {
  QMutexLocker lock(&endMutex);
  if (!placed) {
    return true;
  }
  QDeadlineTimer deadline = ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
  while (!finished) {
    if (!endedCondition.wait(&endMutex, deadline)) {
      return finished;
    }
  }
  return true;
}

void kteStream::end(bool fromSession) {
  if (state == State::ended) {
    return;
  }
  state = State::ended;
  if (fromSession) {
    dropSession();
  } else {
    // Ended by a queued call (a stop, the pool's end): no signal of the session is under way.
    session.reset();
  }
  // What the worker made and used goes in the worker, side by side with the other workers at a
  // stop: the record sink writes its last epoch and closes its files, the decoder gives back its
  // state. The stream's owner deletes only the rest.
  recordSink.reset();
  delete decoder;
  decoder = nullptr;
  worker->remove(workerId);
  QMutexLocker lock(&endMutex);
  finished = true;
  endedCondition.wakeAll();
}

void kteStream::setDecoder(kteDecoder* testDecoder) {
  delete decoder;
  decoder = testDecoder;
  listenToDecoder();
}

void kteStream::listenToDecoder() {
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

void kteStream::report(const QByteArray& kind, double value, const QByteArray& text,
                       const kteMessageLimiter::Describe& describe) {
  if (limiter.admit(kind, value, describe)) {
    emit newMessage(_staID + ": " + text);
  }
}

QList<int> kteStream::pausesTaken() const {
  QMutexLocker lock(&pausesMutex);
  return pauses;
}

void kteStream::dropSession() {
  if (session) {
    // It may be speaking to the stream right now, from inside its socket's signal: silenced and
    // its socket aborted now, deleted once the signal is over.
    session->close();
    session.release()->deleteLater();
  }
}

void kteStream::attemptConnection() {
  if (!link.unknownProtocol.isEmpty()) {
    attemptDone({InitResult::fatal, "unknown caster protocol " +
                                        kteCasterAnswer::quoted(link.unknownProtocol.toUtf8()) +
                                        " in the entry (known: ntrip1, ntrip2, ntrip1+tls, ntrip2+tls)"});
    return;
  }
  streamStatus->connecting();
  state = State::connecting;
  dropSession();
  session = std::make_unique<kteCasterSession>(timeOut, *this);
  const QByteArray gga =
      kteNtripRequest::sendsGga(mountPoint, nmea) ? kteNtripRequest::ggaSentence(latitude, longitude) : QByteArray();
  // Through a proxy a plain request names the whole URL; a TLS one goes through the tunnel.
  const QByteArray request =
      kteNtripRequest::build(mountPoint, link.ntripVersion, link.proxy.isSet() && !link.tls, gga);
  session->open(mountPoint.host(), casterPort(), link, request);
  reschedule();
}

kteStream::Attempt kteStream::failedAttempt() const {
  using Failure = kteCasterSession::Failure;
  switch (session->failure()) {
    case Failure::stopped:
      return {InitResult::retry, {}};
    case Failure::certificate:
      // A lapsed or replaced certificate is fixed on the caster's side some day: tried again,
      // rarely, so that the stream comes back without a restart.
      return {InitResult::retry,
              session->failureText() + "; trying again every " + QByteArray::number(longestPause) +
                  " s until the certificate is accepted",
              true};
    case Failure::descriptors:
      return {InitResult::retry, {}, false, true};
    default:
      // Connected and asked, but no answer line in time: the message it always had.
      if (session->unanswered()) {
        return {InitResult::retry, "Response Timeout"};
      }
      return {InitResult::retry, session->failureText()};
  }
}

void kteStream::sessionFailed() {
  if (state != State::connecting) {
    return;
  }
  const Attempt attempt = failedAttempt();
  dropSession();
  attemptDone(attempt);
}

void kteStream::sessionAnswered(const kteCasterAnswer& answer) {
  if (state != State::connecting) {
    return;
  }
  if (answer.kind == kteCasterAnswer::Kind::unauthorized) {
    lookUpRegistrationPage(answer);
    return;
  }
  attemptDone(judgeAnswer(answer, {}));
}

// The cached digest names each network's registration page: however many streams the caster
// refuses, its table is read once. The fetch blocks, so it runs in a short thread of its own,
// ended at once by the stream's stop; its result comes back to the worker by a queued call.
void kteStream::lookUpRegistrationPage(const kteCasterAnswer& answer) {
  state = State::lookup;
  dropSession();
  QMutexLocker lock(&lookupMutex);
  if (stopRequested) {
    return;  // the stop's call to end() follows
  }
  if (lookupThread) {
    lookupThread->wait();
  }
  kteStreamWorker* w = worker;
  const quint64 id = workerId;
  const QString host = mountPoint.host();
  const int port = casterPort();
  const kteProxy proxy = link.proxy;
  const QString station = QString::fromLatin1(plainStaID);
  const std::atomic<bool>* flag = &stopRequested;
  lookupThread.reset(QThread::create([w, id, host, port, proxy, station, flag, answer] {
    kteStop::bind(flag);
    QStringList lines;
    kteSourceTable::getFullTable(host, port, lines, false, proxy);
    const QByteArray page = kteCasterAnswer::quoted(kteTableRecords(lines).registrationPage(station).toLatin1());
    kteStop::unbind();
    w->post([w, id, answer, page] {
      if (kteStream* stream = w->find(id)) {
        stream->registrationPageFound(answer, page);
      }
    });
  }));
  lookupThread->start();
  if (!lookupThread->isRunning() && !lookupThread->isFinished()) {
    // No thread for the look-up: the refusal is said without the page.
    lookupThread.reset();
    lock.unlock();
    registrationPageFound(answer, {});
  }
}

void kteStream::registrationPageFound(const kteCasterAnswer& answer, const QByteArray& page) {
  if (state != State::lookup) {
    return;
  }
  attemptDone(judgeAnswer(answer, page));
}

kteStream::Attempt kteStream::judgeAnswer(const kteCasterAnswer& answer, const QByteArray& page) {
  using Kind = kteCasterAnswer::Kind;
  const QByteArray line = kteCasterAnswer::quoted(answer.firstLine);
  switch (answer.kind) {
    case Kind::ok:
      return {InitResult::connected, {}};
    case Kind::unauthorized: {
      return {InitResult::fatal, "Caster Response: " + line + "; the caster refused the account of this entry" +
                                     (page.isEmpty() ? QByteArray() : " (register at " + page + ")")};
    }
    case Kind::sourceTable:
    case Kind::notFound:
      // A caster that lacks the mountpoint answers with its table (NTRIP 1.0) or 404.
      return {InitResult::fatal,
              "mountpoint not found on " + kteNtripRequest::hostAndPort(mountPoint.host(), casterPort())};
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

kteStream::InitResult kteStream::reportAttempt(const Attempt& attempt) {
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
  const qint64 now = kteStreamWorker::now();
  dataDeadline = now + timeOut;
  // The request carried the first sentence; the next ones follow at the interval.
  const bool gga = ggaIntervalMs > 0 && kteNtripRequest::sendsGga(mountPoint, nmea);
  ggaDue = gga ? now + ggaIntervalMs : -1;
  streamStatus->accepted();
  sinceAccepted.start();
  steady = false;
  return InitResult::connected;
}

void kteStream::attemptDone(Attempt attempt) {
  if (stopRequested) {
    end();
    return;
  }
  if (attempt.noDescriptor) {
    waitForDescriptors();
    return;
  }
  if (lackedDescriptors) {
    lackedDescriptors = false;
    emit newMessage(_staID + ": " + kteResourceLimits::descriptorsBackLine());
  }
  if (firstAttempt) {
    firstAttempt = false;
    // A first attempt that can be retried says so on its own line: one line for the event.
    // (A certificate not trusted says already when it is tried again.)
    if (attempt.result == InitResult::retry && !attempt.longPause) {
      attempt.message += attempt.message.isEmpty() ? "connection failed, reconnecting" : ", reconnecting";
    }
    const InitResult r = reportAttempt(attempt);
    if (r == InitResult::fatal) {
      dropSession();
      streamStatus->failed();
      emit error(_staID);
      end();
      return;
    }
    if (r == InitResult::connected) {
      state = State::streaming;
      reschedule();
      return;
    }
    startReconnecting();
    return;
  }
  // While reconnecting, every attempt that does not bring the stream back (also one judged
  // hopeless) is followed by the next pause.
  if (reportAttempt(attempt) != InitResult::connected) {
    dropSession();
    pause();
    return;
  }
  state = State::streaming;
  reconnecting = false;
  logReconnected(attempts);
  reschedule();
}

void kteStream::logReconnected(int count) {
  emit newMessage(_staID + ": reconnected after " + QByteArray::number(count) +
                  (count == 1 ? " attempt" : " attempts"));
}

// A socket the process had no descriptor for: said once, the status waiting for resources, and
// tried again every second without growing the pauses (the caster is not to blame).
void kteStream::waitForDescriptors() {
  dropSession();
  if (!lackedDescriptors) {
    lackedDescriptors = true;
    emit newMessage(_staID + ": " + kteResourceLimits::descriptorWaitLine());
  }
  streamStatus->waitingForResources(kteResourceLimits::descriptorWaitReason());
  state = State::pausing;
  retryingDescriptors = true;
  pauseEnds = kteStreamWorker::now() + kteResourceLimits::retryMs;
  reschedule();
}

void kteStream::startReconnecting() {
  if (recordSink) {
    recordSink->reconnecting();
  }
  reconnecting = true;
  attempts = 0;
  pause();
}

void kteStream::pause() {
  dropSession();
  dataDeadline = -1;
  ggaDue = -1;
  {
    QMutexLocker lock(&pausesMutex);
    pauses.append(nextSleep);
  }
  streamStatus->waiting(nextSleep);
  state = State::pausing;
  pauseEnds = kteStreamWorker::now() + std::min<qint64>(qint64(nextSleep) * pauseUnitMs, INT32_MAX);
  reschedule();
}

void kteStream::pauseOver() {
  pauseEnds = -1;
  if (retryingDescriptors) {
    retryingDescriptors = false;
    attemptConnection();
    return;
  }
  // Every attempt makes the next pause longer, also one the caster answers: an answer is no
  // proof of a stream (a caster may answer and then break, or send nothing). Only data that
  // keep coming (sessionData) bring the pauses back to 1 s.
  nextSleep = std::min(nextSleep * 2, longestPause) + int(QRandomGenerator::global()->bounded(6));
  ++attempts;
  attemptConnection();
}

void kteStream::streamLost(const QByteArray& lost) {
  if (!lost.isEmpty()) {
    emit newMessage(_staID + ": " + lost + ", reconnecting");
  }
  startReconnecting();
}

// What the decoder made of a read besides its records: the station's information goes to the
// record sink (before the records), and a stream that has delivered no record for a while is
// named in the log with what it carries.
void kteStream::afterDecode() {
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
void kteStream::handOver() {
  int clockWeek = 0;
  double clockSeconds = 0.0;
  if (!decoder->obsList.empty()) {
    currentGpsTime(clockWeek, clockSeconds);
  }
  // The good records stay in the decoder's list, in their order, which is then handed on whole.
  std::vector<Observation>& list = decoder->obsList;
  size_t kept = 0;
  // Records of one epoch are counted in the status together (one sample of latency per epoch).
  int epochRecords = 0;
  double epochSeconds = 0.0;
  double epochClock = 0.0;
  QByteArray epochSystems;
  for (size_t i = 0; i < list.size(); ++i) {
    const Observation* obs = &list[i];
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
    if (kept != i) {
      list[kept] = std::move(list[i]);
    }
    ++kept;
  }
  list.resize(kept);
  if (kept > 0) {
    lastRecordCount = kept;
  }
  // The list goes with the batch, room and all: a stream keeps no room for records between reads.
  kteRecordBatch batch(std::move(list));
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
void kteStream::handOverEphemerides() {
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
void kteStream::sendGgaWhenDue(qint64 now) {
  if (ggaDue >= 0 && now >= ggaDue) {
    session->post(kteNtripRequest::ggaSentence(latitude, longitude));
    ggaDue = now + ggaIntervalMs;
  }
}

void kteStream::sessionData() {
  if (state != State::streaming || stopRequested) {
    return;
  }
  QByteArray data = session->readBody(readChunkBytes);
  if (data.isEmpty()) {
    return;
  }
  dataDeadline = kteStreamWorker::now() + timeOut;
  if (!steady && sinceAccepted.isValid() && sinceAccepted.elapsed() >= steadyAfterMs) {
    steady = true;
    nextSleep = 1;
  }
  streamStatus->received(data.size());
  emit newBytes(_staID, double(data.size()));
  // Room for as many records as the last read gave, so that decoding allocates once.
  if (decoder->obsList.capacity() == 0 && lastRecordCount > 0) {
    decoder->obsList.reserve(lastRecordCount);
  }
  const int result = decoder->Decode(data.data(), int(data.size()));
  streamStatus->setMessageTypes(decoder->messageTypes());
  data.clear();
  // Records decoded before a failure are handed on like the others.
  afterDecode();
  // The decoder said why it gave up; the stream is tried afresh.
  if (result == kteDecoder::decodeFailed && !stopRequested) {
    streamLost({});
  }
}

void kteStream::sessionLost() {
  if (state != State::streaming || stopRequested) {
    return;
  }
  // Bytes the caster sent before it closed were data: they were handed out before this.
  streamLost(session->failureText());
}

void kteStream::begin() {
  if (stopRequested) {
    end();
    return;
  }
  // Table look-ups for this caster (registration hint, skeletons) speak to it as this entry does.
  kteSourceTable::setLink(mountPoint.host(), casterPort(), link);
  attemptConnection();
}

void kteStream::onDeadline(qint64 now) {
  wakeAt = -1;
  switch (state) {
    case State::connecting:
      if (session) {
        session->checkDeadline(now);
      }
      break;
    case State::streaming:
      if (dataDeadline >= 0 && now >= dataDeadline) {
        streamLost("Data Timeout");
        return;
      }
      sendGgaWhenDue(now);
      break;
    case State::pausing:
      if (pauseEnds >= 0 && now >= pauseEnds) {
        pauseOver();
        return;
      }
      break;
    default:
      break;
  }
  reschedule();
}

// The worker wakes the stream at its earliest deadline. A deadline that moved later (the data
// time-out, pushed on by every read) needs nothing: the stream, woken too early, looks again.
void kteStream::reschedule() {
  if (state == State::ended || worker == nullptr) {
    return;
  }
  qint64 next = -1;
  const auto consider = [&next](qint64 due) {
    if (due >= 0 && (next < 0 || due < next)) {
      next = due;
    }
  };
  switch (state) {
    case State::connecting:
      if (session) {
        consider(session->deadline());
      }
      break;
    case State::streaming:
      consider(dataDeadline);
      consider(ggaDue);
      break;
    case State::pausing:
      consider(pauseEnds);
      break;
    default:
      break;
  }
  if (next >= 0 && (wakeAt < 0 || next < wakeAt)) {
    wakeAt = next;
    worker->wakeAt(workerId, next);
  }
}
