/*
 * Works out which interval a time falls in and the parts of RINEX file names that depend on the
 * interval, the sample spacing and the station. The functions keep no state and can be called in
 * any order; longStation relies on countryCode to check both sources of a country.
 */
#include "kteRinexNames.h"

#include <algorithm>

namespace {

// The hour letter of an interval part: "A" for hour 0 up to "X" for hour 23.
QChar hourLetter(int hour) { return QChar('A' + hour); }

QDateTime startOfHour(const QDateTime& t) { return QDateTime(t.date(), QTime(t.time().hour(), 0), t.timeSpec()); }

bool isLetter(QChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(QChar c) { return c >= '0' && c <= '9'; }

}  // namespace

kteRinexNames::Interval kteRinexNames::interval(const QString& intervalText, const QDateTime& t) {
  Interval in;
  const int hour = t.time().hour();
  const int minute = t.time().minute();
  const qsizetype minIndex = intervalText.indexOf(QLatin1String("min"));
  if (minIndex >= 0) {
    bool ok = false;
    int n = intervalText.left(minIndex).trimmed().toInt(&ok);
    if (!ok || n < 1) {
      n = 15;
    }
    n = std::min(n, 60);
    // Integer division rounds down to a multiple of n: at 14:37 with 15 minutes the file runs from
    // 14:30 to 14:45 and the part is "O30".
    const int start = minute / n * n;
    const int end = start + n;
    in.part = QString(hourLetter(hour)) + QString::asprintf("%02d", start);
    in.start = QDateTime(t.date(), QTime(hour, start), t.timeSpec());
    // QTime takes no minute 60, so the end is reached by adding an hour to the full hour, which
    // also carries 23 h into the next day. With n = 7, minute 58 gives 56 to the full hour.
    in.end = end >= 60 ? startOfHour(t).addSecs(3600) : QDateTime(t.date(), QTime(hour, end), t.timeSpec());
    in.period = n == 60 ? QStringLiteral("01H") : QString::asprintf("%02dM", n);
  } else if (intervalText == QLatin1String("1 hour")) {
    in.part = hourLetter(hour);
    in.start = startOfHour(t);
    in.end = in.start.addSecs(3600);
    in.period = QStringLiteral("01H");
  } else {
    // Any other text means daily files.
    in.part = QStringLiteral("0");
    in.start = QDateTime(t.date(), QTime(0, 0), t.timeSpec());
    in.end = QDateTime(t.date().addDays(1), QTime(0, 0), t.timeSpec());
    in.period = QStringLiteral("01D");
  }
  return in;
}

QString kteRinexNames::rateCode(qint64 spacingMs) {
  if (spacingMs <= 0) {
    return QStringLiteral("00U");
  }
  if (spacingMs < 1000) {
    // The rate is rounded to whole hertz: 200 ms gives 1100 / 200 = 5, "05Z". Spacings of 10 ms
    // and less stay at 99, as the part has two digits.
    const qint64 hz = std::clamp<qint64>((1000 + spacingMs / 2) / spacingMs, 1, 99);
    return QString::asprintf("%02lldZ", hz);
  }
  const qint64 s = (spacingMs + 500) / 1000;
  // A unit is kept while its count fits two digits: 90 s is "90S", 120 s is "02M". Larger units
  // are rounded down.
  if (s < 100) return QString::asprintf("%02lldS", s);
  if (s < 6000) return QString::asprintf("%02lldM", std::min<qint64>(s / 60, 99));
  if (s < 360000) return QString::asprintf("%02lldH", std::min<qint64>(s / 3600, 99));
  return QString::asprintf("%02lldD", std::min<qint64>(s / 86400, 99));
}

QString kteRinexNames::countryCode(const QString& field) {
  const QString c = field.trimmed();
  if (c.size() == 3 && isLetter(c[0]) && isLetter(c[1]) && isLetter(c[2])) {
    return c.toUpper();
  }
  return QString();
}

QString kteRinexNames::longStation(const QString& staID, const QString& country) {
  QString station;
  for (int i = 0; i < 4; ++i) {
    const QChar c = i < staID.size() ? staID[i] : QChar('_');
    // "ab-1" becomes "AB_1" here and "AB_100XXX" in the end if no country is given.
    station += isLetter(c) || isDigit(c) ? c.toUpper() : QChar('_');
  }
  const bool digits = staID.size() >= 6 && isDigit(staID[4]) && isDigit(staID[5]);
  station += digits ? staID.mid(4, 2) : QStringLiteral("00");
  QString ccc = countryCode(country);
  // The ID's own country is used only behind two digits, as in "WTZR00DEU".
  if (ccc.isEmpty() && digits && staID.size() >= 9) {
    ccc = countryCode(staID.mid(6, 3));
  }
  return station + (ccc.isEmpty() ? QStringLiteral("XXX") : ccc);
}
