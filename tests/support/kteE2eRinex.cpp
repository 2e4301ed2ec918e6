/*
 * Checks RINEX observation files by reading them into epochs and reporting the first difference as
 * text, where an empty text means agreement. One path has convbin rewrite a file under test and
 * holds the result against the records collected in Expected; the other has convbin turn raw RTCM
 * 3 into RINEX and compares two sets of epochs. Both parse convbin's output by fixed columns, with
 * the reader picked by the requested version. Failures of a run or a parse come back as an empty
 * vector with the reason in problem.
 */
#include "kteE2eRinex.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>

#include "kteUtils.h"

using kteE2eRinex::Epoch;

namespace {

// The order must match the array in valueOf, because compare uses one index for both.
const char* const types[8] = {"C1", "C2", "P1", "P2", "L1", "L2", "S1", "S2"};

double valueOf(const Observation& obs, int type) {
  const double values[8] = {obs.C1, obs.C2, obs.P1, obs.P2, obs.L1, obs.L2, obs.S1, obs.S2};
  return values[type];
}

// Pads the number to two digits, as the readers do with the ids they parse, so that "G 5" in a
// file and satellite 5 of system G both become "G05".
QString satName(char sys, int num) { return QString(QLatin1Char(sys)) + QString::asprintf("%02d", num); }

}  // namespace

// An unreadable file gives an empty list. Latin-1 maps each byte to one character, which keeps the
// column positions the readers rely on.
QStringList kteE2eRinex::fileLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QString text = QString::fromLatin1(file.readAll());
  // Without this, split would yield an empty last line, which the readers would take for one more
  // epoch line.
  if (text.endsWith('\n')) {
    text.chop(1);
  }
  return text.split('\n');
}

void kteE2eRinex::Expected::add(const Observation& obs) {
  // The key is the GPS time rounded to the nearest second, so records of one epoch with slight
  // clock offsets fall together: 99.9996 and 100.0004 both go under second 100. Counting weeks in
  // as 604800 seconds keeps the map in time order, and second 604799.6 of one week shares its key
  // with second 0 of the next.
  epochs[qint64(obs.gpsWeek) * 604800 + qint64(std::floor(obs.gpsSeconds + 0.5))].push_back(obs);
}

// Reads a RINEX 2.11 observation file column by column (the reader side of the columns the
// writer fills), enough for convbin's output. Empty on anything it cannot follow.
std::vector<kteE2eRinex::Epoch> kteE2eRinex::readRinex2(const QString& path, QString& problem) {
  std::vector<Epoch> epochs;
  QStringList lines = fileLines(path);
  QStringList obsTypes;
  int i = 0;
  for (; i < lines.size(); ++i) {
    const QString& l = lines[i];
    if (l.mid(60).startsWith("# / TYPES OF OBSERV")) {
      // A header line holds up to nine types, six columns apart, the last one at column 58.
      // Continuation lines carry the same label and simply append to the list.
      for (int k = 0; k < 9 && 10 + 6 * k <= 60; ++k) {
        const QString t = l.mid(10 + 6 * k, 2).trimmed();
        if (!t.isEmpty()) obsTypes << t;
      }
    }
    if (l.mid(60).startsWith("END OF HEADER")) {
      ++i;
      break;
    }
  }
  if (obsTypes.isEmpty()) {
    problem = "no observation types in " + path;
    return {};
  }
  // Five observables fit on a line, so this rounds up: five types take one line per satellite,
  // eight take two.
  const int linesPerSat = (int(obsTypes.size()) + 4) / 5;
  while (i < lines.size()) {
    const QString head = lines[i++];
    Epoch e;
    e.date = head.mid(1, 8);
    e.secondOfDay = head.mid(10, 2).toInt() * 3600 + head.mid(13, 2).toInt() * 60 + head.mid(15, 11).toDouble();
    const int n = head.mid(29, 3).toInt();
    QStringList ids;
    QString satLine = head;
    for (int k = 0; k < n; ++k) {
      // The epoch line has room for twelve satellites. The thirteenth is at the same columns of a
      // following line, which has to be consumed here so that i ends up at the first observation
      // line.
      if (k > 0 && k % 12 == 0) {
        if (i >= lines.size()) break;
        satLine = lines[i++];
      }
      const QString id = satLine.mid(32 + 3 * (k % 12), 3);
      ids << id.left(1) + QString::asprintf("%02d", id.mid(1).trimmed().toInt());
    }
    for (const QString& id : ids) {
      std::map<QString, double> values;
      for (int t = 0; t < obsTypes.size(); ++t) {
        const int lineIndex = i + t / 5;
        const QString line = lineIndex < lines.size() ? lines[lineIndex] : QString();
        // Each observable takes 16 columns: 14 for the value, one for the loss-of-lock indicator
        // and one for the signal strength. With eight types, index 6 is on the satellite's second
        // line at column 16.
        const QString field = line.mid(16 * (t % 5), 14);
        // A blank field gets no entry in the map, whereas a written 0.000 is kept as a value of
        // zero.
        if (!field.trimmed().isEmpty()) values[obsTypes[t]] = field.toDouble();
        const QString flag = line.mid(16 * (t % 5) + 14, 1).trimmed();
        if (!field.trimmed().isEmpty() && !flag.isEmpty()) e.lli[id][obsTypes[t]] = flag.toInt();
      }
      // The step is the same even when trailing observables are blank, as their lines are still
      // present in the file.
      i += linesPerSat;
      e.sats.emplace_back(id, values);
    }
    epochs.push_back(e);
  }
  return epochs;
}

