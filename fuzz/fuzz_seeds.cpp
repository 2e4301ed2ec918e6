// Writes the generated seeds of the fuzz targets into fuzz/corpus (scripts/make-fuzz-seeds.sh
// runs it and cuts the recorded ones): RTCM 3 messages of every kind the decoder reads for the
// systems no recording here carries, with the tests' own encoders, and the first complete epochs
// of the RTCM 2 recording. The results are committed; run it again only to change them.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <vector>

#include "RTCM2Decoder.h"
#include "kteClock.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3MsmEncoder.h"

namespace {

using Enc = kteRtcm3Encoder;
using Msm = kteRtcm3MsmEncoder;

// The fuzz target's clock, 2011-01-15 02:27:30 UTC: Saturday, GPS - UTC 15 s.
constexpr uint32_t t0 = (6 * 86400 + 2 * 3600 + 27 * 60 + 30 + 15) * 1000u;
constexpr int gpsMinusUtc = 15;

// A seed as the stream targets read it (kteFuzzInput): each read's length byte, then its bytes;
// reads of 0 take all the bytes at once.
QByteArray reads(const QByteArray& bytes, int length = 0) {
  if (length == 0) {
    return QByteArray(1, '\0') + bytes;
  }
  QByteArray out;
  for (qsizetype at = 0; at < bytes.size(); at += length) {
    const QByteArray piece = bytes.mid(at, length);
    out += char(piece.size()) + piece;
  }
  return out;
}

bool write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s: %lld bytes\n", qPrintable(path), static_cast<long long>(bytes.size()));
  return true;
}

// Signal IDs of two or three signals each system's table names (RTCM3Signals.cpp).
std::vector<int> signalIds(int system) {
  switch (system) {
    case 0:
      return {2, 10, 16};  // GPS 1C 2W 2L
    case 1:
      return {2, 8};  // GLONASS 1C 2C
    case 2:
      return {2, 15, 23};  // Galileo 1C 7Q 5Q
    case 3:
      return {2, 16, 23};  // QZSS 1C 2L 5Q
    default:
      return {2, 8, 14};  // BeiDou 2I 6I 7I
  }
}

uint32_t timeField(int system, uint32_t t) {
  if (system == 1) {
    return Enc::glonassTimeOfDay(t, gpsMinusUtc);
  }
  return system == 4 ? t - 14000 : t;
}

// Three epochs of one system's MSM of the kind: four satellites, lock kept, then lost on one
// signal, a half cycle, a "no value" range and rate; GLONASS with its channels.
QByteArray msmEpochs(int system, int kind) {
  QByteArray out;
  for (int e = 0; e < 3; ++e) {
    Msm::Message m;
    static const int firstType[] = {1070, 1080, 1090, 1110, 1120};  // 1100: SBAS, not read
    m.type = firstType[system] + kind;
    m.time = timeField(system, t0 + 1000u * e);
    m.station = 7;
    for (int s = 0; s < 4; ++s) {
      Msm::Satellite sat;
      sat.id = system == 1 ? 3 + 5 * s : 1 + 9 * s;
      sat.extended = system == 1 ? 7 + s - 2 : 0;
      sat.noRoughRate = (e == 2 && s == 3);
      int k = 0;
      for (int id : signalIds(system)) {
        Msm::Cell cell;
        cell.signalId = id;
        const double range = 20000000.0 + 1234567.891 * s + 2.5 * k + 300.0 * e;
        cell.pseudorange = (e == 1 && s == 2 && k == 1) ? 0.0 : range;
        cell.phaseRange = range + 150.0 + 0.5 * k;
        cell.rangeRate = -432.1234 + 100.0 * s;
        cell.noRate = (e == 2 && k == 2);
        cell.lock = e == 2 && s == 1 ? 0 : 5 + e;
        cell.halfCycle = (s == 0 && k == 1);
        cell.cnr = 38.0625 + 2 * k;
        sat.cells.append(cell);
        ++k;
      }
      m.satellites.append(sat);
    }
    out += Enc::frame(Msm::payload(m));
  }
  return out;
}

