#include "kteNavCompare.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cmath>
#include <map>

namespace kteNavCompare {

namespace {
// The GPS and QZSS fit interval: the last of a record's 29 numbers (BeiDou's is the AODC).
bool fitInterval(const NavRecord& r, size_t i) { return !r.epoch.startsWith('C') && r.numbers.size() == 29 && i == 28; }
}  // namespace

// Version 3 records start with the system letter in column 1, version 2 ones with the PRN in
// columns 1-2; the other lines continue a record behind an indent.
std::vector<NavRecord> readRecords(const QByteArray& text, bool version3) {
  std::vector<NavRecord> records;
  const int epochWidth = version3 ? 23 : 22;
  const int indent = version3 ? 4 : 3;
  bool body = false;
  for (const QByteArray& line : text.split('\n')) {
    if (!body) {
      body = line.mid(60).startsWith("END OF HEADER");
      continue;
    }
    if (line.trimmed().isEmpty()) {
      continue;
    }
    int from = indent;
    if (line.left(2).trimmed().size() > 0) {
      QByteArrayList fields = line.left(epochWidth).simplified().split(' ');
      for (QByteArray& f : fields) {
        bool number = false;
        const double v = f.toDouble(&number);
        if (number) {
          f = QByteArray::number(v);
        }
      }
      records.push_back({fields.join(' '), {}});
      from = epochWidth;
    }
    if (records.empty()) {
      ADD_FAILURE() << "continuation line before any record: " << line.constData();
      continue;
    }
    for (int at = from; at + 19 <= line.size(); at += 19) {
      records.back().numbers.push_back(line.mid(at, 19).trimmed());
    }
  }
  return records;
}

QString convbinNav(const QString& recording, const QString& date, const QString& time, kteRinexNav::Kind kind,
                   const QString& workDir) {
  const bool v3 = kind == kteRinexNav::mixed304;
  const QString reference = workDir + (kind == kteRinexNav::glonass211 ? "/ref.glo" : "/ref.nav");
  QStringList args{"-r", "rtcm3", "-tr", date, time, "-v", v3 ? "3.04" : "2.11", "-o", workDir + "/ref.obs"};
  args << (kind == kteRinexNav::glonass211 ? "-g" : "-n") << reference;
  if (!v3) {
    args << (kind == kteRinexNav::glonass211 ? "-n" : "-g") << workDir + "/other.nav";
  }
  args << recording;
  QFile::remove(reference);
  QProcess convbin;
  convbin.start("convbin", args);
  if (!convbin.waitForFinished(60000)) {
    convbin.kill();
    convbin.waitForFinished();
    return {};
  }
  return QFile::exists(reference) ? reference : QString();
}

void expectSameSets(const QByteArray& ours, const QByteArray& peerText, kteRinexNav::Kind kind, int sets,
                    int transmissionSlack) {
  const bool v3 = kind == kteRinexNav::mixed304;
  const std::vector<NavRecord> peer = readRecords(peerText, v3);
  const std::vector<NavRecord> mine = readRecords(ours, v3);
  if (sets >= 0) {
    ASSERT_EQ(static_cast<int>(peer.size()), sets);
  } else {
    ASSERT_FALSE(peer.empty());
  }
  std::map<QByteArray, const NavRecord*> peerByEpoch;
  for (const NavRecord& r : peer) {
    ASSERT_TRUE(peerByEpoch.emplace(r.epoch, &r).second) << "convbin has two sets at " << r.epoch.constData();
  }
  std::map<QByteArray, int> seen;
  for (const NavRecord& r : mine) {
    SCOPED_TRACE(r.epoch.constData());
    ++seen[r.epoch];
    const auto it = peerByEpoch.find(r.epoch);
    if (it == peerByEpoch.end()) {
      ADD_FAILURE() << "set not in convbin's file";
      continue;
    }
    const NavRecord& p = *it->second;
    ASSERT_EQ(r.numbers.size(), p.numbers.size());
    for (size_t i = 0; i < r.numbers.size(); ++i) {
      if (kind == kteRinexNav::glonass211 && i == 2) {
        // RINEX 2.11 gives the frame time in seconds of the UTC week; convbin writes seconds of
        // the day. The same instant either way.
        EXPECT_EQ(std::fmod(QByteArray(r.numbers[i]).replace('D', 'E').toDouble(), 86400.0),
                  QByteArray(p.numbers[i]).replace('D', 'E').toDouble());
        continue;
      }
      if (transmissionSlack > 0 && r.numbers.size() >= 29 && i == 27) {
        const double mine = QByteArray(r.numbers[i]).replace('D', 'E').toDouble();
        const double theirs = QByteArray(p.numbers[i]).replace('D', 'E').toDouble();
        EXPECT_LE(std::fabs(mine - theirs), transmissionSlack) << "transmission time";
        continue;
      }
      if (fitInterval(r, i)) {
        // convbin writes 0 ("not known") for a set whose fit flag says "longer than nominal"; KTE
        // writes for GPS the hours the interface document assigns to the set's IODC, for QZSS
        // the flag itself, as RINEX 3.04 has it.
        EXPECT_EQ(p.numbers[i], r.numbers[i] == ".400000000000D+01" ? ".400000000000D+01" : ".000000000000D+00");
        continue;
      }
      EXPECT_EQ(r.numbers[i], p.numbers[i]) << "number " << i;
    }
  }
  for (const NavRecord& r : peer) {
    EXPECT_EQ(seen[r.epoch], 1) << r.epoch.constData();
  }
}

}  // namespace kteNavCompare
