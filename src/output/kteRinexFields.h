#ifndef KTERINEXFIELDS_H
#define KTERINEXFIELDS_H

#include <QByteArray>

// The fixed-width number fields of RINEX epoch records, appended to the record being built
// without a formatted string per field: an epoch of 60 satellites has some 500 of them, and a
// stream writes one epoch a second.
//
// The bytes are those the files have always had, which the toolkit's printf-like formatting
// wrote: a value rounded to its decimals with exact halves away from zero (0.0625 is 0.063),
// negative zero without its sign, a value wider than its field in as many columns as it takes.
class kteRinexFields {
 public:
  // "%<width>.<decimals>f": right-aligned in width columns; decimals 0 to 9, |v| below 1e15
  // (the writers blank or zero anything that large beforehand).
  static void appendFixed(QByteArray& out, double v, int width, int decimals);
  // "%<width>d", or "%0<width>d" with zeroPad.
  static void appendInt(QByteArray& out, int v, int width, bool zeroPad = false);
};

#endif
