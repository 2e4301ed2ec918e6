// The navigation files of a station and the merged one: each set once and in time order within a
// file, a new period's file beginning with the current sets, the closed file handed to the
// script, whole records only on a full disk; the file names.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteRinexNavFile.h"
#include "kteTestCaster.h"

namespace {

// A GPS set of satellite prn with its clock and orbit at hh:mm and delivered at the time given
// (GPS time of 2011-01-15).
kteEphemeris gpsSet(int prn, const QTime& toc, const QTime& received, int iode) {
  // The times passed in are GPS clock readings labelled as UTC. Taking 15 s off makes them true
  // UTC, so that fromUtc, which puts the leap seconds back, lands on the reading meant: 02:00 on
  // this Saturday becomes 525600 s of the week.
  kteEphemeris e;
  e.system = 'G';
  e.prn = prn;
  int week = 0;
  double sow = 0;
  // GPS time was 15 s ahead of UTC then.
  kteGpsTime::fromUtc(QDateTime(QDate(2011, 1, 15), toc, Qt::UTC).addSecs(-15), week, sow);
  e.tocWeek = e.toeWeek = week;
  e.tocSeconds = e.toeSeconds = sow;
  kteGpsTime::fromUtc(QDateTime(QDate(2011, 1, 15), received, Qt::UTC).addSecs(-15), week, sow);
  e.receivedWeek = week;
  e.receivedSeconds = sow;
  e.iode = iode;
  e.iodc = iode;
  // The orbit and clock depend on the satellite number, so records of different satellites differ
  // in more than their first field.
  e.sqrtA = 5153.6 + prn;
  e.e = 0.01;
  e.af0 = 1e-5 * prn;
  return e;
}

// A file that is missing or cannot be opened reads as empty, which lets a caller poll for one that
// does not exist yet.
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Cuts after the newline that ends the END OF HEADER line, so that comparisons cover the records
// alone. Without a header the result is empty.
QByteArray body(const QByteArray& file) {
  const qsizetype end = file.indexOf("END OF HEADER");
  return end < 0 ? QByteArray() : file.mid(file.indexOf('\n', end) + 1);
}

class NavFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The clock stands at 03:00 while the sets are received from 01:10 on: the file names expected
    // below follow from the sets' receive times, not from this clock.
    kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(3, 0), Qt::UTC));
  }
  void TearDown() override { kteClock::reset(); }
  kteRinexNavFile::Settings settings(const QString& interval, const QString& directory) {
    kteRinexNavFile::Settings s;
    s.kind = kteRinexNav::gps211;
    s.intervalText = interval;
    s.programField = "KTE";
    // The directory is captured by value because the function is called long after settings() has
    // returned.
    s.fileName = [directory](const kteRinexNames::Interval& i) {
      return kteRinexNavFile::name(kteRinexNav::gps211, directory + "/", "TEST", QString(), i);
    };
    return s;
  }
  QTemporaryDir dir;
};

TEST_F(NavFile, HoldsEachSetOnceInTimeOrderWhateverOrderTheyCameIn) {
  kteRinexNavFile file(settings("1 hour", dir.path()));
  const kteEphemeris a = gpsSet(1, QTime(2, 0), QTime(2, 10), 10);
  const kteEphemeris b = gpsSet(2, QTime(1, 45), QTime(2, 11), 20);  // older than a: the file is rewritten
  const kteEphemeris c = gpsSet(3, QTime(2, 15), QTime(2, 12), 30);  // newest: appended
  const kteEphemeris r = [] {
    kteEphemeris g;
    g.system = 'R';  // not for a GPS file
    return g;
  }();
  // Both a and b come twice and must be written once. The order expected is by clock time, b
  // 01:45, a 02:00, c 02:15, although b was received after a.
  for (const kteEphemeris& e : {a, b, a, r, c, b}) {
    file.add(e);
  }
  // Day 015 and C, the third hour, come from the receive times: b belongs here too, though its
  // clock time of 01:45 lies in the hour before.
  EXPECT_EQ(file.currentFileName(), dir.path() + "/TEST015C.11N");
  const QByteArray text = fileBytes(file.currentFileName());
  EXPECT_EQ(text.count("END OF HEADER"), 1);
  EXPECT_EQ(body(text), kteRinexNav::record(kteRinexNav::gps211, b) + kteRinexNav::record(kteRinexNav::gps211, a) +
                            kteRinexNav::record(kteRinexNav::gps211, c));
  // No file is left behind by the rewrites.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"TEST015C.11N"});
}

