/*
 * Holds a byte count as a number and derives the cell's text from it: each change goes through
 * setCount, so slotNewBytes adds to the exact number, not to rounded text. A count of 1500 reads
 * 1.5 kb.
 */
#include "kteTableItem.h"

kteTableItem::kteTableItem() : QObject(nullptr), QTableWidgetItem(QTableWidgetItem::Type) { setText(textFor(0.0)); }

kteTableItem::~kteTableItem() = default;

double kteTableItem::count() const { return bytes; }

QString kteTableItem::textFor(double nbyte) {
  if (nbyte < 1000.0) {
    return QString("%1 byte(s)").arg(qint64(nbyte));
  }
  // Six significant digits without trailing zeros, right-aligned in five characters.
  if (nbyte < 1000000.0) {
    return QString("%1 kb").arg(nbyte / 1000.0, 5, 'g', 6);
  }
  return QString("%1 Mb").arg(nbyte / 1000000.0, 5, 'g', 6);
}

void kteTableItem::slotNewBytes(QByteArray, double nbyte) { setCount(bytes + nbyte); }

void kteTableItem::setCount(double nbyte) {
  bytes = nbyte;
  setText(textFor(bytes));
}
