// The bound on open RINEX files: several streams written through a pool of one or two open files,
// in one thread or each in its own, leave the same bytes as without a bound (observation files,
// a header that takes a late system, navigation files); a file the pool closed that cannot be
// opened again loses its epochs until it can, as a failed write does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <variant>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eRinex.h"
#include "kteRinexCounters.h"
#include "kteRinexFilePool.h"
#include "kteRinexTest.h"
#include "kteRtcm3Cut.h"
#include "kteTestEnv.h"

using namespace kteRinexTest;

namespace {

// What a stream thread hands its writer, in the order the decoder gave it.
using Event = std::variant<Observation, kteEphemeris>;

std::vector<Event> decode(const QByteArray& recording) {
  RTCM3Decoder decoder;
  std::vector<Event> events;
  QByteArray bytes = recording;
  for (int at = 0; at < bytes.size(); at += 1460) {
    decoder.Decode(bytes.data() + at, int(std::min<qsizetype>(1460, bytes.size() - at)));
    for (const Observation& obs : decoder.obsList) events.emplace_back(obs);
    decoder.obsList.clear();
    std::vector<kteEphemeris> sets;
    decoder.takeEphemerides(sets);
    for (const kteEphemeris& eph : sets) events.emplace_back(eph);
  }
  return events;
}

QByteArray fixture(const char* name) {
  QFile in(kteTestEnv::dataFile(name));
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Three stations: one with ephemerides (navigation files), one whose GLONASS joins 30 s late (in
// 3.04 its header is rewritten, first through a copy, then in its room), one of MSM7 throughout.
struct Station {
  QByteArray id;
  std::vector<Event> events;
};

const std::vector<Station>& stations() {
  static const std::vector<Station> all = {
      {"EPHM0", decode(fixture("javad-eph.rtcm3"))},
      {"LATE0", decode(kteRtcm3Cut::without(fixture("javad-msm7.rtcm3"),
                                            [](int type, double second) { return type == 1087 && second < 30; }))},
      {"MSM70", decode(fixture("javad-msm7.rtcm3"))},
  };
  return all;
}

// Every file the run left, by name, with its bytes.
std::map<QString, QByteArray> filesOf(const QString& dir) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(dir).entryList(QDir::Files)) {
    QFile f(dir + "/" + name);
    if (f.open(QIODevice::ReadOnly)) files[name] = f.readAll();
  }
  return files;
}

enum class Feeding { interleaved, threads };

// Writes every station into dir through a pool of limit files. Interleaved: one thread hands one
// event to each writer in turn, so that with a bound every write reopens a file; threads: each
// writer in a thread of its own, all at the same time.
void writeStations(const QString& dir, const QString& version, int limit, Feeding feeding,
                   QList<QByteArray>* messages = nullptr) {
  setSettings(dir, "1 min", 0, {}, "SKL", QString(), version);
  kteRinexFilePool::instance().setLimit(limit);
  const kteOptions options = kteOptions::load();
  std::vector<std::unique_ptr<kteRinex>> writers;
  std::mutex messagesLock;
  for (const Station& s : stations()) {
    // A caster of its own each (where nothing listens): the source-table look-ups of 3.04 names
    // do not wait for one another.
    const QString caster = QString("//127.0.0.%1:1/").arg(writers.size() + 1);
    writers.push_back(std::make_unique<kteRinex>(s.id, QUrl(caster + s.id), "RTCM_3.2", "", "", "no", options));
    writers.back()->setStationInfoWait(0);
    writers.back()->setPublicSkeletons(false);
    writers.back()->setMessageSink([&](const QByteArray& m) {
      std::lock_guard<std::mutex> guard(messagesLock);
      if (messages) *messages << m;
    });
  }
  const auto hand = [](kteRinex& rnx, const Event& e) {
    if (const Observation* obs = std::get_if<Observation>(&e)) {
      rnx.newRecord(*obs);
    } else {
      rnx.newEphemeris(std::get<kteEphemeris>(e));
    }
  };
  if (feeding == Feeding::interleaved) {
    size_t longest = 0;
    for (const Station& s : stations()) longest = std::max(longest, s.events.size());
    for (size_t k = 0; k < longest; ++k) {
      for (size_t w = 0; w < writers.size(); ++w) {
        if (k < stations()[w].events.size()) hand(*writers[w], stations()[w].events[k]);
      }
    }
  } else {
    // QThreads, as the streams' are.
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t w = 0; w < writers.size(); ++w) {
      threads.emplace_back(QThread::create([&, w] {
        for (const Event& e : stations()[w].events) hand(*writers[w], e);
        // Ended in its own thread, as a stream's writer is.
        writers[w].reset();
      }));
      threads.back()->start();
    }
    for (const auto& t : threads) t->wait();
  }
  writers.clear();
}

struct PoolCase {
  const char* name;
  const char* version;
  int limit;
  Feeding feeding;
};

class RinexFilePool : public ::testing::TestWithParam<PoolCase> {
 protected:
  void SetUp() override { kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC)); }
  void TearDown() override {
    kteClock::reset();
    kteRinexFilePool::instance().setLimit(0);
  }
};

