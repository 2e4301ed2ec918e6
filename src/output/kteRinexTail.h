#ifndef KTERINEXTAIL_H
#define KTERINEXTAIL_H

#include <QByteArray>
#include <QString>
#include <limits>

// The last epoch an existing RINEX observation file holds, for a writer that appends to it: it
// goes on after that epoch, so that a restarted program neither repeats an epoch already in the
// file nor writes a second record of it. Reads the file's end only (tailBytes), where the last
// epoch record starts in any file this program writes; RINEX 2.11 epoch lines and RINEX 3 '>'
// lines alike.
class kteRinexTail {
 public:
  static constexpr qint64 none = std::numeric_limits<qint64>::min();
  // Enough for one epoch record of well over a hundred satellites with every RINEX 3 type.
  static constexpr qint64 tailBytes = 256 * 1024;

  // The epoch of the file's last epoch record in GPS milliseconds since 1980-01-06 (the scale
  // of kteRinex::exactMs), none when the file cannot be read or its end holds no epoch line.
  static qint64 lastEpochMs(const QString& fileName);
  // The epoch of one line in the same scale, none when it is no epoch line of 2.11 or 3.
  static qint64 epochOfLine(const QByteArray& line);
};

#endif
