#include "kteDecodable.h"

#include <QList>
#include <QRegularExpression>

namespace {
// The message types a format-details field lists, as in "1004(1),1006(10)" or "18(1), 19(1)":
// the number that begins each comma-separated item.
QList<int> messageTypes(const QString& details) {
  static const QRegularExpression leadingNumber(QStringLiteral("^\\s*(\\d+)"));
  QList<int> types;
  for (const QString& item : details.split(QLatin1Char(','))) {
    const QRegularExpressionMatch match = leadingNumber.match(item);
    if (match.hasMatch()) {
      types.append(match.captured(1).toInt());
    }
  }
  return types;
}

bool listsAny(const QList<int>& types, std::initializer_list<int> wanted) {
  for (int type : wanted) {
    if (types.contains(type)) {
      return true;
    }
  }
  return false;
}
}  // namespace

bool kteDecodable::decodes(const QString& format, const QString& formatDetails) {
  // Casters write the format as "RTCM 3.1", "RTCM3", "RTCM_3" ...
  const QString f = format.simplified().remove(QLatin1Char(' ')).remove(QLatin1Char('_')).toUpper();
  if (f == QLatin1String("RTIGS")) {
    return true;
  }
  const QList<int> types = messageTypes(formatDetails);
  if (f.startsWith(QLatin1String("RTCM2"))) {
    return listsAny(types, {18, 19});
  }
  if (f.startsWith(QLatin1String("RTCM3"))) {
    return listsAny(types, {1002, 1004, 1010, 1012});
  }
  return false;
}