// The legacy messages the recordings lack (1002, 1010) and every station message.
QByteArray legacyAndStation() {
  QByteArray out;
  out += Enc::frame(Enc::stationPosition(1005, 4075580.0, 931854.0, 4801568.0));
  out += Enc::frame(Enc::stationPosition(1006, 4075580.0, 931854.0, 4801568.0, 1.234));
  out += Enc::frame(Enc::antennaDescriptor(1007, "LEIAR25.R3      LEIT"));
  out += Enc::frame(Enc::antennaDescriptor(1008, "TRM59800.00     NONE", "12345"));
  out += Enc::frame(Enc::receiverDescriptor("TRM59800.00     NONE", "12345", "SEPT POLARX5", "5.3.2", "3047"));
  out += Enc::frame(Enc::glonassEphemeris(3, -4));
  out += Enc::frame(Enc::glonassEphemeris(8, 6));
  for (int e = 0; e < 2; ++e) {
    QVector<Enc::Satellite> gps, glonass;
    for (int s = 0; s < 3; ++s) {
      gps.append(Enc::fromObservables(2 + 7 * s, 21000000.0 + 1e6 * s, 110000000.0 + 5e6 * s, 21000003.0 + 1e6 * s,
                                      85700000.0 + 4e6 * s, 42.0, 36.0, Enc::gpsAmbiguityUnit, Enc::gpsWavelengthL1,
                                      Enc::gpsWavelengthL2));
      Enc::Satellite r = Enc::fromObservables(
          3 + 5 * s, 22000000.0 + 1e6 * s, 117000000.0 + 5e6 * s, 22000002.0 + 1e6 * s, 91000000.0 + 4e6 * s, 44.0,
          40.0, Enc::glonassAmbiguityUnit, Enc::glonassWavelengthL1(s - 1), Enc::glonassWavelengthL2(s - 1));
      r.channel = s - 1 + 7;
      glonass.append(r);
    }
    out += Enc::frame(Enc::gpsMessage(1002, t0 + 1000u * e, true, gps));
    out += Enc::frame(Enc::glonassMessage(1010, Enc::glonassTimeOfDay(t0 + 1000u * e, gpsMinusUtc), false, glonass));
  }
  out += Enc::frame(Enc::otherMessage(1019, 58));
  return out;
}

// The bytes of the RTCM 2 recording up to where its decoder has made the records of `epochs`
// epochs, and a few bytes more.
QByteArray rtcm2Epochs(const QByteArray& recording, int epochs) {
  kteClock::setFixed(QDateTime(QDate(2009, 12, 25), QTime(23, 14, 0), Qt::UTC));
  RTCM2Decoder decoder;
  int seen = 0;
  double last = -1;
  for (qsizetype i = 0; i < recording.size(); ++i) {
    char byte = recording[i];
    decoder.Decode(&byte, 1);
    for (const Observation& obs : decoder.obsList) {
      if (obs.gpsSeconds != last) {
        last = obs.gpsSeconds;
        ++seen;
      }
    }
    decoder.obsList.clear();
    if (seen >= epochs) {
      return recording.left(i + 1);
    }
  }
  return recording;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR TEST_DATA_DIR\n");
    return 2;
  }
  const QString corpus = QString::fromLocal8Bit(argv[1]);
  const QString data = QString::fromLocal8Bit(argv[2]);
  static const char* systemNames[] = {"gps", "glonass", "galileo", "qzss", "beidou"};
  bool ok = true;
  for (int system = 0; system < 5; ++system) {
    for (int kind : {4, 5, 7}) {
      ok &= write(QString("%1/rtcm3/msm%2-%3").arg(corpus).arg(kind).arg(systemNames[system]),
                  reads(msmEpochs(system, kind)));
    }
  }
  // Frames split across reads, anywhere in them.
  ok &= write(corpus + "/rtcm3/msm7-galileo-reads-of-13", reads(msmEpochs(2, 7), 13));
  ok &= write(corpus + "/rtcm3/msm5-beidou-reads-of-3", reads(msmEpochs(4, 5), 3));
  ok &= write(corpus + "/rtcm3/legacy-and-station", reads(legacyAndStation()));

  QFile file(data + "/testglo.rtcm2");
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
    return 1;
  }
  // Four epochs: the first may lack the messages sent before the recording began.
  ok &= write(corpus + "/rtcm2/testglo-epochs", reads(rtcm2Epochs(file.readAll(), 5)));
  return ok ? 0 : 1;
}
