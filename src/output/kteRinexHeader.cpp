/*
 * Builds the text headers of RINEX observation files and rewrites those of version 3 when the
 * observation types change. A skeleton passes through skeletonLines and classify, and build then
 * mixes its lines with the writer's own, in a layout that depends on the version and the
 * skeleton's kind. withTypes later replaces the type-dependent lines of a finished header, while
 * fillable and room work out blank comments that take up an exact number of bytes. Everything
 * relies on one line layout: 60 columns of content, then the label.
 */
#include "kteRinexHeader.h"

#include <QSet>
#include <algorithm>

namespace {

// The width is a minimum: a number that needs more columns takes them and pushes what follows to
// the right.
QString fixed(double value, int width, int decimals) { return QString::asprintf("%*.*f", width, decimals, value); }

// Text that may stand in a header without breaking it: control characters and characters Latin-1
// cannot hold become "?", and nothing goes beyond width columns. Not filled up.
QString clean(const QString& text, int width) {
  QString out = text.left(width);
  for (QChar& c : out) {
    // This looks at UTF-16 units, so a character outside the basic plane becomes two question
    // marks.
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u > 0xff) {
      c = QLatin1Char('?');
    }
  }
  return out;
}

const QString unknown = QStringLiteral("unknown");

QString zeros() { return fixed(0.0, 14, 4) + fixed(0.0, 14, 4) + fixed(0.0, 14, 4); }

// Labels the writer always writes itself: a skeleton's own lines of these are not copied.
bool writersOwn(const QString& label) {
  static const QStringList own = {
      "RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "# / TYPES OF OBSERV",  "SYS / # / OBS TYPES",
      "WAVELENGTH FACT L1/2", "TIME OF FIRST OBS",   "TIME OF LAST OBS",     "INTERVAL",
      "SIGNAL STRENGTH UNIT", "SYS / PHASE SHIFT",   "GLONASS SLOT / FRQ #", "GLONASS COD/PHS/BIS",
      "# OF SATELLITES",      "PRN / # OF OBS",      "END OF HEADER",        "SYS / SCALE FACTOR",
      "OBS SCALE FACTOR",     "SYS / DCBS APPLIED",  "SYS / PCVS APPLIED",   "RCV CLOCK OFFS APPL",
      "LEAP SECONDS"};
  for (const QString& o : own) {
    // Compared as a prefix, so text behind the label does not hide it. A line too short to have a
    // label matches nothing here.
    if (label.startsWith(o)) {
      return true;
    }
  }
  return false;
}

