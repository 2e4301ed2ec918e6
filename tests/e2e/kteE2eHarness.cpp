/*
 * Turns recorded streams and the program's outputs into one comparable form, and runs the program
 * under test. A fixture is decoded byte by byte to find where its epochs end; a test can send
 * those slices to the program and decode the same slices here for the expected records. The ASCII
 * parser, the binary parser and the conversion from decoder records all produce kteE2eRecord, so
 * one source can be compared with another through kteE2eDifference. Decoding holds kteClock at a
 * fixed time while it runs. kteE2eKte takes its settings before start, is then followed through
 * its log and is ended by a signal.
 */
#include "kteE2eHarness.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QtEndian>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>

#include "RTCM2Decoder.h"
#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eFaketime.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

namespace {

std::unique_ptr<kteDecoder> makeDecoder(kteE2eStream::Format format) {
  if (format == kteE2eStream::Rtcm2) {
    return std::make_unique<RTCM2Decoder>();
  }
  return std::make_unique<RTCM3Decoder>();
}

// Decodes bytes in the given pieces; calls done(end of piece, records) for every piece after
// which the decoder completed records.
template <typename Done>
void decodeInPieces(kteE2eStream::Format format, QByteArray bytes, int piece, Done done) {
  // The text parses as local time; setTimeSpec then relabels the same digits as UTC without
  // converting them, so the result does not depend on the machine's time zone.
  QDateTime start = QDateTime::fromString(kteE2eStart, "yyyy-MM-dd hh:mm:ss");
  start.setTimeSpec(Qt::UTC);
  kteClock::setFixed(start);
  std::unique_ptr<kteDecoder> decoder = makeDecoder(format);
  for (qsizetype at = 0; at < bytes.size(); at += piece) {
    // The last piece may be shorter: 200 bytes in pieces of 97 go in as 97, 97 and 6.
    const int n = int(std::min<qsizetype>(piece, bytes.size() - at));
    // A failed chunk makes the stream thread reconnect with the same decoder; so do we.
    decoder->Decode(bytes.data() + at, n);
    if (!decoder->obsList.empty()) {
      std::vector<Observation> records;
      for (Observation& obs : decoder->obsList) {
        records.push_back(obs);
      }
      // Emptied after each piece, so that no record is handed to done twice.
      decoder->obsList.clear();
      done(at + n, records);
    }
  }
  kteClock::reset();
}

// Goes through an integer and memcpy because p may be unaligned (records in the feed are 121 bytes
// apart) and the feed is little-endian whatever the host is.
double readDouble(const char* p) {
  const quint64 bits = qFromLittleEndian<quint64>(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

qint32 readInt(const char* p) { return qFromLittleEndian<qint32>(p); }

}  // namespace

qint64 kteE2eKey(const Observation& obs) {
  // Rounding may carry into the next week, which the sum absorbs: week 1618 with 604799.99999995 s
  // gives the same key as week 1619 with 0 s.
  return qint64(obs.gpsWeek) * 604800 + qint64(std::floor(obs.gpsSeconds + 0.5));
}

qint64 kteE2eKey(const QString& gpsTime) {
  const QDateTime t = QDateTime::fromString(gpsTime, "yyyy-MM-dd hh:mm:ss");
  // Days since the start of GPS time times 86400 equal weeks times 604800 plus seconds of the
  // week, so both overloads agree. 2011-01-15 02:14:40 is day 11332, second 8080: 979092880, which
  // is also week 1618, second 526480. The input is GPS time already, so no leap seconds enter.
  return QDate(1980, 1, 6).daysTo(t.date()) * 86400 + t.time().msecsSinceStartOfDay() / 1000;
}

int kteE2eStream::indexOf(qint64 key) const {
  // Relies on keys ascending. A key between two epochs gives the later one; a key past the last
  // gives count(), which suits the exclusive end of a range but not its start.
  for (int i = 0; i < keys.size(); ++i) {
    if (keys[i] >= key) return i;
  }
  return int(keys.size());
}

qint64 kteE2eRecord::key() const { return qint64(week) * 604800 + qint64(std::floor(seconds + 0.5)); }

kteE2eStream kteE2eStream::load(const QString& fixture, Format format) {
  kteE2eStream s;
  s.format = format;
  s.bytes = kteE2eFileBytes(kteTestEnv::dataFile(fixture));
  qint64 lastKey = -1;
  // Pieces of one byte make end the exact byte after which the decoder completed the records;
  // larger pieces would blur the cuts.
  decodeInPieces(format, s.bytes, 1, [&](qsizetype end, const std::vector<Observation>& records) {
    const qint64 key = kteE2eKey(records.front());
    if (key == lastKey && !s.ends.isEmpty()) {
      s.ends.last() = end;  // more of the same second (GLONASS after GPS)
    } else {
      s.ends.append(end);
      s.keys.append(key);
    }
    lastKey = key;
  });
  if (!s.ends.isEmpty()) {
    // Bytes after the last completed record go to the last epoch, so epochs(0, count()) is the
    // whole recording.
    s.ends.last() = s.bytes.size();
  }
  return s;
}

QByteArray kteE2eStream::epochs(int from, int to) const {
  // Needs to between 1 and count(). With ends 100, 250 and 400, epochs(1, 3) is the 300 bytes from
  // 100 up to 400.
  const qsizetype begin = from == 0 ? 0 : ends[from - 1];
  return bytes.mid(begin, ends[to - 1] - begin);
}

std::vector<Observation> kteE2eStream::decodeBytes(const QByteArray& input) const {
  std::vector<Observation> all;
  decodeInPieces(format, input, 97, [&](qsizetype, const std::vector<Observation>& records) {
    all.insert(all.end(), records.begin(), records.end());
  });
  return all;
}

std::vector<kteE2eSecond> kteE2eParseAscii(const QByteArray& text, QString& problem) {
  problem.clear();
  std::vector<kteE2eSecond> seconds;
  if (!text.isEmpty() && !text.endsWith('\n')) {
    problem = "the ASCII file ends in the middle of a line";
    return {};
  }
  const QList<QByteArray> lines = text.split('\n');
  bool inSecond = false;
  // Text ending in a newline splits into one extra empty element, which the bound leaves out.
  // Empty text therefore gives no seconds and no problem.
  for (int i = 0; i + 1 < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line == "A") {
      if (inSecond) {
        problem = QString("line %1: A inside a second").arg(i + 1);
        return {};
      }
      inSecond = true;
      seconds.emplace_back();
      continue;
    }
    if (line == "C") {
      // Refusing a second without records lets kteE2eDifference call front() on each parsed
      // second.
      if (!inSecond || seconds.back().empty()) {
        problem = QString("line %1: C without records").arg(i + 1);
        return {};
      }
      inSecond = false;
      continue;
    }
    // Station, satellite, week, seconds, eight values and two SNR numbers make 14 fields. The
    // satellite is a letter and at least two digits: "G05" becomes system G, number 5.
    const QList<QByteArray> f = line.simplified().split(' ');
    if (!inSecond || f.size() != 14 || f[1].size() < 3) {
      problem = QString("line %1 is no record line: %2").arg(i + 1).arg(QString::fromLatin1(line));
      return {};
    }
    kteE2eRecord r;
    r.station = f[0];
    r.sys = f[1][0];
    r.num = f[1].mid(1).toInt();
    r.week = f[2].toInt();
    r.seconds = f[3].toDouble();
    for (int k = 0; k < 8; ++k) r.values[k] = f[4 + k].toDouble();
    r.snr1 = f[12].toInt();
    r.snr2 = f[13].toInt();
    seconds.back().push_back(r);
  }
  if (inSecond) {
    problem = "the ASCII file ends inside a second";
    return {};
  }
  return seconds;
}

std::vector<kteE2eSecond> kteE2eParseBinary(const QByteArray& bytes, QString& problem) {
  problem.clear();
  std::vector<kteE2eSecond> seconds;
  qsizetype at = 0;
  while (at < bytes.size()) {
    if (bytes[at] != 'A') {
      problem = QString("byte %1: no A").arg(at);
      return {};
    }
    ++at;
    kteE2eSecond second;
    while (at < bytes.size() && bytes[at] == 'B') {
      // A record is its tag byte and 120 bytes of body; checking both first keeps the fixed
      // offsets below inside the buffer.
      if (at + 1 + 120 > bytes.size()) {
        problem = "the feed ends inside a record";
        return {};
      }
      const char* p = bytes.constData() + at + 1;
      kteE2eRecord r;
      // The station field takes bytes 4 to 24 of the body, so byte 24 must be its terminator and
      // the system letter follows at 25.
      if (readInt(p) != 0 || p[24] != 0) {
        problem = QString("byte %1: flags or station terminator not zero").arg(at);
        return {};
      }
      r.station = QByteArray(p + 4, int(qstrnlen(p + 4, 21)));
      r.sys = p[25];
      r.num = readInt(p + 28);
      r.week = readInt(p + 36);
      r.seconds = readDouble(p + 40);
      // Eight doubles from offset 48 end at 112, where the two SNR integers begin; the second ends
      // at 120, the body's length.
      for (int k = 0; k < 8; ++k) r.values[k] = readDouble(p + 48 + 8 * k);
      r.snr1 = readInt(p + 112);
      r.snr2 = readInt(p + 116);
      second.push_back(r);
      at += 121;
    }
    // Also reached when the bytes run out after a whole record, so a feed cut between records is
    // reported rather than returned short.
    if (at >= bytes.size() || bytes[at] != 'C' || second.empty()) {
      problem = QString("byte %1: second not closed by C").arg(at);
      return {};
    }
    ++at;
    seconds.push_back(second);
  }
  return seconds;
}

kteE2eRecord kteE2eFromObservation(const Observation& obs, const QByteArray& station) {
  kteE2eRecord r;
  r.station = station;
  r.sys = obs.satSys;
  r.num = obs.satNum;
  r.week = obs.gpsWeek;
  r.seconds = obs.gpsSeconds;
  // The order must match the value columns of the ASCII line and of the binary record, since
  // differences are taken index by index.
  const double values[8] = {obs.C1, obs.C2, obs.P1, obs.P2, obs.L1, obs.L2, obs.S1, obs.S2};
  std::copy(values, values + 8, r.values);
  r.snr1 = obs.SNR1;
  r.snr2 = obs.SNR2;
  return r;
}

QString kteE2eDifference(const kteE2eRecord& a, const kteE2eRecord& b) {
  auto name = [](const kteE2eRecord& r) {
    return QString("%1 %2%3 %4 %5")
        .arg(QString::fromLatin1(r.station))
        .arg(QLatin1Char(r.sys))
        .arg(r.num)
        .arg(r.week)
        .arg(r.seconds, 0, 'f', 7);
  };
  // Rounding to 7 decimals moves the seconds by up to half a unit, 0.5e-7; the extra 1e-9 covers
  // floating-point error. The values below get 0.0005 for their 3 decimals in the same way.
  if (a.station != b.station || a.sys != b.sys || a.num != b.num || a.week != b.week ||
      std::fabs(a.seconds - b.seconds) > 0.5e-7 + 1e-9 || a.snr1 != b.snr1 || a.snr2 != b.snr2) {
    return name(a) + " against " + name(b);
  }
  for (int k = 0; k < 8; ++k) {
    if (std::fabs(a.values[k] - b.values[k]) > 0.0005 + 1e-6) {
      return name(a) +
             QString(": value %1 is %2 against %3").arg(k).arg(a.values[k], 0, 'f', 4).arg(b.values[k], 0, 'f', 4);
    }
  }
  return QString();
}

QString kteE2eDifference(const std::vector<kteE2eSecond>& a, const std::vector<kteE2eSecond>& b) {
  // The common part is compared before the lengths, so the message names the first second that
  // differs rather than just two unequal counts.
  for (size_t s = 0; s < std::min(a.size(), b.size()); ++s) {
    if (a[s].size() != b[s].size()) {
      return QString("second %1 (key %2): %3 records against %4")
          .arg(s)
          .arg(a[s].front().key())
          .arg(a[s].size())
          .arg(b[s].size());
    }
    for (size_t r = 0; r < a[s].size(); ++r) {
      const QString d = kteE2eDifference(a[s][r], b[s][r]);
      if (!d.isEmpty()) {
        return QString("second %1 record %2: ").arg(s).arg(r) + d;
      }
    }
  }
  if (a.size() != b.size()) {
    return QString("%1 seconds against %2").arg(a.size()).arg(b.size());
  }
  return QString();
}

std::vector<kteE2eSecond> kteE2eReleased(const std::vector<std::pair<QByteArray, Observation>>& arrivals, int w) {
  // The map sorts the seconds by key whatever order the stations' records came in. A record counts
  // for its second however late it stands in arrivals.
  std::map<qint64, kteE2eSecond> byKey;
  qint64 newest = 0;
  for (const auto& [station, obs] : arrivals) {
    byKey[kteE2eKey(obs)].push_back(kteE2eFromObservation(obs, station));
    newest = std::max(newest, kteE2eKey(obs));
  }
  std::vector<kteE2eSecond> released;
  for (auto& [key, records] : byKey) {
    // With w = 2 and newest key 1000, second 998 is released while 999 and 1000 are still held.
    if (key <= newest - w) {
      released.emplace_back(records.rbegin(), records.rend());
    }
  }
  return released;
}

void kteE2eExpectFlatMemory(long earlyKb, long lateKb) {
#if defined(__SANITIZE_ADDRESS__)
  // Its quarantine and per-thread caches keep freed memory, so resident memory tells nothing of
  // the program's own there; the plain build checks it.
  (void)earlyKb;
  (void)lateKb;
#else
  constexpr long allowedGrowthKb = 16 * 1024;
  std::cout << "VmRSS " << earlyKb << " kB early, " << lateKb << " kB late" << std::endl;
  // An unreadable process gives -1; without these two checks, two failed readings would differ by
  // 0 and pass.
  ASSERT_GT(earlyKb, 0);
  ASSERT_GT(lateKb, 0);
  EXPECT_LT(lateKb - earlyKb, allowedGrowthKb) << "VmRSS " << earlyKb << " kB early, " << lateKb << " kB late";
#endif
}

long kteE2eRssKb(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

int kteE2eConnectionsOn(quint16 port) {
  int n = 0;
  // IPv4 clients of a dual-stack listener are listed in tcp6, so both tables count.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile f(table);
    if (!f.open(QIODevice::ReadOnly)) {
      continue;
    }
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
      const QList<QByteArray> fields = lines[i].simplified().split(' ');
      if (fields.size() < 4) continue;
      const QByteArray local = fields[1];
      const int colon = int(local.lastIndexOf(':'));
      // Address and port are hexadecimal, port 8080 reading as 1F90, and state 01 is established.
      // Matching only the local side counts a loopback connection once, though both its ends are
      // listed.
      if (colon > 0 && local.mid(colon + 1).toUInt(nullptr, 16) == port && fields[3] == "01") {
        ++n;
      }
    }
  }
  return n;
}

