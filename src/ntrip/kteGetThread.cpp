#include "kteGetThread.h"

#include <locale.h>

#include <QDeadlineTimer>
#include <QMetaType>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "RTCM2Decoder.h"
#include "RTCM3Decoder.h"
#include "RTIGSDecoder.h"
#include "kteApp.h"
#include "kteClock.h"
#include "kteRecordSink.h"
#include "kteSourceTable.h"
#include "kteStop.h"
#include "kteUtils.h"
#include "kteZeroDecoder.h"

namespace {

// A caster's answer line as the log quotes it. It comes from outside and may be any bytes: control
// characters (terminal escapes, NUL, bare carriage returns inside the line) become "?", so that
// the log stays readable text; the line end it came with is kept.
QByteArray quotedAnswer(QByteArray line) {
  qsizetype end = line.size();
  if (line.endsWith("\r\n")) {
    end -= 2;
  } else if (line.endsWith('\n')) {
    end -= 1;
  }
  for (qsizetype i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      line[i] = '?';
    }
  }
  return line;
}

// The platform's decimal text conversion, but always with a point as the decimal separator:
// the desktop's locale must not turn 50.09 into 50.
double toDouble(const QByteArray& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const double value = strtod_l(text.constData(), nullptr, cLocale);
  // A position that is no number, or an absurd one, is sent as 0 rather than overflowing the
  // degree fields.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e6) {
    return 0.0;
  }
  return value;
}

QByteArray ggaSentence(const QByteArray& latitude, const QByteArray& longitude) {
  double lat = toDouble(latitude);
  double lon = toDouble(longitude);
  char latLetter = 'N';
  char lonLetter = 'E';
  if (lon > 180.0) {
    lon = -(lon - 360.0);
    lonLetter = 'W';
  }
  if (lon < 0.0 && lon >= -180.0) {
    lon = std::fabs(lon);
    lonLetter = 'W';
  }
  if (lon < -180.0) {
    lon += 360.0;
    lonLetter = 'E';
  }
  if (lat < 0.0) {
    lat = std::fabs(lat);
    latLetter = 'S';
  }
  const int latDeg = int(lat);
  const int lonDeg = int(lon);
  const double latMin = (lat - latDeg) * 60.0;
  const double lonMin = (lon - lonDeg) * 60.0;
  const QTime now = kteClock::nowUtc().time();

  char body[160];
  std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d,%02d%07.4f,%c,%03d%07.4f,%c,1,05,1.00,+00100,M,10.000,M,,",
                now.hour(), now.minute(), now.second(), latDeg, latMin, latLetter, lonDeg, lonMin, lonLetter);
  unsigned char sum = 0;
  for (const char* p = body; *p != '\0'; ++p) {
    sum ^= static_cast<unsigned char>(*p);
  }
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02x\r\n", sum);
  return QByteArray("$") + body + tail;
}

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

QTcpSocket* kteGetThread::request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                                  const QByteArray& nmea, int timeOut, QString& msg, const kteProxy& proxy) {
  const QString& proxyHost = proxy.host;
  const int proxyPort = proxy.port;

  // A URL without a port (a skeleton address) means the HTTP port.
  const int port = mountPoint.port(80);
  auto socket = std::make_unique<QTcpSocket>();
  // The proxy setting is ours to apply; the toolkit must not add one of its own.
  socket->setProxy(QNetworkProxy::NoProxy);
  if (proxyHost.isEmpty()) {
    socket->connectToHost(mountPoint.host(), quint16(port));
  } else {
    socket->connectToHost(proxyHost, quint16(proxyPort));
  }
  if (!kteStop::waitForConnected(*socket, timeOut)) {
    msg += "Connect timeout\n";
    return nullptr;
  }

  // Credentials are percent-decoded to their bytes, so reserved characters can be configured.
  const QByteArray user = QByteArray::fromPercentEncoding(mountPoint.userName(QUrl::FullyEncoded).toLatin1());
  const QByteArray password = QByteArray::fromPercentEncoding(mountPoint.password(QUrl::FullyEncoded).toLatin1());

  // The path goes out percent-encoded: no blank or line end of a configured name can reach the
  // request line or add a header.
  const QByteArray path = mountPoint.path(QUrl::FullyEncoded).toLatin1();
  QByteArray req = "GET ";
  if (proxyHost.isEmpty()) {
    req += path.startsWith('/') ? path : QByteArray("/");
  } else {
    QUrl target;
    target.setScheme("http");
    target.setHost(mountPoint.host());
    target.setPort(mountPoint.port());
    target.setPath(mountPoint.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    req += target.toEncoded();
  }
  req += " HTTP/1.0\r\n";
  req += "User-Agent: NTRIP " + kteApp::kteVersion() + "\r\n";
  req += "Authorization: Basic " + (user + ":" + password).toBase64() + "\r\n";
  const bool skeleton = path.indexOf(".skl", 1) > 0;
  if (skeleton) {
    req += "Host: " + mountPoint.host(QUrl::FullyEncoded).toLatin1() + "\r\n";
  }
  req += "\r\n";
  if (nmea == "yes" && path.size() > 2 && !skeleton) {
    req += ggaSentence(latitude, longitude);
  }

  socket->write(req);
  if (!kteStop::waitForBytesWritten(*socket, timeOut)) {
    msg += "Write timeout\n";
    return nullptr;
  }
  return socket.release();
}

kteGetThread::kteGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
                           const QByteArray& longitude, const QByteArray& nmea, int iMount)
    : mountPoint(mountPoint), format(format), latitude(latitude), longitude(longitude), nmea(nmea), iMount(iMount) {
  // Records cross to the synchroniser's thread through queued connections.
  qRegisterMetaType<Observation*>("Observation*");

  plainStaID = mountPoint.path().mid(1).toLatin1();
  _staID = plainStaID;
}

