#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "kteRinexTest.h"

using namespace kteRinexTest;

namespace {

const QDate day(2007, 5, 3);

class RinexEpochs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.path() + "/" + name; }

  QTemporaryDir dir;
  // The writer takes its settings when it is made.
  const bool configured = (setSettings(dir.path()), true);
  kteRinex rnx{"HILLTOP", QUrl("//u:p@127.0.0.1:1/HILLTOP"), "RTCM_3.0", "50.0", "8.0", "no", kteOptions::load()};
};

TEST_F(RinexEpochs, WritesTheEpochLineAndDataLinesColumnByColumn) {
  Observation g5 = makeObs('G', 5, day, QTime(14, 30, 5));
  g5.C1 = 21000123.456;
  g5.P1 = 21000124.789;
  g5.P2 = 21000130.001;
  g5.L1 = 110356789.123;
  g5.SNR1 = 7;
  g5.L2 = 85992345.678;
  g5.SNR2 = 6;
  g5.S1 = 45.25;
  g5.S2 = 38.5;
  handOver(rnx, g5);
  handOver(rnx, makeObs('G', 12, day, QTime(14, 30, 5)));
  handOver(rnx, makeObs('R', 3, day, QTime(14, 30, 5)));
  // Nothing is written before a record of a later second arrives.
  EXPECT_TRUE(bodyLines(path("HILL123O30.07O")).isEmpty());
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));

  const QStringList body = bodyLines(path("HILL123O30.07O"));
  ASSERT_EQ(body.size(), 7);
  EXPECT_EQ(body[0].toStdString(), " 07 05 03 14 30  5.0000000  0  3G 5G12R 3");
  EXPECT_EQ(body[1].toStdString(), "  21000123.456           0.000    21000124.789    21000130.001   110356789.123 7");
  EXPECT_EQ(body[1].size(), 80);
  EXPECT_EQ(body[2].toStdString(), "  85992345.678 6        45.250          38.500");
  EXPECT_EQ(body[3].toStdString(), "         0.000           0.000           0.000           0.000           0.000 0");
  EXPECT_EQ(body[4].toStdString(), "         0.000 0         0.000           0.000");
}

TEST_F(RinexEpochs, ThirteenSatellitesContinueOnASecondLine) {
  for (int prn = 1; prn <= 13; ++prn) {
    handOver(rnx, makeObs(prn <= 9 ? 'G' : 'R', prn, day, QTime(14, 30, 5)));
  }
  handOver(rnx, makeObs('G', 1, day, QTime(14, 30, 6)));

  const QStringList body = bodyLines(path("HILL123O30.07O"));
  ASSERT_EQ(body.size(), 2 + 13 * 2);
  EXPECT_EQ(body[0].toStdString(), " 07 05 03 14 30  5.0000000  0 13G 1G 2G 3G 4G 5G 6G 7G 8G 9R10R11R12");
  EXPECT_EQ(body[1].toStdString(), std::string(32, ' ') + "R13");
}

TEST_F(RinexEpochs, SamplingKeepsOnlyTheMultiplesButEveryRecordPushesOut) {
  // Seconds 100 to 110 of a week: with sampling 10 only 100 and 110 are kept, and the records in
  // between push the kept second out.
  setSettings(dir.path(), "15 min", 0, {}, "SKL", QString(), QString(), 10);
  kteRinex sampled{"HILLTOP", QUrl("//u:p@127.0.0.1:1/HILLTOP"), "RTCM_3.0", "50.0", "8.0", "no", kteOptions::load()};
  const QDate sunday(2007, 6, 3);
  for (int s = 100; s <= 110; ++s) {
    handOver(sampled, makeObs('G', 7, sunday, QTime(0, 0).addSecs(s)));
    handOver(sampled, makeObs('G', 9, sunday, QTime(0, 0).addSecs(s)));
  }
  const QStringList body = bodyLines(path("HILL154A00.07O"));
  ASSERT_EQ(body.size(), 5);
  EXPECT_EQ(body[0].toStdString(), " 07 06 03 00 01 40.0000000  0  2G 7G 9");
}

