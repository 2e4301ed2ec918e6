#include "kteStreamFormat.h"

#include <QRegularExpression>

namespace {
// The format text without case and without the separators casters put anywhere in it.
QString normalised(const QString& format) {
  QString f = format.toUpper();
  f.remove(QRegularExpression(QStringLiteral("[\\s_-]")));
  return f;
}

const QRegularExpression& rtcmVersion() {
  // "RTCM3", "RTCM3.2", "RTCM3.X": a major version and at most one minor digit (or x).
  static const QRegularExpression re(QStringLiteral("^RTCM([23])(?:\\.([0-9X]))?$"));
  return re;
}
}  // namespace

kteStreamFormat::Kind kteStreamFormat::kindOf(const QString& format) {
  const QString f = normalised(format);
  const QRegularExpressionMatch m = rtcmVersion().match(f);
  if (m.hasMatch()) {
    return m.captured(1) == QLatin1String("2") ? Kind::rtcm2 : Kind::rtcm3;
  }
  if (f == QLatin1String("RTIGS")) {
    return Kind::rtigs;
  }
  if (f == QLatin1String("ZERO") || f == QLatin1String("SP3")) {
    return Kind::raw;
  }
  return Kind::none;
}

QString kteStreamFormat::entryText(const QString& format) {
  const QString f = normalised(format);
  switch (kindOf(format)) {
    case Kind::rtcm2:
    case Kind::rtcm3: {
      // "RTCM_3" and "RTCM_2" are what earlier versions look for; the minor version is kept.
      const QRegularExpressionMatch m = rtcmVersion().match(f);
      QString text = QStringLiteral("RTCM_") + m.captured(1);
      if (m.hasCaptured(2)) {
        text += QLatin1Char('.') + m.captured(2).toLower();
      }
      return text;
    }
    case Kind::rtigs:
    case Kind::raw:
      return f;
    case Kind::none:
      break;
  }
  return QStringLiteral("ZERO");
}

QByteArray kteStreamFormat::logName(Kind kind) {
  switch (kind) {
    case Kind::rtcm2:
      return "RTCM 2.x";
    case Kind::rtcm3:
      return "RTCM 3.0";
    case Kind::rtigs:
      return "RTIGS";
    case Kind::raw:
      return "original";
    case Kind::none:
      break;
  }
  return {};
}