kteGetThread::~kteGetThread() {
  stop();
  wait();
  delete socket;
  delete decoder;
}

void kteGetThread::setRecordSink(std::unique_ptr<kteRecordSink> sink) { recordSink = std::move(sink); }

void kteGetThread::stop() {
  stopRequested = true;
  kteStop::wake(&stopRequested);
}

void kteGetThread::setDecoder(GPSDecoder* testDecoder) {
  delete decoder;
  decoder = testDecoder;
  listenToDecoder();
}

void kteGetThread::listenToDecoder() {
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

void kteGetThread::report(const QByteArray& kind, double value, const QByteArray& text,
                          const kteMessageLimiter::Describe& describe) {
  if (limiter.admit(kind, value, describe)) {
    emit newMessage(_staID + ": " + text);
  }
}

QList<int> kteGetThread::pausesTaken() const {
  QMutexLocker lock(&pausesMutex);
  return pauses;
}

// Reads one answer line, waiting for it until the deadline. A line that does not end within
// maxAnswerLineBytes is taken cut there, so that an endless line cannot hold the thread.
void kteGetThread::readAnswerLine(QByteArray& line, bool& complete, const QDeadlineTimer& deadline) {
  complete = false;
  while (!socket->canReadLine() && socket->bytesAvailable() < maxAnswerLineBytes) {
    if (!kteStop::waitForReadyRead(*socket, int(std::max<qint64>(deadline.remainingTime(), 0))) ||
        deadline.hasExpired()) {
      if (!socket->canReadLine() && socket->bytesAvailable() < maxAnswerLineBytes) {
        return;
      }
      break;
    }
  }
  line = socket->readLine(maxAnswerLineBytes + 1);
  complete = true;
}

QByteArray kteGetThread::registrationPage() {
  QStringList lines;
  kteSourceTable::getFullTable(mountPoint.host(), mountPoint.port(80), lines, true, proxy);
  QString network;
  bool found = false;
  for (const QString& line : lines) {
    if (!line.startsWith("STR")) {
      continue;
    }
    const QStringList fields = line.split(';', Qt::KeepEmptyParts);
    if (fields.size() >= 8 && fields[1] == QString::fromLatin1(plainStaID)) {
      network = fields[7];
      found = true;
      break;
    }
  }
  if (!found) {
    return {};
  }
  for (const QString& line : lines) {
    if (!line.startsWith("NET")) {
      continue;
    }
    const QStringList fields = line.split(';', Qt::KeepEmptyParts);
    if (fields.size() >= 8 && fields[1] == network) {
      return fields[7].toLatin1();
    }
  }
  return {};
}

kteGetThread::InitResult kteGetThread::initRun() {
  QString msg;
  socket = request(mountPoint, latitude, longitude, nmea, timeOut, msg, proxy);
  if (socket == nullptr) {
    return InitResult::retry;
  }
  // No answer and no stream chunk can grow the socket's buffer past this.
  socket->setReadBufferSize(readChunkBytes);

  QByteArray line;
  bool complete = false;
  readAnswerLine(line, complete, QDeadlineTimer(timeOut));
  if (stopRequested) {
    return InitResult::retry;
  }
  if (!complete) {
    emit newMessage(_staID + ": Response Timeout");
    return InitResult::retry;
  }

  // An HTTP proxy answers first with its own status line and header; the caster's answer line
  // follows the header's empty line. Header and answer line together get one time-out, so that
  // a proxy trickling header lines cannot hold the thread.
  if (!line.contains("ICY 200 OK") && line.contains("200 OK")) {
    const QDeadlineTimer deadline(timeOut);
    bool headerEnded = false;
    for (int n = 0; n < maxProxyHeaderLines; ++n) {
      QByteArray header;
      readAnswerLine(header, complete, deadline);
      if (!complete) {
        break;
      }
      if (header.trimmed().isEmpty()) {
        headerEnded = true;
        break;
      }
    }
    if (headerEnded) {
      QByteArray answer;
      readAnswerLine(answer, complete, deadline);
      if (complete) {
        line = answer;
      }
    }
    if (stopRequested) {
      return InitResult::retry;
    }
  }

  if (line.contains("Unauthorized")) {
    const QByteArray webReg = registrationPage();
    emit newMessage(_staID + ": Caster Response: " + quotedAnswer(line) +
                    "          Adjust User-ID and Password Register, see\n          " + webReg);
    return InitResult::fatal;
  }
  if (!line.startsWith("ICY 200 OK")) {
    emit newMessage(_staID + ": Wrong Caster Response:\n" + quotedAnswer(line));
    return InitResult::retry;
  }

  if (decoder == nullptr) {
    if (format.contains("RTCM_2")) {
      emit newMessage(_staID + ": Get Data in RTCM 2.x format");
      decoder = new RTCM2Decoder();
    } else if (format.contains("RTCM_3")) {
      emit newMessage(_staID + ": Get Data in RTCM 3.0 format");
      decoder = new RTCM3Decoder();
    } else if (format.contains("RTIGS")) {
      emit newMessage(_staID + ": Get Data in RTIGS format");
      decoder = new RTIGSDecoder();
    } else if (format.contains("SP3") || format.contains("ZERO")) {
      emit newMessage(_staID + ": Get Data in original format");
      decoder = new kteZeroDecoder(QString::fromLatin1(_staID), rawDirectory);
    } else {
      emit newMessage(_staID + ": Unknown data format " + format);
      return InitResult::fatal;
    }
    listenToDecoder();
  }
  return InitResult::connected;
}

// Pauses and tries again until a connection is on; false when the thread was asked to stop.
bool kteGetThread::tryReconnect() {
  if (recordSink) {
    recordSink->reconnecting();
  }
  for (;;) {
    delete socket;
    socket = nullptr;
    {
      QMutexLocker lock(&pausesMutex);
      pauses.append(nextSleep);
    }
    if (!kteStop::sleep(int(std::min<qint64>(qint64(nextSleep) * pauseUnitMs, INT32_MAX)))) {
      return false;
    }
    if (initRun() == InitResult::connected) {
      break;
    }
    if (stopRequested) {
      return false;
    }
    nextSleep = std::min(nextSleep * 2, 256) + int(QRandomGenerator::global()->bounded(6));
  }
  nextSleep = 1;
  return true;
}

// Checks every listed record against the clock and hands the good ones on.
void kteGetThread::handOver() {
  for (int i = 0; i < decoder->obsList.size(); ++i) {
    Observation* obs = decoder->obsList[i];
    int week = 0;
    double sec = 0.0;
    currentGPSWeeks(week, sec);
    const double offset = (double(obs->GPSWeek) - week) * 604800.0 + (obs->GPSWeeks - sec);
    if (obs->GPSWeek > week) {
      week += 1;
      sec -= 604800.0;
    }
    if (obs->GPSWeek < week) {
      week -= 1;
      sec += 604800.0;
    }
    if (obs->GPSWeek != week || std::fabs(sec - obs->GPSWeeks) > 600.0) {
      report("epoch", offset, "Wrong observation epoch, " + offClock(offset, offset),
             [staID = _staID](const kteMessageLimiter::Summary& s) {
               return staID + ": " + QByteArray::number(s.count) + " more records with wrong epoch in the last " +
                      QByteArray::number(s.seconds) + " s, " + offClock(s.lowest, s.highest);
             });
      delete obs;
      continue;
    }
    if (recordSink) {
      recordSink->newRecord(*obs);
    }
    emit newBytes(_staID, 120.0);
    emit newObs(_staID, i == 0, obs);
  }
  decoder->obsList.clear();
  for (const QByteArray& line : limiter.due()) {
    emit newMessage(line);
  }
}

void kteGetThread::run() {
  kteStop::bind(&stopRequested);
  const InitResult r = initRun();
  if (r == InitResult::fatal) {
    emit error(_staID);
  } else {
    bool on = true;
    if (r == InitResult::retry && !stopRequested) {
      emit newMessage(_staID + ": initRun failed, reconnecting");
      on = tryReconnect();
    }
    while (on && !stopRequested) {
      // Bytes the caster sent before it closed are still data: they are read before the
      // connection is given up.
      if (socket->bytesAvailable() == 0 && socket->state() != QAbstractSocket::ConnectedState) {
        emit newMessage(_staID + ": Socket not connected, reconnecting");
        on = tryReconnect();
        continue;
      }
      if (socket->bytesAvailable() == 0) {
        kteStop::waitForReadyRead(*socket, timeOut);
        if (stopRequested) {
          break;
        }
        if (socket->bytesAvailable() == 0) {
          emit newMessage(_staID + ": Data Timeout, reconnecting");
          on = tryReconnect();
          continue;
        }
      }
      QByteArray data = socket->read(readChunkBytes);
      const int result = decoder->Decode(data.data(), int(data.size()));
      data.clear();
      // Records decoded before a failure are handed on like the others.
      handOver();
      if (result == GPSDecoder::decodeFailed) {
        on = tryReconnect();
      }
    }
  }
  // The socket belongs to this thread and goes with it.
  delete socket;
  socket = nullptr;
  kteStop::unbind();
}