TEST_F(NavFile, NewPeriodBeginsWithTheCurrentSetsAndTheClosedFileGoesToTheScript) {
  const QString list = dir.path() + "/handed.txt";
  const QString script = dir.path() + "/script.sh";
  QFile s(script);
  ASSERT_TRUE(s.open(QIODevice::WriteOnly));
  s.write(("#!/bin/sh\necho \"$1\" >> " + list + "\n").toLocal8Bit());
  // Closing flushes the text, so the script is complete before anything can run it.
  s.close();
  s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QDir().mkdir(dir.path() + "/rinex");
  kteRinexNavFile::Settings st = settings("1 hour", dir.path() + "/rinex");
  st.scriptPath = script;
  kteRinexNavFile file(st);

  const kteEphemeris old1 = gpsSet(1, QTime(1, 0), QTime(1, 10), 1);
  const kteEphemeris new1 = gpsSet(1, QTime(1, 30), QTime(1, 40), 2);   // replaces old1
  const kteEphemeris early2 = gpsSet(2, QTime(0, 0), QTime(1, 20), 3);  // two hours before the period: carried on
  kteEphemeris ancient3 = gpsSet(3, QTime(1, 0), QTime(1, 21), 4);
  // Only the clock time moves, the orbit time stays at 01:00. The seconds of week go from 522000
  // to 504000, still in the same week, so tocWeek holds.
  ancient3.tocSeconds -= 5 * 3600;  // five hours older than its period: not carried on
  const kteEphemeris next4 = gpsSet(4, QTime(2, 0), QTime(2, 5), 5);
  for (const kteEphemeris& e : {old1, new1, early2, ancient3}) {
    file.add(e);
  }
  const QString first = file.currentFileName();
  // Received at 02:05, this set is the first of the next hour, which closes the first file and
  // opens the second.
  file.add(next4);
  const QString second = file.currentFileName();
  ASSERT_NE(first, second);
  // Four records of eight lines: old1 stays in the file it was written to even after new1 has
  // replaced it as the current set.
  EXPECT_EQ(body(fileBytes(first)).count('\n'), 4 * 8);
  using N = kteRinexNav;
  EXPECT_EQ(body(fileBytes(second)),
            N::record(N::gps211, early2) + N::record(N::gps211, new1) + N::record(N::gps211, next4));
  // The list must equal a single line, so the script has been given the first file once and the
  // second, still open, not at all.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return fileBytes(list) == first.toLocal8Bit() + "\n"; }, 10000))
      << fileBytes(list).constData();
}

