#ifndef KTERINEXHEADER_H
#define KTERINEXHEADER_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>

#include "Observation.h"

// The header of one RINEX observation file, version 2.11 or 3.04, built from a skeleton (or
// none), what the stream broadcast about its station and what the writer knows of the file.
//
// Every text that comes from outside (mountpoints, source-table fields, skeleton lines, the
// stream's antenna and receiver descriptors) passes through field(): no such text can end a
// header line, add one, or push a label out of columns 61 to 80.
class kteRinexHeader {
 public:
  // What a skeleton is, as far as the writer cares.
  enum class Skeleton {
    none,      // no skeleton: the default header
    rinex2,    // a RINEX 2 header (version line 2.x and END OF HEADER)
    rinex3,    // a RINEX 3 header
    notRinex,  // anything else: not copied, the default header is written instead
  };

  struct Input {
    int version = 2;       // 2 writes 2.11, 3 writes 3.04
    QStringList skeleton;  // the skeleton's lines up to END OF HEADER, as read
    Skeleton skeletonKind = Skeleton::none;
    bool personalSkeleton = false;  // from the RINEX directory rather than downloaded
    QString stationId;
    QString programField;   // 20 columns
    QString runByField;     // 20 columns
    QString creationDate;   // 20 columns: local "dd-MMM-yyyy" in 2.11, "yyyyMMdd hhmmss UTC" in 3.04
    QDateTime firstObs;     // GPS time, milliseconds
    QString sourceComment;  // the stream's format and mountpoint
    QString nmeaComment;    // empty unless the entry sends NMEA (default header only)
    kteStationInfo station;
    // 3.04: the observation types of each system ('G', 'R', ...), three-character codes.
    std::map<char, QStringList> obsTypes;
    // 3.04: GLONASS slot -> frequency channel, as far as the stream told them.
    std::map<int, int> glonassChannels;
  };

  // The header's lines, each ended by a line feed, in Latin-1: one piece for one write.
  static QByteArray build(const Input& in);

  // 3.04: the lines that follow from the observation types (and the GLONASS channels).
  static QStringList obsTypeLines(const std::map<char, QStringList>& obsTypes);
  static QStringList typeDependentTrailer(const std::map<char, QStringList>& obsTypes,
                                          const std::map<int, int>& glonassChannels);
  // 3.04: a header written before (with or without room) as it reads with these types and
  // channels, every other line kept where it stood, without room.
  static QByteArray withTypes(const QByteArray& header, const std::map<char, QStringList>& obsTypes,
                              const std::map<int, int>& glonassChannels);
  // Room for types that come later: blank COMMENT lines of exactly this many bytes, which must
  // be fillable (0, or 68 to 81 bytes per line for some number of lines).
  static bool fillable(qint64 bytes);
  static QByteArray room(qint64 bytes);

  // Outside text as it may stand in a header field of width columns: control characters become
  // "?", characters beyond Latin-1 become "?", the text is cut to width and filled with blanks.
  static QString field(const QString& text, int width);
  // A header line: content in columns 1 to 60, label from column 61.
  static QString line(const QString& content, const QString& label);
  // The label of a header line (columns 61 to 80, trailing blanks removed).
  static QString labelOf(const QString& line);
  // What the lines read from a skeleton are; why says it for the log when they are no header.
  static Skeleton classify(const QStringList& lines, QString& why);
  // The lines of a skeleton file up to and including its END OF HEADER line, read as Latin-1.
  static QStringList skeletonLines(const QByteArray& bytes);

  // The fixed lines of RINEX 2.11 files, as they have always been written.
  static const QString version2Line;
  static const QString typesOfObserv2Line;
  static const QString wavelengthLine;
  static const QString endOfHeaderLine;
  // The time line: GPS time to 0.1 microseconds, the time system "GPS".
  static QString timeOfFirstObsLine(const QDateTime& t);
};

#endif
