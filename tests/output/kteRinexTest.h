#ifndef KTERINEXTEST_H
#define KTERINEXTEST_H

// What the RINEX writer's tests share: records at calendar times, the stream thread's hand-over
// rule, the settings a writer reads, and the lines of a written file.

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cmath>
#include <ostream>

#include "Observation.h"
#include "kteE2eRinex.h"
#include "kteOptions.h"
#include "kteRinex.h"
#include "kteSettings.h"

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Without a personal skeleton a writer asks its caster's source-table for a public one; the tests'
// mountpoints name 127.0.0.1 at port 1, where nothing listens, so that no test leaves loopback.
namespace kteRinexTest {

// GPS week and seconds of week of a calendar time in the GPS time scale.
inline void gpsTime(const QDate& date, const QTime& time, double fraction, int& week, double& seconds) {
  const qint64 days = QDate(1980, 1, 6).daysTo(date);
  week = int(days / 7);
  seconds = (days % 7) * 86400.0 + time.msecsSinceStartOfDay() / 1000.0 + fraction;
}

inline Observation makeObs(char sys, int num, const QDate& date, const QTime& time, double fraction = 0.0) {
  Observation obs;
  obs.satSys = sys;
  obs.satNum = num;
  gpsTime(date, time, fraction, obs.gpsWeek, obs.gpsSeconds);
  return obs;
}

// The stream thread's hand-over of every accepted record. The writers of these tests write their
// first header with the first epoch written, without waiting for the stream's station messages
// (that wait has tests of its own).
inline void handOver(kteRinex& rnx, const Observation& obs) {
  rnx.setStationInfoWait(0);
  rnx.newRecord(obs);
}

inline void setSettings(const QString& rnxPath, const QString& interval = "15 min", int append = 0,
                        const QStringList& mountPoints = {}, const QString& skel = "SKL",
                        const QString& script = QString(), const QString& version = QString(), int sampling = 0) {
  kteSettings settings;
  settings.setValue("rnxVersion", version);
  settings.setValue("rnxSampl", sampling);
  settings.setValue("rnxPath", rnxPath);
  settings.setValue("rnxIntr", interval);
  settings.setValue("rnxAppend", append);
  settings.setValue("mountPoints", mountPoints);
  settings.setValue("rnxSkel", skel);
  settings.setValue("rnxScript", script);
}

using kteE2eRinex::fileLines;

inline QString fileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// Lines of a file after its header.
inline QStringList bodyLines(const QString& path) {
  const QStringList lines = fileLines(path);
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].contains("END OF HEADER")) {
      return lines.mid(i + 1);
    }
  }
  return {};
}

}  // namespace kteRinexTest

#endif