TEST_F(NavFile, FullDiskLeavesWholeRecordsAndTheNextSetWritesTheFileWholeAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const QString path = dir.path() + "/small";
  QDir().mkpath(path);
  if (::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs could be mounted here";
  }
  // Unmounts on every way out, including a failed ASSERT. Being declared before the file objects
  // it is destroyed after them, and still before the fixture removes the directory.
  struct Unmount {
    QString path;
    ~Unmount() { ::umount2(path.toLocal8Bit().constData(), MNT_DETACH); }
  } unmount{path};
  QList<QByteArray> messages;
  kteRinexNavFile file(settings("1 day", path));
  file.setMessageSink([&](const QByteArray& m) { messages << m; });
  std::vector<kteEphemeris> sets;
  for (int prn = 1; prn <= 10; ++prn) {
    sets.push_back(gpsSet(prn, QTime(2, prn), QTime(2, 20 + prn), prn));
    file.add(sets.back());
  }
  const QByteArray before = fileBytes(file.currentFileName());
  ASSERT_FALSE(before.isEmpty());
  // Fill what is left of the disk.
  QFile filler(path + "/filler");
  // Unbuffered, so that the result of each write tells what the disk took.
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  // Whole pages go first; single bytes then use up whatever remains.
  while (filler.write(QByteArray(4096, 'x')) == 4096) {
  }
  filler.write(QByteArray(1, 'x'));
  while (filler.write(QByteArray(1, 'x')) == 1) {
  }
  const kteEphemeris appended = gpsSet(11, QTime(2, 30), QTime(2, 31), 11);     // after the others
  // At 02:00:30 it sorts before the first set's 02:01, so appending cannot place it and the file
  // has to be rewritten.
  const kteEphemeris inserted = gpsSet(12, QTime(2, 0, 30), QTime(2, 32), 12);  // among them
  file.add(appended);
  file.add(inserted);
  // The append may still fit into the file's last page; the rewrite cannot.
  const QByteArray during = fileBytes(file.currentFileName());
  EXPECT_TRUE(during == before || during == before + kteRinexNav::record(kteRinexNav::gps211, appended));
  // Two sets were added to the full disk, yet one message is expected.
  ASSERT_EQ(messages.size(), 1) << messages.join("\n").constData();
  EXPECT_TRUE(messages[0].contains("Cannot write RINEX navigation file")) << messages[0].constData();

  filler.close();
  QFile::remove(path + "/filler");
  const kteEphemeris later = gpsSet(13, QTime(2, 40), QTime(2, 40), 13);
  // With space free again, this one call must also bring in the sets that never reached the disk:
  // thirteen records in all.
  file.add(later);
  sets.push_back(inserted);
  sets.push_back(appended);
  sets.push_back(later);
  // Seconds of week suffice as the key because all the sets lie in one week.
  std::sort(sets.begin(), sets.end(),
            [](const kteEphemeris& x, const kteEphemeris& y) { return x.tocSeconds < y.tocSeconds; });
  QByteArray expected;
  for (const kteEphemeris& e : sets) expected += kteRinexNav::record(kteRinexNav::gps211, e);
  EXPECT_EQ(body(fileBytes(file.currentFileName())), expected);
}

TEST(NavFileNames, FollowTheObservationFilesAndTheBroadcastFilesOfDataCentres) {
  const kteRinexNames::Interval hour =
      kteRinexNames::interval("1 hour", QDateTime(QDate(2011, 1, 15), QTime(2, 26), Qt::UTC));
  const kteRinexNames::Interval day =
      kteRinexNames::interval("1 day", QDateTime(QDate(2011, 1, 15), QTime(2, 26), Qt::UTC));
  using N = kteRinexNav;
  EXPECT_EQ(kteRinexNavFile::name(N::mixed304, "/r/", "JAV000DEU", "", hour), "/r/JAV000DEU_S_20110150200_01H_MN.rnx");
  EXPECT_EQ(kteRinexNavFile::name(N::mixed304, "/r/", "BRDC00XXX", "", day), "/r/BRDC00XXX_S_20110150000_01D_MN.rnx");
  // The suffix goes between the data type and the extension.
  EXPECT_EQ(kteRinexNavFile::name(N::mixed304, "/r/", "BRUS00XXX", "_1", hour),
            "/r/BRUS00XXX_S_20110150200_01H_MN_1.rnx");
  EXPECT_EQ(kteRinexNavFile::name(N::gps211, "/r/", "JAV0", "", hour), "/r/JAV0015C.11N");
  // A daily 2.11 name has 0 where an hourly one has its letter, and the station's case is kept.
  EXPECT_EQ(kteRinexNavFile::name(N::glonass211, "/r/", "brdc", "", day), "/r/brdc0150.11G");
}

}  // namespace