// Runs convbin on a file KTE wrote; its own output file is read back. It must name the file as
// RINEX and report the epochs it read.
std::vector<kteE2eRinex::Epoch> kteE2eRinex::readRinex3(const QString& path, QString& problem) {
  std::vector<Epoch> epochs;
  const QStringList lines = fileLines(path);
  std::map<QChar, QStringList> types;
  int i = 0;
  QChar sys;
  for (; i < lines.size(); ++i) {
    const QString& l = lines[i];
    if (l.mid(60).startsWith("SYS / # / OBS TYPES")) {
      // A system with more than 13 types continues on lines whose first column is blank, so the
      // system seen last stays in force for them.
      if (l[0] != ' ') sys = l[0];
      for (int k = 0; k < 13; ++k) {
        const QString t = l.mid(7 + 4 * k, 3).trimmed();
        if (t.size() == 3) types[sys] << t;
      }
    }
    if (l.mid(60).startsWith("END OF HEADER")) {
      ++i;
      break;
    }
  }
  if (types.empty()) {
    problem = "no SYS / # / OBS TYPES in " + path;
    return {};
  }
  while (i < lines.size()) {
    const QString head = lines[i++];
    // Every epoch must start with this mark. If a satellite count did not fit the lines after it,
    // the reader would land on an observation line and stop here.
    if (!head.startsWith("> ")) {
      problem = "not an epoch line in " + path + ": " + head;
      return {};
    }
    Epoch e;
    // Skips the century, so "> 2011 01 15" gives "11 01 15", the same form that readRinex2 takes
    // from its two-digit years.
    e.date = head.mid(4, 8);
    e.secondOfDay = head.mid(13, 2).toInt() * 3600 + head.mid(16, 2).toInt() * 60 + head.mid(18, 11).toDouble();
    const int n = head.mid(32, 3).toInt();
    for (int k = 0; k < n && i < lines.size(); ++k) {
      const QString l = lines[i++];
      const QString id = l.left(1) + QString::asprintf("%02d", l.mid(1, 2).trimmed().toInt());
      // Fields have no names on the line itself; their meaning comes from the type list of the
      // satellite's own system, in header order.
      const QStringList& t = types[l[0]];
      std::map<QString, double> values;
      for (int j = 0; j < t.size(); ++j) {
        const QString field = l.mid(3 + 16 * j, 14);
        if (field.trimmed().isEmpty()) continue;
        values[t[j]] = field.toDouble();
        const QString flag = l.mid(3 + 16 * j + 14, 1).trimmed();
        if (!flag.isEmpty()) e.lli[id][t[j]] = flag.toInt();
      }
      e.sats.emplace_back(id, values);
    }
    epochs.push_back(e);
  }
  return epochs;
}

namespace {
// Returns true only if convbin ended in time with exit code 0 and its messages contain neither
// phrase tested below. The messages are handed back in err once the process has finished.
bool runConvbin(const QStringList& args, QString& err, QString& problem) {
  QProcess convbin;
  convbin.start("convbin", args);
  if (!convbin.waitForFinished(60000)) {
    problem = "convbin did not finish";
    convbin.kill();
    // Waits for the killed process to end before the QProcess object goes out of scope.
    convbin.waitForFinished();
    return false;
  }
  err = QString::fromLocal8Bit(convbin.readAllStandardError());
  if (convbin.exitCode() != 0 || err.contains("no rinex file") || err.contains("error")) {
    problem = "convbin: " + err;
    return false;
  }
  return true;
}
}  // namespace

std::vector<kteE2eRinex::Epoch> kteE2eRinex::convbinFromRtcm3(const QString& rtcmFile, const QString& startTime,
                                                              const QString& version, const QString& outFile,
                                                              QString& problem) {
  QString err;
  // The start time is a date and a time separated by one space. RTCM 3 observation messages do not
  // carry the week, so convbin needs this moment to resolve it.
  const QStringList time = startTime.split(' ');
  if (!runConvbin(
          {"-r", "rtcm3", "-tr", time.value(0), time.value(1), "-v", version, "-os", "-od", "-o", outFile, rtcmFile},
          err, problem)) {
    return {};
  }
  return version.startsWith('3') ? readRinex3(outFile, problem) : readRinex2(outFile, problem);
}