void kteE2eArrive(std::vector<std::pair<QByteArray, Observation>>& arrivals, const QByteArray& station,
                  const std::vector<Observation>& records, const QByteArray& systems) {
  for (const Observation& obs : records) {
    if (systems.contains(obs.satSys)) arrivals.emplace_back(station, obs);
  }
}

QByteArray kteE2eGarbage(int size, quint32 seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  // A zero state would stay zero through the shifts and xors, so seed 0 gives the same bytes as
  // seed 1.
  quint32 x = seed ? seed : 1;
  for (int i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

quint16 kteE2eFreePort() {
  QTcpServer probe;
  // Port 0 lets the system choose. The probe closes on return so that the caller can bind the
  // port, and nothing reserves it from then on.
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

bool kteE2eConnectFeed(QTcpSocket& client, quint16 port, int ms) {
  return kteTestCaster::waitFor(
      [&] {
        // A refused attempt falls back to the unconnected state and is started anew; one still
        // under way is left to finish.
        if (client.state() == QAbstractSocket::UnconnectedState) client.connectToHost("127.0.0.1", port);
        return client.waitForConnected(200);
      },
      ms);
}

QByteArray kteE2eFileBytes(const QString& path) {
  QFile f(path);
  // A missing file reads as empty, which kteE2eParseAscii takes for zero seconds, so tests can
  // poll an output before it exists.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject kteE2eStreamIn(const QByteArray& json, const QString& station) {
  for (const QJsonValue& v : QJsonDocument::fromJson(json).object()["streams"].toArray()) {
    if (v.toObject()["station"].toString() == station) {
      return v.toObject();
    }
  }
  return {};
}

void kteE2ePacer::next(int ms) {
  // Due times add up from the start, so a late tick does not shift later ones: at 2500 ms with
  // 2000 due there is no wait, and the next tick waits 500 ms for 3000.
  due += ms;
  const qint64 left = due - clock.elapsed();
  if (left > 0) {
    kteTestCaster::waitFor([] { return false; }, int(left));
  }
}

kteE2eKte::kteE2eKte() {
  // With KTE_KEEP set, the log and outputs stay on disk after the test for inspection.
  if (qEnvironmentVariableIsSet("KTE_KEEP")) dir.setAutoRemove(false);
  QDir(dir.path()).mkdir("rinex");
}

void kteE2eKte::start(const QStringList& mountPoints, const QString& interval, quint16 outPort, const QString& moment) {
  set("logFile", logFile());
  set("outFile", asciiFile());
  set("rnxPath", rinex ? rinexDir() : QString());
  set("rnxIntr", interval);
  set("waitTime", waitTime);
  if (outPort != 0) set("outPort", QString::number(outPort));
  set("mountPoints", mountPoints);
  QStringList wrapper = kteE2eFaketime::wrapper(moment);
  // A sanitizer build keeps freed memory aside (256 MiB by default) before reusing it; a small
  // quarantine lets resident memory show what the program itself holds.
  for (QString& arg : wrapper) {
    // Options in this variable are joined by colons, so this extends what the wrapper already
    // passes.
    if (arg.startsWith("ASAN_OPTIONS=")) arg += ":quarantine_size_mb=16";
  }
  proc.start(arguments, wrapper);
}

bool kteE2eKte::waitForLog(const QByteArray& text, int count, int ms) const {
  // Counts over the whole log, not from the moment of the call: to wait for a repeated message,
  // ask for the total.
  return kteTestCaster::waitFor([&] { return logCount(text) >= count; }, ms);
}

qint64 kteE2eKte::signalAndWait(int sig) {
  QElapsedTimer t;
  t.start();
  // No process (it never started, or ended on its own) has the id 0, and kill(0) would signal
  // the test runner's whole process group.
  const qint64 id = pid();
  if (id <= 0) {
    return -1;
  }
  ::kill(pid_t(id), sig);
  // On a timeout the process is left running. A quick end may measure 0 ms, so callers test for >=
  // 0.
  if (!proc.waitForFinished(5000)) {
    return -1;
  }
  return t.elapsed();
}