// Labels a skeleton of the other version may give: station data and comments, nothing that
// depends on the version's record layout.
bool portable(const QString& label, int version) {
  static const QStringList both = {"MARKER NAME",  "MARKER NUMBER",       "OBSERVER / AGENCY",    "REC # / TYPE / VERS",
                                   "ANT # / TYPE", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N", "COMMENT"};
  static const QStringList only3 = {
      "MARKER TYPE",          "ANTENNA: DELTA X/Y/Z", "ANTENNA: PHASECENTER", "ANTENNA: B.SIGHT XYZ",
      "ANTENNA: ZERODIR AZI", "ANTENNA: ZERODIR XYZ", "CENTER OF MASS: XYZ",  "DOI",
      "LICENSE OF USE",       "STATION INFORMATION"};
  for (const QString& l : both) {
    if (label.startsWith(l)) return true;
  }
  // The version is that of the file being written, not of the skeleton: these labels are taken
  // over only into a version 3 header.
  if (version == 3) {
    for (const QString& l : only3) {
      if (label.startsWith(l)) return true;
    }
  }
  return false;
}

// The station lines: the skeleton's where it has them (in its order), the stream's or the
// defaults for those it lacks. A skeleton of the same version keeps every line of its own that
// the writer does not write itself; one of the other version keeps only its station data.
QStringList stationLines(const kteRinexHeader::Input& in, bool fillMissing) {
  const bool sameVersion = (in.skeletonKind == kteRinexHeader::Skeleton::rinex2 && in.version == 2) ||
                           (in.skeletonKind == kteRinexHeader::Skeleton::rinex3 && in.version == 3);
  QStringList out;
  QSet<QString> present;
  for (const QString& raw : in.skeleton) {
    const QString label = kteRinexHeader::labelOf(raw);
    // Placeholder lines may have their label at the left margin, where labelOf finds nothing; the
    // tests on the raw line catch those.
    if (writersOwn(label) || raw.trimmed() == QLatin1String("PGM / RUN BY / DATE") ||
        raw.trimmed() == QLatin1String("TIME OF FIRST OBS") || raw.contains(QLatin1String("# / TYPES OF OBSERV"))) {
      continue;
    }
    if (!sameVersion && !portable(label, in.version)) {
      continue;
    }
    out << clean(raw, 80);
    // Remembered so that add below does not write a second line with this label.
    present.insert(label);
  }
  // Without filling, the result is the skeleton's lines alone, and may be empty.
  if (!fillMissing) {
    return out;
  }
  const kteStationInfo& s = in.station;
  auto add = [&](const QString& label, const QString& content) {
    // An exact comparison, unlike the prefix tests above: a skeleton label with further text
    // behind it does not count as present.
    if (!present.contains(label)) {
      out << kteRinexHeader::line(content, label);
    }
  };
  add(QStringLiteral("MARKER NAME"), kteRinexHeader::field(in.stationId, 60));
  add(QStringLiteral("OBSERVER / AGENCY"), kteRinexHeader::field(QStringLiteral("unknown             unknown"), 60));
  add(QStringLiteral("REC # / TYPE / VERS"),
      s.hasReceiver ? kteRinexHeader::field(QString::fromLatin1(s.receiverSerial), 20) +
                          kteRinexHeader::field(QString::fromLatin1(s.receiverType), 20) +
                          kteRinexHeader::field(QString::fromLatin1(s.receiverVersion), 20)
                    : kteRinexHeader::field(unknown, 20) + kteRinexHeader::field(unknown, 20) +
                          kteRinexHeader::field(unknown, 20));
  add(QStringLiteral("ANT # / TYPE"), s.hasAntenna
                                          ? kteRinexHeader::field(QString::fromLatin1(s.antennaSerial), 20) +
                                                kteRinexHeader::field(QString::fromLatin1(s.antennaType), 20)
                                          : kteRinexHeader::field(unknown, 20) + kteRinexHeader::field(unknown, 20));
  add(QStringLiteral("APPROX POSITION XYZ"),
      s.hasPosition ? fixed(s.x, 14, 4) + fixed(s.y, 14, 4) + fixed(s.z, 14, 4) : zeros());
  // Only the height comes from the stream; the other two offsets are written as zero.
  add(QStringLiteral("ANTENNA: DELTA H/E/N"),
      s.hasAntennaHeight ? fixed(s.antennaHeight, 14, 4) + fixed(0.0, 14, 4) + fixed(0.0, 14, 4) : zeros());
  return out;
}

// The order in which systems appear in the header. A system missing here would get no type lines,
// so it must cover the letters that kteRinex3Writer::writable accepts.
const char systemOrder[] = "GRESCJI";

}  // namespace

const QString kteRinexHeader::version2Line =
    QStringLiteral("     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE");
// The order of these types is the order in which kteRinex2Writer::appendEpochRecord writes its
// values; change both or neither.
const QString kteRinexHeader::typesOfObserv2Line =
    QStringLiteral("     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV");
const QString kteRinexHeader::wavelengthLine =
    QStringLiteral("     1     1                                                WAVELENGTH FACT L1/2");
const QString kteRinexHeader::endOfHeaderLine =
    QStringLiteral("                                                            END OF HEADER");

QString kteRinexHeader::field(const QString& text, int width) {
  // Cleaning keeps the length of what it cuts, and padding then brings the result to exactly width
  // columns, so fields can simply be joined.
  return clean(text, width).leftJustified(width, QLatin1Char(' '), true);
}

// Longer content is cut at 60 columns so that the label starts where labelOf looks for it. Content
// is not cleaned here; free text has to go through field first.
QString kteRinexHeader::line(const QString& content, const QString& label) {
  return content.leftJustified(60, QLatin1Char(' '), true) + label;
}

// A line of 60 columns or fewer gives an empty label.
QString kteRinexHeader::labelOf(const QString& line) { return line.mid(60).trimmed(); }

QString kteRinexHeader::timeOfFirstObsLine(const QDateTime& t) {
  // Milliseconds plus four fixed zeros make seven decimals: 5.25 s is written as 05.2500000. The
  // time part takes 43 columns and the text up to the label 17, which puts the label at column 60.
  // No time scale is converted, so t must already be GPS time.
  return t.toString(QStringLiteral("  yyyy    MM    dd    hh    mm   ss.zzz0000")) +
         QStringLiteral("     GPS         TIME OF FIRST OBS");
}

