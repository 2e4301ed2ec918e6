/*
 * Judges from a stream's format text and format details whether it can be decoded: the format
 * picks the kind, and for RTCM 2 and RTCM 3 the listed details decide as well.
 */
#include "kteDecodable.h"

#include <QList>
#include <QRegularExpression>

#include "RTCM3Decoder.h"
#include "kteStreamFormat.h"

namespace {
// The message types a format-details field lists, as in "1004(1),1006(10)" or "18(1), 19(1)":
// the number that begins each comma-separated item.
QList<int> messageTypes(const QString& details) {
  static const QRegularExpression leadingNumber(QStringLiteral("^\\s*(\\d+)"));
  QList<int> types;
  for (const QString& item : details.split(QLatin1Char(','))) {
    const QRegularExpressionMatch match = leadingNumber.match(item);
    // " 19(1)" gives 19; an item that begins with no number is skipped, so empty details list no
    // types.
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
  switch (kteStreamFormat::kindOf(format)) {
    case kteStreamFormat::Kind::rtigs:
      return true;
    case kteStreamFormat::Kind::rtcm2:
      // One of the two types is enough, compared as whole numbers: 1019 does not count as 19.
      return listsAny(messageTypes(formatDetails), {18, 19});
    case kteStreamFormat::Kind::rtcm3:
      return RTCM3Decoder::canDecode(formatDetails);
    case kteStreamFormat::Kind::raw:
    case kteStreamFormat::Kind::none:
      break;
  }
  return false;
}