QString kteE2eRinex::comparePeer(const std::vector<Epoch>& kte, const std::vector<Epoch>& peer,
                                 const QString& systems) {
  // Only the systems named count; an epoch of the peer with none of them has no counterpart.
  std::vector<const Epoch*> wanted;
  for (const Epoch& e : peer) {
    for (const auto& [id, values] : e.sats) {
      if (systems.contains(id[0])) {
        wanted.push_back(&e);
        break;
      }
    }
  }
  // Epochs are paired by position below, so unequal counts are reported first; one extra epoch
  // would shift all the later pairs.
  if (wanted.size() != kte.size()) {
    return QString("epochs: %1 in KTE's files, %2 in the peer's").arg(kte.size()).arg(wanted.size());
  }
  for (size_t k = 0; k < kte.size(); ++k) {
    const Epoch& a = kte[k];
    const Epoch& b = *wanted[k];
    if (a.date != b.date || std::fabs(a.secondOfDay - b.secondOfDay) > 1e-6) {
      return QString("epoch %1: KTE %2 %3, peer %4 %5")
          .arg(k)
          .arg(a.date)
          .arg(a.secondOfDay)
          .arg(b.date)
          .arg(b.secondOfDay);
    }
    // Looking satellites up by id makes their order within an epoch irrelevant.
    std::map<QString, std::map<QString, double>> mine(a.sats.begin(), a.sats.end());
    int count = 0;
    for (const auto& [id, values] : b.sats) {
      if (!systems.contains(id[0])) continue;
      ++count;
      const auto found = mine.find(id);
      if (found == mine.end()) return QString("epoch %1: %2 missing in KTE's file").arg(k).arg(id);
      QStringList typesA, typesB;
      for (const auto& [t, v] : found->second) typesA << t;
      for (const auto& [t, v] : values) typesB << t;
      // Both lists come out of sorted maps, so they differ only if the sets of types differ, not
      // if the files order their columns differently.
      if (typesA != typesB) {
        return QString("epoch %1 %2: types %3 in KTE's file, %4 in the peer's")
            .arg(k)
            .arg(id, typesA.join(' '), typesB.join(' '));
      }
      for (const auto& [t, v] : values) {
        const double mineV = found->second.at(t);
        double d = mineV - v;
        // Carrier phases may be apart by a whole multiple of 1500 cycles and still agree: a
        // difference of 3000.0004 is reduced to 0.0004, while 2.5 stays 2.5 and is reported.
        if (t.startsWith('L')) d = std::remainder(d, 1500.0);
        if (std::fabs(d) > 0.0015) {
          return QString("epoch %1 %2 %3: KTE %4, peer %5").arg(k).arg(id, t).arg(mineV, 0, 'f', 3).arg(v, 0, 'f', 3);
        }
        const auto lliA = a.lli.find(id);
        const auto lliB = b.lli.find(id);
        // Indicators are compared only where both files have one, and only in bit 0, the loss of
        // lock. Values 1 and 3 therefore agree, while 1 and 2 do not.
        if (lliA != a.lli.end() && lliB != b.lli.end() && lliA->second.count(t) && lliB->second.count(t) &&
            (lliA->second.at(t) & 1) != (lliB->second.at(t) & 1)) {
          return QString("epoch %1 %2 %3: LLI %4 in KTE's file, %5 in the peer's")
              .arg(k)
              .arg(id, t)
              .arg(lliA->second.at(t))
              .arg(lliB->second.at(t));
        }
      }
    }
    // The loop finds peer satellites that KTE lacks; this count catches the opposite case, a
    // satellite only KTE has.
    if (count != int(a.sats.size())) {
      return QString("epoch %1: %2 satellites in KTE's file, %3 in the peer's").arg(k).arg(a.sats.size()).arg(count);
    }
  }
  return QString();
}

std::vector<kteE2eRinex::Epoch> kteE2eRinex::convbinReadBack(const QString& kteFile, const QString& outFile,
                                                             QString& problem, const QString& version) {
  QProcess convbin;
  convbin.start("convbin", {"-r", "rinex", "-v", version, "-os", "-od", "-o", outFile, kteFile});
  if (!convbin.waitForFinished(60000)) {
    problem = "convbin did not finish";
    convbin.kill();
    convbin.waitForFinished();
    return {};
  }
  const QString err = QString::fromLocal8Bit(convbin.readAllStandardError());
  if (convbin.exitCode() != 0 || err.contains("no rinex file") || err.contains("error")) {
    problem = "convbin: " + err;
    return {};
  }
  // Its progress lines count the epochs read so far; the last one has them all.
  QRegularExpressionMatch count;
  for (const QRegularExpressionMatch& m : QRegularExpression("O=(\\d+)").globalMatch(err)) {
    // Each match replaces the one before, so the last count remains after the loop.
    count = m;
  }
  std::vector<Epoch> epochs = version.startsWith('3') ? readRinex3(outFile, problem) : readRinex2(outFile, problem);
  // The reader and convbin must agree on the number of epochs, which reveals a parse that stopped
  // early or lost its place. Messages without a count also fail.
  if (!count.hasMatch() || count.captured(1).toInt() != int(epochs.size())) {
    problem = "convbin's count and its file disagree: " + err;
    return {};
  }
  return epochs;
}