// Accepts line feeds with or without a carriage return and stops after the END OF HEADER line, so
// data behind a header is ignored.
QStringList kteRinexHeader::skeletonLines(const QByteArray& bytes) {
  QStringList lines;
  for (QByteArray raw : bytes.split('\n')) {
    if (raw.endsWith('\r')) {
      raw.chop(1);
    }
    lines << QString::fromLatin1(raw);
    if (raw.contains("END OF HEADER")) {
      break;
    }
  }
  // Empty input splits into one empty line, which is removed here too; classify then reports it as
  // empty.
  if (!lines.isEmpty() && lines.last().isEmpty() && !bytes.contains("END OF HEADER")) {
    lines.removeLast();  // what followed the last line feed
  }
  return lines;
}

// Sets why only when it returns notRinex. The first problem met decides the reason, so binary
// bytes are reported ahead of a missing line further down.
kteRinexHeader::Skeleton kteRinexHeader::classify(const QStringList& lines, QString& why) {
  if (lines.isEmpty()) {
    why = QStringLiteral("it is empty");
    return Skeleton::notRinex;
  }
  // 0 means that no version line was seen yet, -1 that its version is not supported.
  int version = 0;
  bool end = false;
  for (const QString& l : lines) {
    for (const QChar c : l) {
      // Tabs pass here, though clean turns them into "?" when the line is written. Bytes from 0x80
      // up pass as Latin-1 text.
      if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f) {
        why = QStringLiteral("it holds binary bytes");
        return Skeleton::notRinex;
      }
    }
    if (version == 0 && l.contains(QLatin1String("RINEX VERSION / TYPE"))) {
      const double v = l.left(9).trimmed().toDouble();
      // 2.11 gives 2, while 3.04 and also 4.00 give 3. Text that is not a number reads as 0 and is
      // refused.
      version = v >= 2.0 && v < 3.0 ? 2 : v >= 3.0 && v < 5.0 ? 3 : -1;
      if (version < 0) {
        why = QStringLiteral("its RINEX version is neither 2 nor 3");
        return Skeleton::notRinex;
      }
    }
    end = end || l.contains(QLatin1String("END OF HEADER"));
  }
  if (version == 0) {
    why = QStringLiteral("it has no RINEX VERSION / TYPE line");
    return Skeleton::notRinex;
  }
  if (!end) {
    why = QStringLiteral("it has no END OF HEADER line");
    return Skeleton::notRinex;
  }
  return version == 2 ? Skeleton::rinex2 : Skeleton::rinex3;
}

QStringList kteRinexHeader::obsTypeLines(const std::map<char, QStringList>& obsTypes) {
  QStringList out;
  for (const char* sys = systemOrder; *sys; ++sys) {
    const auto types = obsTypes.find(*sys);
    if (types == obsTypes.end() || types->second.isEmpty()) {
      continue;
    }
    const QStringList& t = types->second;
    // Letter, two blanks and a three-digit count make 6 columns; 13 types of 4 columns each bring
    // the line to 58, within the 60 for content. With 15 types the first line has the count and 13
    // types, the second 6 blanks and the other 2.
    QString content = QString(QLatin1Char(*sys)) + QString::asprintf("  %3d", int(t.size()));
    for (int i = 0; i < t.size(); ++i) {
      if (i > 0 && i % 13 == 0) {
        out << line(content, QStringLiteral("SYS / # / OBS TYPES"));
        content = QString(6, QLatin1Char(' '));
      }
      content += QLatin1Char(' ') + t[i].left(3);
    }
    out << line(content, QStringLiteral("SYS / # / OBS TYPES"));
  }
  return out;
}

