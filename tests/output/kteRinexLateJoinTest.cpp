// Recorded streams in which a system or a signal joins after the first epoch, written by KTE's
// decoder and RINEX writer as a stream thread would hand them over, against convbin's decoding
// of the same bytes, one system at a time (convbin keeps one system of a mixed MSM epoch, so its
// references are made of that system's messages alone): every satellite-epoch and every signal
// decoded reaches the file, whatever the read chunks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eRinex.h"
#include "kteRinexTest.h"
#include "kteRtcm3Cut.h"
#include "kteTestEnv.h"

using namespace kteRinexTest;
using namespace kteE2eRinex;

namespace {

struct Reference {
  const char* systems;  // compared for these systems only
  QList<int> messages;  // the messages convbin decodes for them; empty: all of the stream
  // Compared from this second of the day on: convbin reads a file twice and knows a GLONASS
  // channel from its first pass in epochs before the stream told it, which a live decoder cannot.
  double fromSecondOfDay = 0;
};

struct LateCase {
  const char* name;
  const char* fixture;
  std::function<QByteArray(const QByteArray&)> cut;
  QList<Reference> references;
  bool rewritten;  // whether a header had to take types after it was written
};

QByteArray readFixture(const QString& name) {
  QFile in(kteTestEnv::dataFile(name));
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The epochs from a second of the day on, as far as they hold satellites of these systems.
std::vector<Epoch> ofSystems(const std::vector<Epoch>& all, const QString& systems, double from = 0) {
  std::vector<Epoch> out;
  for (const Epoch& e : all) {
    if (e.secondOfDay < from) continue;
    Epoch kept = e;
    kept.sats.clear();
    for (const auto& sat : e.sats) {
      if (systems.contains(sat.first[0])) kept.sats.push_back(sat);
    }
    if (!kept.sats.empty()) out.push_back(kept);
  }
  return out;
}

// The recordings' first epoch, 02:26:43, as a second of its day.
constexpr double firstEpoch = 2 * 3600 + 26 * 60 + 43;

const QList<LateCase> lateCases = {
    {"LegacyGlonassJoins30sAfterGps",
     "javad.rtcm3",
     [](const QByteArray& b) {
       return kteRtcm3Cut::without(b, [](int type, double second) { return type == 1012 && second < 30; });
     },
     {{"G", {1004}}, {"R", {}}},
     true},
    {"MsmGlonassJoins30sAfterGps",
     "javad-msm7.rtcm3",
     [](const QByteArray& b) {
       return kteRtcm3Cut::without(b, [](int type, double second) { return type == 1087 && second < 30; });
     },
     {{"G", {1077}}, {"R", {}}},
     true},
    {"Msm7GlonassPhasesFromEpoch17",
     "javad-msm7.rtcm3",
     [](const QByteArray& b) { return kteRtcm3Cut::withoutGlonassChannels(b, 16); },
     {{"G", {1077}}, {"R", {}, firstEpoch + 16}},
     true},
    {"Msm5GlonassPhasesFromEpoch17",
     "javad-msm5.rtcm3",
     [](const QByteArray& b) { return kteRtcm3Cut::withoutGlonassChannels(b, 16); },
     {{"G", {1075}}, {"R", {}, firstEpoch + 16}},
     true},
    // Two joins in one file: the second goes into the room the first rewrite left.
    {"GlonassJoinsThenItsPhases",
     "javad-msm7.rtcm3",
     [](const QByteArray& b) {
       return kteRtcm3Cut::withoutGlonassChannels(
           kteRtcm3Cut::without(b, [](int type, double second) { return type == 1087 && second < 10; }), 40);
     },
     {{"G", {1077}}, {"R", {}, firstEpoch + 40}},
     true},
    // Nothing joins late: the file is written as it always was, without room in its header. (The
    // recordings as they are are no such stream: their first epoch has GPS only.)
    {"NothingJoinsLate",
     "javad.rtcm3",
     [](const QByteArray& b) { return kteRtcm3Cut::only(b, {1004}); },
     {{"G", {}}},
     false},
};

class RinexLateJoin : public ::testing::TestWithParam<LateCase> {
 protected:
  void TearDown() override { kteClock::reset(); }
};

TEST_P(RinexLateJoin, EverySatelliteEpochAndSignalAsThePeerDecodes) {
  const LateCase& c = GetParam();
  const QByteArray bytes = c.cut(readFixture(c.fixture));
  ASSERT_FALSE(bytes.isEmpty());
  for (const int chunk : {97, 1, 5000}) {
    SCOPED_TRACE(chunk);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
    const QString rinexDir = dir.path() + "/rinex";
    setSettings(rinexDir, "1 day", 0, {}, "SKL", QString(), "3.04");
    kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
    QList<QByteArray> messages;
    {
      RTCM3Decoder decoder;
      kteRinex rnx("LATE0", QUrl("//127.0.0.1:1/LATE0"), "RTCM_3.2", "", "", "no", kteOptions::load());
      rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
      QByteArray copy = bytes;
      for (int pos = 0; pos < copy.size(); pos += chunk) {
        decoder.Decode(copy.data() + pos, int(std::min<qsizetype>(chunk, copy.size() - pos)));
        for (const Observation& obs : decoder.obsList) {
          handOver(rnx, obs);
        }
        decoder.obsList.clear();
      }
    }
    const QStringList files = rinex3Files(rinexDir);
    ASSERT_EQ(files.size(), 1);
    for (const QByteArray& m : messages) EXPECT_FALSE(m.contains("left out")) << m.toStdString();
    const bool hasRoom = fileLines(files[0]).indexOf(QRegularExpression("^ {60}COMMENT *$")) >= 0;
    EXPECT_EQ(hasRoom, c.rewritten) << fileLines(files[0]).filter("OBS TYPES").join('\n').toStdString();

    QString problem;
    const std::vector<Epoch> mine = readAll(files, dir.path(), problem, "3.04");
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    for (const Reference& r : c.references) {
      SCOPED_TRACE(r.systems);
      const QString input = dir.path() + "/peer-" + r.systems + ".rtcm3";
      QFile peerInput(input);
      ASSERT_TRUE(peerInput.open(QIODevice::WriteOnly));
      peerInput.write(r.messages.isEmpty() ? bytes : kteRtcm3Cut::only(bytes, r.messages));
      peerInput.close();
      const std::vector<Epoch> peer =
          convbinFromRtcm3(input, "2011/01/15 02:26:00", "3.04", dir.path() + "/peer-" + r.systems + ".obs", problem);
      ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
      ASSERT_FALSE(peer.empty());
      EXPECT_EQ(comparePeer(ofSystems(mine, r.systems, r.fromSecondOfDay),
                            ofSystems(peer, r.systems, r.fromSecondOfDay), r.systems)
                    .toStdString(),
                "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RinexLateJoin, ::testing::ValuesIn(lateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