// Faster streams and streams stamped at half seconds: sampling keeps the first epoch of each
// kept second, with every satellite of it.
TEST_F(RinexEpochs, SamplingOfAFastStreamKeepsTheFirstEpochOfTheSecond) {
  for (const double start : {0.0, 0.5}) {
    QTemporaryDir own;
    setSettings(own.path(), "15 min", 0, {}, "SKL", QString(), QString(), 5);
    {
      kteRinex sampled{"HILLTOP", QUrl("//u:p@127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load()};
      const QDate sunday(2007, 6, 3);
      for (int e = 0; e < 60; ++e) {
        const double t = 100 + start + e * (start == 0.0 ? 0.2 : 1.0);
        for (int prn : {7, 9}) {
          handOver(sampled, makeObs('G', prn, sunday, QTime(0, 0).addSecs(int(t)), t - std::floor(t)));
        }
      }
    }
    QStringList epochs;
    for (const QString& line : bodyLines(own.path() + "/HILL154A00.07O")) {
      if (line.startsWith(" 07 06 03")) epochs << line.mid(13);
    }
    QStringList expected;
    const int last = start == 0.0 ? 110 : 155;  // 5 Hz: 100.0 to 111.8; 1 Hz: 100.5 to 159.5
    for (int s = 100; s <= last; s += 5) {
      expected << QString::asprintf("%02d %s%s  0  2G 7G 9", s / 60, qPrintable(QString::asprintf("%2d", s % 60)),
                                    start == 0.0 ? ".0000000" : ".5000000");
    }
    EXPECT_EQ(epochs, expected) << start;
  }
}

TEST_F(RinexEpochs, AnEpochIsWrittenOnceARecordFiftyMillisecondsLaterArrives) {
  const QDate sunday(2007, 6, 3);
  const QString file = path("HILL154A00.07O");
  auto epochLines = [&] {
    QStringList epochs;
    for (const QString& line : bodyLines(file)) {
      if (line.startsWith(" 07 06 03")) {
        epochs << line;
      }
    }
    return epochs;
  };
  handOver(rnx, makeObs('G', 1, sunday, QTime(0, 1, 39), 0.9));
  EXPECT_TRUE(epochLines().isEmpty());
  // 99.93 is within 50 ms of 99.9: it does not end that epoch.
  handOver(rnx, makeObs('G', 2, sunday, QTime(0, 1, 39), 0.93));
  EXPECT_TRUE(epochLines().isEmpty());
  // Second 100 ends both; each is an epoch of its own, with its own time.
  handOver(rnx, makeObs('G', 3, sunday, QTime(0, 1, 40)));
  handOver(rnx, makeObs('G', 4, sunday, QTime(0, 1, 40)));
  EXPECT_EQ(epochLines(), QStringList({" 07 06 03 00 01 39.9000000  0  1G 1", " 07 06 03 00 01 39.9300000  0  1G 2"}));
  handOver(rnx, makeObs('G', 3, sunday, QTime(0, 1, 41)));
  EXPECT_EQ(epochLines().last().toStdString(), " 07 06 03 00 01 40.0000000  0  2G 3G 4");
}

// The fault of old: records of an epoch at x.5 were passed on with the rounded second, so each
// went out on its own as an epoch of one satellite.
TEST_F(RinexEpochs, EpochsAtHalfSecondsAndFiveHertzAreOneRecordEach) {
  for (const double step : {1.0, 0.2}) {
    QTemporaryDir own;
    setSettings(own.path());
    {
      kteRinex w{"HILLTOP", QUrl("//u:p@127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load()};
      for (int e = 0; e < 20; ++e) {
        const double t = 5.5 + e * step;
        for (int prn = 1; prn <= 6; ++prn) {
          handOver(w, makeObs('G', prn, day, QTime(14, 30).addSecs(int(t)), t - std::floor(t)));
        }
      }
    }
    QStringList epochs;
    for (const QString& line : bodyLines(own.path() + "/HILL123O30.07O")) {
      if (line.startsWith(" 07 05 03")) epochs << line;
    }
    ASSERT_EQ(epochs.size(), 20) << step;
    EXPECT_EQ(epochs[0].toStdString(), " 07 05 03 14 30  5.5000000  0  6G 1G 2G 3G 4G 5G 6");
    EXPECT_EQ(epochs[19].mid(16).toStdString(),
              step == 1.0 ? "24.5000000  0  6G 1G 2G 3G 4G 5G 6" : " 9.3000000  0  6G 1G 2G 3G 4G 5G 6");
  }
}

TEST_F(RinexEpochs, ExactTimeOnTheEpochLineRoundedTimeForTheFile) {
  // 14:29:59.5 rounds to 14:30:00 and so opens the file of the next quarter hour, while its
  // epoch line keeps the exact time.
  handOver(rnx, makeObs('G', 1, day, QTime(14, 29, 59), 0.5));
  handOver(rnx, makeObs('G', 1, day, QTime(14, 30, 1)));
  EXPECT_FALSE(QFile::exists(path("HILL123O15.07O")));
  const QStringList body = bodyLines(path("HILL123O30.07O"));
  ASSERT_FALSE(body.isEmpty());
  EXPECT_EQ(body[0].toStdString(), " 07 05 03 14 29 59.5000000  0  1G 1");
  EXPECT_EQ(fileLines(path("HILL123O30.07O")).filter("TIME OF FIRST OBS")[0].toStdString(),
            "  2007    05    03    14    29   59.5000000     GPS         TIME OF FIRST OBS");
}

TEST_F(RinexEpochs, TheFirstEpochAtTheIntervalEndOpensTheNextFile) {
  handOver(rnx, makeObs('G', 1, day, QTime(14, 29, 59)));
  handOver(rnx, makeObs('G', 1, day, QTime(14, 30, 0)));
  handOver(rnx, makeObs('G', 1, day, QTime(14, 30, 1)));
  const QStringList before = bodyLines(path("HILL123O15.07O"));
  const QStringList after = bodyLines(path("HILL123O30.07O"));
  ASSERT_EQ(before.size(), 3);
  ASSERT_EQ(after.size(), 3);
  EXPECT_TRUE(before[0].startsWith(" 07 05 03 14 29 59.0000000"));
  EXPECT_TRUE(after[0].startsWith(" 07 05 03 14 30  0.0000000"));
}

TEST_F(RinexEpochs, SignalStrengthsBeyondOneDigitKeepTheColumns) {
  Observation obs = makeObs('G', 5, day, QTime(14, 30, 5));
  obs.L1 = 1.0;
  obs.L2 = 2.0;
  obs.S1 = 51.0;
  obs.S2 = 47.0;
  obs.SNR1 = 45;
  obs.SNR2 = -3;
  handOver(rnx, obs);
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
  const QStringList body = bodyLines(path("HILL123O30.07O"));
  ASSERT_EQ(body.size(), 3);
  EXPECT_EQ(body[1].toStdString(), "         0.000           0.000           0.000           0.000           1.000 9");
  EXPECT_EQ(body[2].toStdString(), "         2.000 0        51.000          47.000");
}

TEST_F(RinexEpochs, ALateRecordOfAnOlderEpochIsWrittenAsItsOwnEpochBeforeTheLaterOne) {
  handOver(rnx, makeObs('G', 1, day, QTime(14, 30, 5)));
  handOver(rnx, makeObs('G', 2, day, QTime(14, 30, 4)));  // late, but before anything was written
  handOver(rnx, makeObs('G', 3, day, QTime(14, 30, 6)));
  handOver(rnx, makeObs('G', 3, day, QTime(14, 30, 7)));
  QStringList epochs;
  for (const QString& line : bodyLines(path("HILL123O30.07O"))) {
    if (line.startsWith(" 07 ")) {
      epochs << line;
    }
  }
  EXPECT_EQ(epochs, QStringList({" 07 05 03 14 30  4.0000000  0  1G 2", " 07 05 03 14 30  5.0000000  0  1G 1",
                                 " 07 05 03 14 30  6.0000000  0  1G 3"}));
}

// A caster that replays after a reconnection: what is not later than the last epoch written is
// dropped, with one line per run of such epochs.
TEST_F(RinexEpochs, EpochsNotLaterThanTheLastWrittenAreDroppedWithOneLinePerRun) {
  QList<QByteArray> messages;
  rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
  auto feed = [&](int from, int to) {
    for (int s = from; s <= to; ++s) {
      handOver(rnx, makeObs('G', 1, day, QTime(14, 30, s)));
      handOver(rnx, makeObs('G', 2, day, QTime(14, 30, s)));
    }
  };
  feed(0, 20);
  // The stream goes back to 12 while 20 is pending: 20 is written once the replay is seen to go
  // on (at 13), and the replay from 12 to 20 is dropped, told as one run when 21 is written.
  feed(12, 30);
  feed(25, 40);
  QStringList times;
  for (const QString& line : bodyLines(path("HILL123O30.07O"))) {
    if (line.startsWith(" 07 ")) {
      times << line.mid(16, 10).trimmed();
      EXPECT_TRUE(line.endsWith("  0  2G 1G 2")) << line.toStdString();
    }
  }
  ASSERT_EQ(times.size(), 40);  // 0 to 39; 40 is still pending
  for (int i = 0; i < 40; ++i) EXPECT_EQ(times[i].toDouble(), i);
  EXPECT_EQ(messages, QList<QByteArray>({"HILLTOP: 9 epochs not later than the last one written to RINEX dropped",
                                         "HILLTOP: 6 epochs not later than the last one written to RINEX dropped"}));
}

TEST(RinexEpochsWithoutFile, CopiesAreConsumedWhenNoFileCanBeOpened) {
  QTemporaryDir dir;
  setSettings(dir.path() + "/missing");
  QList<QByteArray> messages;
  {
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
    for (int s = 0; s < 5; ++s) {
      handOver(rnx, makeObs('G', 1, day, QTime(14, 30, s)));
    }
    // Two failed intervals, two lines: each lost file is named once.
    handOver(rnx, makeObs('G', 1, day, QTime(14, 45, 0)));
    handOver(rnx, makeObs('G', 1, day, QTime(14, 45, 1)));
    const QByteArray missing = (dir.path() + "/missing/").toLocal8Bit();
    ASSERT_EQ(messages.size(), 2) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages[0].startsWith("HILLTOP: Cannot open RINEX file " + missing + "HILL123O30.07O: "));
    EXPECT_TRUE(messages[1].startsWith("HILLTOP: Cannot open RINEX file " + missing + "HILL123O45.07O: "));
    EXPECT_TRUE(messages[1].endsWith("; the epochs of this file are lost"));
    // Once the directory is there, the next interval's file is opened, and the log says so.
    ASSERT_TRUE(QDir(dir.path()).mkdir("missing"));
    handOver(rnx, makeObs('G', 1, day, QTime(15, 0, 0)));
    handOver(rnx, makeObs('G', 1, day, QTime(15, 0, 1)));
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[2], "HILLTOP: Writing RINEX files resumes with " + missing + "HILL123P00.07O");
  }
  EXPECT_FALSE(QFile::exists(dir.path() + "/missing/HILL123O30.07O"));
  EXPECT_FALSE(QFile::exists(dir.path() + "/missing/HILL123O45.07O"));
  // 15:00:01, still pending at the end, went into the open file as the writer ended.
  const QStringList body = bodyLines(dir.path() + "/missing/HILL123P00.07O");
  ASSERT_EQ(body.size(), 6);
  EXPECT_TRUE(body[0].startsWith(" 07 05 03 15 00  0.0000000"));
  EXPECT_TRUE(body[3].startsWith(" 07 05 03 15 00  1.0000000"));
}

// The epoch lines of a 2.11 file, from the hour on (" 14 30  5.0000000  0  2G 1G 2").
QStringList epochLines(const QString& file) {
  QStringList epochs;
  for (const QString& line : bodyLines(file)) {
    if (line.startsWith(" 07 05 03")) epochs << line.mid(9);
  }
  return epochs;
}

// A stream that goes back in time again and again (a recording played in a loop, a caster that
// repeats what it sent), by less than and by more than the 10 s a pending epoch may lead: the
// epoch that waited when it went back is written while the loop goes on, every replayed epoch is
// dropped and told, and the copies held stay those of about one epoch, however long it goes on.
TEST(RinexEpochsReplayed, AStreamThatKeepsGoingBackHoldsFewCopiesAndTellsWhatItDrops) {
  for (const int step : {1, 15}) {  // three epochs a loop: a jump back of 2 s or 30 s
    QTemporaryDir dir;
    setSettings(dir.path());
    const QString file = dir.path() + "/HILL123O30.07O";
    QList<QByteArray> messages;
    int mostPending = 0;
    {
      kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
      rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
      for (int loop = 0; loop < 400; ++loop) {
        for (int e = 0; e < 3; ++e) {
          for (int prn : {1, 2}) {
            handOver(rnx, makeObs('G', prn, day, QTime(14, 30).addSecs(e * step)));
            mostPending = std::max(mostPending, rnx.pendingCopyCount());
          }
        }
        if (loop == 1) {
          EXPECT_EQ(epochLines(file).size(), 3) << "step " << step;
        }
      }
    }
    QStringList expected;
    for (int e = 0; e < 3; ++e) expected << QString::asprintf(" 14 30 %2d.0000000  0  2G 1G 2", e * step);
    EXPECT_EQ(epochLines(file), expected) << "step " << step;
    EXPECT_LE(mostPending, 6) << "step " << step;
    qint64 dropped = 0;
    for (const QByteArray& m : messages) {
      ASSERT_TRUE(m.startsWith("HILLTOP: ") && m.endsWith(" not later than the last one written to RINEX dropped"))
          << m.toStdString();
      dropped += m.mid(9).split(' ').first().toLongLong();
    }
    EXPECT_EQ(dropped, 399 * 3) << "step " << step;
    // Told as the loop goes on, not only at the end.
    EXPECT_GE(messages.size(), 2) << "step " << step;
  }
}

// A record of the epoch before, late, among the records of the next: it is dropped (that epoch
// is written), and the epoch it came into keeps all its satellites.
TEST(RinexEpochsReplayed, AStragglerOfTheEpochBeforeLeavesTheNextWhole) {
  QTemporaryDir dir;
  setSettings(dir.path());
  QList<QByteArray> messages;
  {
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
    for (int s = 0; s < 4; ++s) {
      for (int prn : {1, 2, 3}) {
        handOver(rnx, makeObs('G', prn, day, QTime(14, 30, s)));
        if (s == 2 && prn == 1) handOver(rnx, makeObs('G', 4, day, QTime(14, 30, 1)));
        if (s == 2 && prn == 2) handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 1)));
      }
    }
  }
  EXPECT_EQ(epochLines(dir.path() + "/HILL123O30.07O"),
            QStringList({" 14 30  0.0000000  0  3G 1G 2G 3", " 14 30  1.0000000  0  3G 1G 2G 3",
                         " 14 30  2.0000000  0  3G 1G 2G 3", " 14 30  3.0000000  0  3G 1G 2G 3"}));
  EXPECT_EQ(messages, QList<QByteArray>({"HILLTOP: 2 epochs not later than the last one written to RINEX dropped"}));
}

// The first header's wait for the station's descriptions counts the epoch time the stream went
// forward: a stream that keeps going back does not make it last until the stream ends.
TEST(RinexEpochsReplayed, TheFirstHeaderWaitsForEpochTimeGoneForward) {
  QTemporaryDir dir;
  setSettings(dir.path());
  const QString file = dir.path() + "/HILL123O30.07O";
  kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
  rnx.setStationInfoWait(10000);
  for (int loop = 0; loop < 8; ++loop) {
    for (int s = 0; s < 3; ++s) {
      rnx.newRecord(makeObs('G', 1, day, QTime(14, 30, s)));
    }
  }
  // Two seconds forward a loop: the wait ended in the sixth.
  EXPECT_EQ(epochLines(file).size(), 3);
}

}  // namespace
