// A full file system mid-run: every file KTE wrote holds its own header and whole epoch records
// only (convbin reads each up to its last epoch), the failure is told once, and writing goes on
// with the next epoch that can be written once there is room again, in the same file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "kteE2eRinex.h"
#include "kteRinexTest.h"

using namespace kteRinexTest;
using namespace kteE2eRinex;

namespace {

const QDate day(2011, 1, 15);

// A small tmpfs of its own, unmounted at the end; only root can mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const QString& path) : path(path) {
    QDir().mkpath(path);
    mounted = ::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(path.toLocal8Bit().constData(), MNT_DETACH);
  }
  const QString path;
  bool mounted = false;
};

// Fourteen satellites an epoch, about 2.3 kB of RINEX 2 a second.
void feedSecond(kteRinex& rnx, const QTime& t) {
  for (int s = 0; s < 14; ++s) {
    Observation obs = makeObs(s < 10 ? 'G' : 'R', s < 10 ? s + 1 : s - 8, day, t);
    obs.C1 = 20000000.0 + 1000.0 * s + t.second();
    obs.P2 = obs.C1 + 3.25;
    obs.L1 = 105000000.0 + 10.0 * s + t.second();
    obs.L2 = 81000000.0 + 10.0 * s;
    obs.S1 = 45.0;
    obs.S2 = 35.0;
    obs.SNR1 = 7;
    obs.SNR2 = 5;
    rnx.newRecord(obs);
  }
}

class RinexFullDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(RinexFullDisk, FilesKeepWholeEpochsAndWritingGoesOnWithTheNextEpochThatFits) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  SmallFileSystem fs(dir.path() + "/fs");
  if (!fs.mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
  const bool v3 = QString(GetParam()) == "3.04";

  // Most of the room is taken; minute 30 fills the rest.
  QFile filler(fs.path + "/filler");
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  ASSERT_EQ(filler.write(QByteArray(40 * 1024, 'x')), 40 * 1024);
  filler.close();

  setSettings(fs.path, "1 min", 0, {}, "SKL", QString(), GetParam());
  QList<QByteArray> messages;
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    rnx.setStationInfoWait(0);
    rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
    // Minute 30 fills the disk; a second after its 40th second there is room again.
    for (int s = 0; s < 40; ++s) feedSecond(rnx, QTime(2, 30, s));
    ASSERT_TRUE(QFile::remove(fs.path + "/filler"));
    for (int s = 40; s < 50; ++s) feedSecond(rnx, QTime(2, 30, s));
    for (int s = 0; s < 4; ++s) feedSecond(rnx, QTime(2, 31, s));
  }

  const QStringList files = v3 ? rinex3Files(fs.path) : rinexFiles(fs.path);
  ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
  ASSERT_EQ(messages.size(), 2) << messages.join('\n').toStdString();
  EXPECT_TRUE(
      messages[0].startsWith("WTZR0: Cannot write RINEX file " + files[0].toLocal8Bit() + ": No space left on device"))
      << messages[0].toStdString();
  // The epoch that arrived with room again is the first written: 02:30:39 (written once 02:30:40
  // came).
  EXPECT_TRUE(messages[1].startsWith("WTZR0: Writing RINEX file " + files[0].toLocal8Bit() +
                                     " resumes with the epoch of 2011-01-15 02:30:39, "))
      << messages[1].toStdString();

  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(fileLines(files[f]).filter("END OF HEADER").size(), 1);
    QString problem;
    const std::vector<Epoch> read =
        convbinReadBack(files[f], dir.path() + QString("/read%1").arg(f), problem, v3 ? "3.04" : "2.11");
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // Minute 30 up to where the disk was full and again from 02:30:39 on, minute 31 whole (its
    // last second is written as the writer ends).
    if (f == 0) {
      ASSERT_GT(read.size(), 11u);
      EXPECT_LT(read.size(), 50u);
      EXPECT_DOUBLE_EQ(read.back().secondOfDay, 2 * 3600 + 30 * 60 + 49.0);
      EXPECT_DOUBLE_EQ(read[read.size() - 11].secondOfDay, 2 * 3600 + 30 * 60 + 39.0);
    } else {
      EXPECT_EQ(read.size(), 4u);
    }
    for (size_t k = 0; k < read.size(); ++k) {
      if (k > 0) {
        EXPECT_GT(read[k].secondOfDay, read[k - 1].secondOfDay);
      }
      ASSERT_EQ(read[k].sats.size(), 14u) << f << " " << k;
      const auto& g1 = read[k].sats[0].second;
      const double second = read[k].secondOfDay - (2 * 3600 + (30 + f) * 60);
      EXPECT_DOUBLE_EQ(g1.at(v3 ? "C1C" : "C1"), 20000000.0 + second);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, RinexFullDisk, ::testing::Values("2.11", "3.04"));

}  // namespace