// Compares what convbin read with what the writer was given; returns the first difference.
QString kteE2eRinex::compare(const kteE2eRinex::Expected& expected, const std::vector<Epoch>& read) {
  if (read.size() != expected.epochs.size()) {
    return QString("epochs: %1 read, %2 written").arg(read.size()).arg(expected.epochs.size());
  }
  // The map runs in time order, so the epochs read must be in time order too.
  auto e = expected.epochs.begin();
  for (size_t k = 0; k < read.size(); ++k, ++e) {
    const Observation& first = e->second.front();
    const QDateTime t = dateAndTimeFromGPSweek(first.gpsWeek, first.gpsSeconds);
    // The date conversion supplies the whole seconds and the record itself the fraction, so the
    // result is not limited to milliseconds. For 3725.5 seconds into a day, 3725500 / 1000 gives
    // 3725, and 0.5 is added back.
    const double secondOfDay =
        t.time().msecsSinceStartOfDay() / 1000 + (first.gpsSeconds - std::floor(first.gpsSeconds));
    if (read[k].date != t.toString("yy MM dd") || std::fabs(read[k].secondOfDay - secondOfDay) > 1e-6) {
      return QString("epoch %1: time %2 %3, written %4 %5")
          .arg(k)
          .arg(read[k].date)
          .arg(read[k].secondOfDay)
          .arg(t.toString("yy MM dd"))
          .arg(secondOfDay);
    }
    if (read[k].sats.size() != e->second.size()) {
      return QString("epoch %1: %2 satellites read, %3 written").arg(k).arg(read[k].sats.size()).arg(e->second.size());
    }
    for (size_t s = 0; s < e->second.size(); ++s) {
      const Observation& obs = e->second[s];
      // Satellites are matched by position, so the file must keep the order in which the records
      // were added to the epoch.
      const auto& [id, values] = read[k].sats[s];
      if (id != satName(obs.satSys, obs.satNum)) {
        return QString("epoch %1: satellite %2 read, %3 written").arg(k).arg(id, satName(obs.satSys, obs.satNum));
      }
      for (int type = 0; type < 8; ++type) {
        const double want = valueOf(obs, type);
        const auto found = values.find(types[type]);
        // A missing observable is written as 0, which a RINEX reader takes as absent.
        const double got = found == values.end() ? 0.0 : found->second;
        // RINEX values have three decimals, so rounding alone can shift one by 0.0005; the limit
        // is just above that.
        if (std::fabs(got - want) > 0.0006) {
          return QString("epoch %1 %2 %3: read %4, written %5")
              .arg(k)
              .arg(id, types[type])
              .arg(got, 0, 'f', 4)
              .arg(want, 0, 'f', 4);
        }
      }
    }
  }
  return QString();
}

// The RINEX files of a directory in the order of their names (and so of their intervals).
QStringList kteE2eRinex::rinexFiles(const QString& dir) {
  // The pattern takes names such as "x.11O", with a two-character year before the O. The entries
  // come without their directory, which is put in front below.
  QStringList names = QDir(dir).entryList({"*.??O"}, QDir::Files, QDir::Name);
  for (QString& n : names) n = dir + "/" + n;
  return names;
}

// Every file read back by convbin, all epochs together.
QStringList kteE2eRinex::rinex3Files(const QString& dir) {
  // Observation files only: the navigation files beside them end in _MN.
  QStringList names = QDir(dir).entryList({"*_MO.rnx", "*_MO_*.rnx"}, QDir::Files, QDir::Name);
  for (QString& n : names) n = dir + "/" + n;
  return names;
}

std::vector<kteE2eRinex::Epoch> kteE2eRinex::readAll(const QStringList& files, const QString& outDir, QString& problem,
                                                     const QString& version) {
  std::vector<Epoch> all;
  for (const QString& f : files) {
    const std::vector<Epoch> part =
        convbinReadBack(f, outDir + "/" + QFileInfo(f).fileName() + ".conv", problem, version);
    // The text is not cleared here, so it must be empty on entry. The first file that fails
    // discards the epochs already gathered.
    if (!problem.isEmpty()) return {};
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}
