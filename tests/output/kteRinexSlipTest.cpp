// A loss of lock on an epoch without phase: the flag goes on the next phase of the satellite's
// signal, which starts a new arc, in RINEX 2.11 and 3.04 alike, as convbin writes it from the same
// bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eRinex.h"
#include "kteRinexTest.h"
#include "kteRtcm3Encoder.h"

using namespace kteRinexTest;
using namespace kteE2eRinex;
using Enc = kteRtcm3Encoder;

namespace {

constexpr int noPhase = -524288;
// 2011-01-15 02:26:40 GPS, a Saturday.
constexpr uint32_t firstMs = (6 * 86400 + 2 * 3600 + 26 * 60 + 40) * 1000u;

// Ten 1004 epochs of G01 (locked throughout) and G05, whose L1 lock drops at epoch 4 with no L1
// phase there and whose L2 lock drops at epoch 6 with no L2 phase there.
QByteArray slipStream() {
  QByteArray out;
  for (int e = 0; e < 10; ++e) {
    QVector<Enc::Satellite> sats;
    for (const int id : {1, 5}) {
      Enc::Satellite s = Enc::fromObservables(id, 21000000.0 + id * 1000 + e * 10, 110000000.0 + id * 1000 + e * 52,
                                              21000003.0 + id * 1000 + e * 10, 86000000.0 + id * 1000 + e * 40, 45, 40,
                                              Enc::gpsAmbiguityUnit, Enc::gpsWavelengthL1, Enc::gpsWavelengthL2);
      s.codeL2 = 3;
      s.lockL1 = 20 + e;
      s.lockL2 = 20 + e;
      if (id == 5) {
        if (e == 4) s.phaserangeL1 = noPhase;
        if (e >= 4) s.lockL1 = e - 4;  // 0 at epoch 4: the lock was lost
        if (e == 6) s.phaserangeL2 = noPhase;
        if (e >= 6) s.lockL2 = e - 6;
      }
      sats.push_back(s);
    }
    out += Enc::frame(Enc::gpsMessage(1004, firstMs + uint32_t(e) * 1000, false, sats));
  }
  return out;
}

// The loss-of-lock bit 0 of G05's phase on a frequency at an epoch; -1 without that phase.
int lliOf(const Epoch& e, char frequency) {
  for (const auto& [id, values] : e.sats) {
    if (id != "G05") continue;
    for (const auto& [type, v] : values) {
      if (type.startsWith(QString("L") + frequency)) {
        const auto flags = e.lli.find(id);
        return flags != e.lli.end() && flags->second.count(type) ? flags->second.at(type) & 1 : 0;
      }
    }
  }
  return -1;
}

class RinexSlip : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { kteClock::reset(); }
};

TEST_P(RinexSlip, TheFlagOfAnEpochWithoutPhaseGoesOnTheNextPhase) {
  const QString version = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(dir.path() + "/rinex", "1 day", 0, {}, "SKL", QString(), version);
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27), Qt::UTC));
  QByteArray bytes = slipStream();
  {
    RTCM3Decoder decoder;
    kteRinex rnx("SLIP0", QUrl("//127.0.0.1:1/SLIP0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    decoder.Decode(bytes.data(), int(bytes.size()));
    for (const Observation& obs : decoder.obsList) {
      handOver(rnx, obs);
    }
    decoder.obsList.clear();
  }
  const QString input = dir.path() + "/slip.rtcm3";
  QFile f(input);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  QString problem;
  const QStringList files = version == "3.04" ? rinex3Files(dir.path() + "/rinex") : rinexFiles(dir.path() + "/rinex");
  ASSERT_EQ(files.size(), 1);
  const std::vector<Epoch> mine = readAll(files, dir.path(), problem, version);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  const std::vector<Epoch> peer =
      convbinFromRtcm3(input, "2011/01/15 02:26:00", version, dir.path() + "/peer", problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(mine.size(), 10u);
  ASSERT_EQ(peer.size(), 10u);
  EXPECT_EQ(comparePeer(mine, peer, "G").toStdString(), "");
  // Epoch by epoch, G05's L1 and L2 loss-of-lock bits, "-" where the phase is missing.
  auto flags = [](const std::vector<Epoch>& epochs, char frequency) {
    QString out;
    for (size_t k = 1; k < epochs.size(); ++k) {
      const int lli = lliOf(epochs[k], frequency);
      out += lli < 0 ? QChar('-') : QChar('0' + lli);
    }
    return out.toStdString();
  };
  EXPECT_EQ(flags(mine, '1'), "000-10000");
  EXPECT_EQ(flags(mine, '2'), "00000-100");
  EXPECT_EQ(flags(mine, '1'), flags(peer, '1'));
  EXPECT_EQ(flags(mine, '2'), flags(peer, '2'));
}

INSTANTIATE_TEST_SUITE_P(Versions, RinexSlip, ::testing::Values("2.11", "3.04"),
                         [](const auto& info) { return std::string(info.param[0] == '2' ? "Rinex2" : "Rinex3"); });

}  // namespace