// The lines that change with the observation types or the GLONASS channels, apart from the type
// lists themselves. build and withTypes both put them last before END OF HEADER, so a rewritten
// header keeps its order.
QStringList kteRinexHeader::typeDependentTrailer(const std::map<char, QStringList>& obsTypes,
                                                 const std::map<int, int>& glonassChannels) {
  QStringList out;
  // Phases as the receiver delivered them: no corrections applied, none known.
  for (const char* sys = systemOrder; *sys; ++sys) {
    const auto types = obsTypes.find(*sys);
    if (types == obsTypes.end()) {
      continue;
    }
    for (const QString& t : types->second) {
      if (t.startsWith(QLatin1Char('L'))) {
        out << line(QString(QLatin1Char(*sys)) + QLatin1Char(' ') + t, QStringLiteral("SYS / PHASE SHIFT"));
      }
    }
  }
  if (obsTypes.count('R') > 0) {
    const int n = int(glonassChannels.size());
    // The count takes 4 columns and each slot 7, so 8 slots fill the 60 exactly. Ten slots give a
    // line with the count and 8 slots, then one with 4 blanks and 2 slots. With no channels known,
    // a line with the count 0 is still written.
    QString content = QString::asprintf("%3d ", n);
    int k = 0;
    for (const auto& [slot, channel] : glonassChannels) {
      if (k > 0 && k % 8 == 0) {
        out << line(content, QStringLiteral("GLONASS SLOT / FRQ #"));
        content = QString(4, QLatin1Char(' '));
      }
      content += QString::asprintf("R%02d %2d ", slot, channel);
      ++k;
    }
    out << line(content, QStringLiteral("GLONASS SLOT / FRQ #"));
    out << line(QStringLiteral(" C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000"),
                QStringLiteral("GLONASS COD/PHS/BIS"));
  }
  return out;
}

namespace {
// A blank comment of 68 to 81 bytes with its line feed: the room a header keeps for types that
// come later is filled with these.
constexpr int shortestComment = 68;
// 60 blanks, the label and the line feed make 68 bytes; up to 13 blanks behind the label fill the
// 80 columns.
constexpr int longestComment = 81;

// Must name each label that obsTypeLines and typeDependentTrailer write; one left out would stand
// twice after withTypes.
bool typeDependent(const QString& label) {
  return label.startsWith(QLatin1String("SYS / # / OBS TYPES")) ||
         label.startsWith(QLatin1String("SYS / PHASE SHIFT")) ||
         label.startsWith(QLatin1String("GLONASS SLOT / FRQ #")) ||
         label.startsWith(QLatin1String("GLONASS COD/PHS/BIS"));
}

// Comments with text are not room. A blank comment that came from a skeleton looks the same as
// room and is treated as such.
bool isRoom(const QString& l) {
  return l.startsWith(QString(60, QLatin1Char(' ')) + QStringLiteral("COMMENT")) &&
         l.trimmed() == QLatin1String("COMMENT");
}
}  // namespace

// Some sizes cannot be reached: one comment covers 68 to 81 bytes and two cover 136 to 162, so 100
// is refused. From 408 bytes on the ranges overlap and every size works. A negative room is
// refused.
bool kteRinexHeader::fillable(qint64 room) {
  if (room == 0) return true;
  // k comments fill from 68k to 81k bytes.
  for (qint64 k = 1; k * shortestComment <= room; ++k) {
    if (room <= k * longestComment) return true;
  }
  return false;
}

// The size must be one that fillable accepts; only then does the result have exactly that many
// bytes.
QByteArray kteRinexHeader::room(qint64 bytes) {
  QByteArray out;
  qint64 k = 0;
  while (k * longestComment < bytes) ++k;
  for (qint64 i = 0; i < k; ++i) {
    // Shorter lines first, so that the last takes what is left.
    const qint64 left = bytes - out.size();
    const qint64 rest = k - i - 1;
    // Takes just enough that the remaining comments, at full length, can cover the rest. For 150
    // bytes k is 2: the first comment gets 150 - 81 = 69, the second 81. For 140 the first is held
    // at 68 and the second gets 72.
    const qint64 size = std::max<qint64>(shortestComment, left - rest * longestComment);
    out += QByteArray(60, ' ') + "COMMENT" + QByteArray(size - shortestComment, ' ') + '\n';
  }
  return out;
}