TEST_P(RinexFilePool, FilesHaveTheBytesTheyHaveWithoutABound) {
  const PoolCase& c = GetParam();
  for (const Station& s : stations()) ASSERT_FALSE(s.events.empty()) << s.id.constData();
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("free") && QDir(dir.path()).mkdir("bounded"));

  writeStations(dir.path() + "/free", c.version, 0, Feeding::interleaved);
  const qint64 reopensBefore = kteRinexCounters::filesReopened();
  QList<QByteArray> messages;
  writeStations(dir.path() + "/bounded", c.version, c.limit, c.feeding, &messages);

  const std::map<QString, QByteArray> free = filesOf(dir.path() + "/free");
  const std::map<QString, QByteArray> bounded = filesOf(dir.path() + "/bounded");
  // Observation and navigation files of every station, several periods each.
  int navigation = 0;
  for (const auto& [name, bytes] : free) navigation += name.contains("_MN") || name.endsWith('N') ? 1 : 0;
  EXPECT_GE(free.size(), 9u);
  EXPECT_GE(navigation, 1);
  ASSERT_EQ(free.size(), bounded.size());
  for (const auto& [name, bytes] : free) {
    const auto other = bounded.find(name);
    ASSERT_NE(other, bounded.end()) << name.toStdString();
    EXPECT_TRUE(other->second == bytes) << name.toStdString() << " differs";
  }
  if (QString(c.version) == "3.04") {
    // GLONASS joined a file of the late station after its header was written.
    const auto rewritten = std::count_if(free.begin(), free.end(), [](const auto& f) {
      return f.first.startsWith("LATE") && f.second.contains("R   ") &&
             f.second.contains(QByteArray(60, ' ') + "COMMENT");
    });
    EXPECT_GE(rewritten, 1);
  }

  // The bound was used: one thread handing over in turn has files closed and opened again at
  // nearly every write, and never more open than the bound.
  EXPECT_EQ(kteRinexFilePool::instance().openFiles(), 0);
  if (c.feeding == Feeding::interleaved) {
    EXPECT_GT(kteRinexCounters::filesReopened(), reopensBefore + 100);
    EXPECT_LE(kteRinexFilePool::instance().mostOpenFiles(), c.limit);
  }
  const auto told = std::count_if(messages.begin(), messages.end(),
                                  [](const QByteArray& m) { return m.contains("as rnxOpenFiles allows"); });
  if (c.feeding == Feeding::interleaved) {
    EXPECT_EQ(told, 1) << messages.join('\n').toStdString();
  } else {
    // Threads that happen to run one after the other may never fill the pool.
    EXPECT_LE(told, 1) << messages.join('\n').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, RinexFilePool,
                         ::testing::Values(PoolCase{"Rinex2OneFile", "2.11", 1, Feeding::interleaved},
                                           PoolCase{"Rinex3OneFile", "3.04", 1, Feeding::interleaved},
                                           PoolCase{"Rinex3TwoFiles", "3.04", 2, Feeding::interleaved},
                                           PoolCase{"Rinex2TwoFilesThreads", "2.11", 2, Feeding::threads},
                                           PoolCase{"Rinex3OneFileThreads", "3.04", 1, Feeding::threads}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file the pool closed whose directory is gone: its epochs are lost (told once), and writing
// resumes in the same file once the directory is back.
TEST(RinexFilePoolReopen, AFileThatCannotBeOpenedAgainLosesItsEpochsUntilItCan) {
  QTemporaryDir dir;
  const QString rinexDir = dir.path() + "/rinex";
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir, "15 min");
  kteRinexFilePool::instance().setLimit(1);
  const QDate day(2011, 1, 15);
  QList<QByteArray> messages;
  {
    kteRinex a("AAAA0", QUrl("//127.0.0.1:1/AAAA0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    kteRinex b("BBBB0", QUrl("//127.0.0.1:1/BBBB0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    a.setMessageSink([&](const QByteArray& m) { messages << m; });
    b.setMessageSink([&](const QByteArray& m) { messages << m; });
    const auto second = [&](int s) {
      for (kteRinex* w : {&a, &b}) {
        Observation obs = makeObs('G', 5, day, QTime(2, 30, s));
        obs.C1 = 20000000.0 + s;
        handOver(*w, obs);
      }
    };
    for (int s = 0; s < 4; ++s) second(s);
    // a's file was closed for b's; a writes 02:30:03 into nothing.
    ASSERT_TRUE(QDir(dir.path()).rename("rinex", "away"));
    second(4);
    second(5);
    ASSERT_TRUE(QDir(dir.path()).rename("away", "rinex"));
    for (int s = 6; s < 9; ++s) second(s);
  }
  kteRinexFilePool::instance().setLimit(0);

  const QStringList files = kteE2eRinex::rinexFiles(rinexDir);
  ASSERT_EQ(files.size(), 2);
  const QString aFile = files.filter("AAAA").value(0);
  // b's file opened second and closed a's; both lose what came while the directory was gone.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const QByteArray& m) { return m.contains("as rnxOpenFiles allows (1): "); }),
            1)
      << messages.join('\n').toStdString();
  EXPECT_TRUE(messages.contains("BBBB0: Cannot write RINEX file " + files.filter("BBBB").value(0).toLocal8Bit() +
                                ": cannot open it again: No such file or directory; it keeps its last complete "
                                "epoch, writing goes on with the next epoch that can be written"))
      << messages.join('\n').toStdString();
  EXPECT_TRUE(messages.contains("AAAA0: Writing RINEX file " + aFile.toLocal8Bit() +
                                " resumes with the epoch of 2011-01-15 02:30:05, 2 epochs lost"))
      << messages.join('\n').toStdString();
  EXPECT_EQ(messages.size(), 5) << messages.join('\n').toStdString();
  // Seconds 0-2 before, 5-8 after: the header once, the epochs in order.
  EXPECT_EQ(fileLines(aFile).filter("END OF HEADER").size(), 1);
  const QStringList epochs = bodyLines(aFile).filter(QRegularExpression("^ 11 01 15 02 30 "));
  QStringList seconds;
  for (const QString& e : epochs) seconds << e.mid(16, 2).trimmed();
  EXPECT_EQ(seconds.join(' ').toStdString(), "0 1 2 5 6 7 8");
}

}  // namespace
