// Single-point positions (Debian's rtklib rnx2rtkp) from KTE's RINEX 3 file equal those from
// convbin's RINEX 3 file of the same stream.
//
// The recorded fixtures carry no ephemerides (no 1019), so the stream is made here: a GPS
// constellation of broadcast orbits of its own, written as a RINEX navigation file, and the
// pseudoranges a receiver at a known place would measure from it (light time, Earth rotation and
// the relativistic clock term as the broadcast model has them; no atmosphere, which the solver is
// told), encoded as RTCM 3 1004 messages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cmath>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eRinex.h"
#include "kteRinexTest.h"
#include "kteRtcm3Encoder.h"

using namespace kteRinexTest;

namespace {

constexpr double mu = 3.9860050e14;
constexpr double earthRate = 7.2921151467e-5;
constexpr double c = 299792458.0;
constexpr double pi = 3.1415926535898;

using Vec = std::array<double, 3>;

struct Orbit {
  int prn;
  double sqrtA, e, i0, omega0, omega, m0, toe;
};

// Position (ECEF) and relativistic clock term of a broadcast orbit at seconds of week t.
Vec position(const Orbit& o, double t, double& dts) {
  const double a = o.sqrtA * o.sqrtA;
  const double tk = t - o.toe;
  const double m = o.m0 + std::sqrt(mu / (a * a * a)) * tk;
  double ecc = m;
  for (int k = 0; k < 30; ++k) ecc = m + o.e * std::sin(ecc);
  const double v = std::atan2(std::sqrt(1 - o.e * o.e) * std::sin(ecc), std::cos(ecc) - o.e);
  const double u = v + o.omega;
  const double r = a * (1 - o.e * std::cos(ecc));
  const double x = r * std::cos(u), y = r * std::sin(u);
  const double node = o.omega0 - earthRate * tk - earthRate * o.toe;
  dts = -2.0 * std::sqrt(mu * a) * o.e * std::sin(ecc) / (c * c);
  return {x * std::cos(node) - y * std::cos(o.i0) * std::sin(node),
          x * std::sin(node) + y * std::cos(o.i0) * std::cos(node), y * std::sin(o.i0)};
}

double norm(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The pseudorange at receive time t as the broadcast model gives it.
double pseudorange(const Orbit& o, const Vec& rcv, double t) {
  double p = 2.2e7;
  for (int k = 0; k < 10; ++k) {
    double dts = 0;
    const Vec s = position(o, t - p / c, dts);
    const Vec d{s[0] - rcv[0], s[1] - rcv[1], s[2] - rcv[2]};
    const double r = norm(d) + earthRate * (s[0] * rcv[1] - s[1] * rcv[0]) / c;
    p = r - c * dts;
  }
  return p;
}

double elevation(const Orbit& o, const Vec& rcv, double t) {
  double dts = 0;
  const Vec s = position(o, t, dts);
  const Vec d{s[0] - rcv[0], s[1] - rcv[1], s[2] - rcv[2]};
  return std::asin((d[0] * rcv[0] + d[1] * rcv[1] + d[2] * rcv[2]) / (norm(d) * norm(rcv)));
}

QString d19(double v) { return QString::asprintf("%19.12E", v).replace('E', 'D'); }

QString navRecord(const Orbit& o, const QDateTime& toc, int week) {
  QString s = QString::asprintf("%2d %02d %2d %2d %2d %2d%5.1f", o.prn, toc.date().year() % 100, toc.date().month(),
                                toc.date().day(), toc.time().hour(), toc.time().minute(), 0.0) +
              d19(0) + d19(0) + d19(0) + "\n";
  const double lines[7][4] = {{1, 0, 0, o.m0},       {0, o.e, 0, o.sqrtA},    {o.toe, 0, o.omega0, 0},
                              {o.i0, 0, o.omega, 0}, {0, 1, double(week), 0}, {2.0, 0, 0, 1},
                              {o.toe - 60, 4, 0, 0}};
  for (const auto& l : lines) {
    s += "   " + d19(l[0]) + d19(l[1]) + d19(l[2]) + d19(l[3]) + "\n";
  }
  return s;
}

// rnx2rtkp's positions (ECEF), one per epoch.
std::vector<Vec> positions(const QString& obs, const QString& nav, const QString& conf, const QString& out) {
  QProcess p;
  p.start("rnx2rtkp", {"-k", conf, "-e", "-o", out, obs, nav});
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  std::vector<Vec> found;
  for (const QString& l : fileLines(out)) {
    if (l.startsWith('%') || l.trimmed().isEmpty()) continue;
    const QStringList f = l.simplified().split(' ');
    if (f.size() >= 5) found.push_back({f[2].toDouble(), f[3].toDouble(), f[4].toDouble()});
  }
  return found;
}

TEST(RinexPositions, Rnx2rtkpGivesTheSamePositionsFromKtesFileAsFromConvbins) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  if (qEnvironmentVariableIsSet("KTE_KEEP")) dir.setAutoRemove(false);
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));

  const QDate day(2011, 1, 15);
  int week = 0;
  double sow = 0;
  gpsTime(day, QTime(2, 0), 0.0, week, sow);
  const double toe = sow;
  const Vec station{4075580.4, 931853.7, 4801568.2};

  // Six planes of five satellites; those well above the horizon at 02:27.
  std::vector<Orbit> sky;
  QString nav = QStringLiteral(
      "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE\n"
      "                                                            END OF HEADER\n");
  for (int plane = 0; plane < 6; ++plane) {
    for (int k = 0; k < 5; ++k) {
      const Orbit o{plane * 5 + k + 1,
                    5153.7,
                    0.005 + 0.002 * k,
                    55.0 * pi / 180,
                    plane * pi / 3,
                    0.3 * plane,
                    k * 2 * pi / 5 + plane * 0.4,
                    toe};
      if (elevation(o, station, sow + 27 * 60) > 15 * pi / 180) sky.push_back(o);
      nav += navRecord(o, QDateTime(day, QTime(2, 0), Qt::UTC), week);
    }
  }
  ASSERT_GE(sky.size(), 5u);
  const QString navFile = dir.path() + "/sky.nav";
  QFile navOut(navFile);
  ASSERT_TRUE(navOut.open(QIODevice::WriteOnly));
  navOut.write(nav.toLatin1());
  navOut.close();

  QByteArray stream;
  for (int e = 0; e < 30; ++e) {
    const double t = sow + 27 * 60 + e;
    QVector<kteRtcm3Encoder::Satellite> sats;
    for (const Orbit& o : sky) {
      const double p = pseudorange(o, station, t);
      auto s = kteRtcm3Encoder::fromObservables(
          o.prn, p, p / kteRtcm3Encoder::gpsWavelengthL1, p + 1.5, (p + 1.5) / kteRtcm3Encoder::gpsWavelengthL2, 46, 38,
          kteRtcm3Encoder::gpsAmbiguityUnit, kteRtcm3Encoder::gpsWavelengthL1, kteRtcm3Encoder::gpsWavelengthL2);
      s.codeL2 = 3;
      sats << s;
    }
    stream += kteRtcm3Encoder::frame(kteRtcm3Encoder::gpsMessage(1004, uint32_t(std::llround(t * 1000)), false, sats));
  }
  const QString rtcm = dir.path() + "/sky.rtcm3";
  QFile rtcmOut(rtcm);
  ASSERT_TRUE(rtcmOut.open(QIODevice::WriteOnly));
  rtcmOut.write(stream);
  rtcmOut.close();

  // KTE's file of the stream.
  setSettings(dir.path() + "/rinex", "1 hour", 0, {}, "SKL", QString(), "3.04");
  kteClock::setFixed(QDateTime(day, QTime(2, 27, 15), Qt::UTC));
  {
    RTCM3Decoder decoder;
    kteRinex rnx("SKY0", QUrl("//127.0.0.1:1/SKY0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    QByteArray copy = stream;
    decoder.Decode(copy.data(), int(copy.size()));
    for (Observation& obs : decoder.obsList) {
      rnx.newRecord(obs);
    }
    decoder.obsList.clear();
  }
  kteClock::reset();
  const QStringList files = kteE2eRinex::rinex3Files(dir.path() + "/rinex");
  ASSERT_EQ(files.size(), 1);

  // convbin's file of the same bytes.
  QString problem;
  kteE2eRinex::convbinFromRtcm3(rtcm, "2011/01/15 02:26:00", "3.04", dir.path() + "/peer.obs", problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

  const QString conf = dir.path() + "/spp.conf";
  QFile confOut(conf);
  ASSERT_TRUE(confOut.open(QIODevice::WriteOnly));
  confOut.write(
      "pos1-posmode       =single\npos1-navsys        =1\npos1-elmask        =10\npos1-ionoopt       =off\n"
      "pos1-tropopt       =off\n");
  confOut.close();
  const std::vector<Vec> mine = positions(files[0], navFile, conf, dir.path() + "/kte.pos");
  const std::vector<Vec> peer = positions(dir.path() + "/peer.obs", navFile, conf, dir.path() + "/peer.pos");
  ASSERT_EQ(mine.size(), 30u);
  ASSERT_EQ(peer.size(), 30u);
  for (size_t k = 0; k < mine.size(); ++k) {
    const Vec d{mine[k][0] - peer[k][0], mine[k][1] - peer[k][1], mine[k][2] - peer[k][2]};
    EXPECT_LT(norm(d), 0.01) << k;
    // And both are where the receiver was: the stream is what it claims to be.
    const Vec truth{mine[k][0] - station[0], mine[k][1] - station[1], mine[k][2] - station[2]};
    EXPECT_LT(norm(truth), 1.0) << k;
  }
}

}  // namespace