// Expects a header with an END OF HEADER line, since the trailer is written only on reaching it.
// Old blank comments are removed and none are added here, so the length can differ from that of
// the header passed in.
QByteArray kteRinexHeader::withTypes(const QByteArray& header, const std::map<char, QStringList>& obsTypes,
                                     const std::map<int, int>& glonassChannels) {
  QStringList out;
  bool typesPlaced = false;
  for (const QByteArray& raw : header.split('\n')) {
    const QString l = QString::fromLatin1(raw);
    const QString label = labelOf(l);
    if (label.startsWith(QLatin1String("END OF HEADER"))) {
      if (!typesPlaced) out << obsTypeLines(obsTypes);
      out << typeDependentTrailer(obsTypes, glonassChannels) << l;
      // Leaves out the empty piece that split gives after the last line feed.
      break;
    }
    if (isRoom(l)) continue;
    if (typeDependent(label)) {
      // The whole new block goes where the first old type line stood; the other old ones,
      // continuation lines included, are dropped.
      if (!typesPlaced && label.startsWith(QLatin1String("SYS / # / OBS TYPES"))) {
        out << obsTypeLines(obsTypes);
        typesPlaced = true;
      }
      continue;
    }
    // A header written before any type was known has no type line to replace. The block then goes
    // before this label, where build puts it.
    if (!typesPlaced && label.startsWith(QLatin1String("SIGNAL STRENGTH UNIT"))) {
      out << obsTypeLines(obsTypes);
      typesPlaced = true;
    }
    out << l;
  }
  QByteArray bytes;
  for (const QString& l : out) {
    bytes += l.toLatin1();
    bytes += '\n';
  }
  // The room goes just before END OF HEADER.
  return bytes;
}

QByteArray kteRinexHeader::build(const Input& in) {
  QStringList out;
  // Joined without padding: the three fields must come in already 60 columns wide together, or the
  // label is out of place.
  const QString pgm = in.programField + in.runByField + in.creationDate + QStringLiteral("PGM / RUN BY / DATE");
  const QString timeLine = timeOfFirstObsLine(in.firstObs);
  const QString source = line(field(in.sourceComment, 60), QStringLiteral("COMMENT"));
  // A skeleton of either version, even one that gives only its station data, keeps the NMEA
  // comment out of the header.
  const bool withSkeleton = in.skeletonKind == Skeleton::rinex2 || in.skeletonKind == Skeleton::rinex3;

  if (in.version == 2 && in.skeletonKind == Skeleton::rinex2 && in.personalSkeleton) {
    // The user's own RINEX 2 skeleton, line by line as written, the writer's lines where its
    // placeholders stand.
    for (const QString& l : in.skeleton) {
      // Placeholders are found anywhere in the line. Nothing is added for one that is absent, so
      // without a TIME OF FIRST OBS line the source comment is left out as well.
      if (l.contains(QLatin1String("PGM / RUN BY / DATE"))) {
        out << pgm;
      } else if (l.contains(QLatin1String("# / TYPES OF OBSERV"))) {
        out << typesOfObserv2Line;
      } else if (l.contains(QLatin1String("TIME OF FIRST OBS"))) {
        out << timeLine << source;
      } else {
        out << clean(l, 80);
      }
    }
  } else if (in.version == 2 && in.skeletonKind == Skeleton::rinex2) {
    // A downloaded RINEX 2 skeleton: its station lines between the writer's.
    out << version2Line << pgm << stationLines(in, false) << typesOfObserv2Line << wavelengthLine << timeLine << source
        << endOfHeaderLine;
  } else if (in.version == 2) {
    // Reached without a skeleton or with one of version 3, so station lines that are absent are
    // filled in.
    out << version2Line << pgm << stationLines(in, true) << wavelengthLine << typesOfObserv2Line << timeLine << source;
    if (!withSkeleton && !in.nmeaComment.isEmpty()) {
      out << line(field(in.nmeaComment, 60), QStringLiteral("COMMENT"));
    }
    out << endOfHeaderLine;
  } else {
    out << QStringLiteral("     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE") << pgm
        << stationLines(in, true);
    out << obsTypeLines(in.obsTypes);
    out << line(field(QStringLiteral("DBHZ"), 20), QStringLiteral("SIGNAL STRENGTH UNIT")) << timeLine << source;
    if (!withSkeleton && !in.nmeaComment.isEmpty()) {
      out << line(field(in.nmeaComment, 60), QStringLiteral("COMMENT"));
    }
    out << typeDependentTrailer(in.obsTypes, in.glonassChannels);
    out << endOfHeaderLine;
  }

  QByteArray bytes;
  for (const QString& l : out) {
    // Latin-1 has one byte per character, so a line's length in bytes is its number of columns
    // plus the line feed; the sizes used by room depend on that.
    bytes += l.toLatin1();
    bytes += '\n';
  }
  return bytes;
}
