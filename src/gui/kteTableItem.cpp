#include "kteTableItem.h"

kteTableItem::kteTableItem() : QObject(nullptr), QTableWidgetItem(QTableWidgetItem::Type) {
  // Right-aligned, so that the units stand in one column and the counts compare at a glance.
  setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setText(textFor(0.0));
}

kteTableItem::~kteTableItem() = default;

double kteTableItem::count() const { return bytes; }

QString kteTableItem::textFor(double nbyte) {
  // One way for every size: whole bytes below a kilobyte, then two decimals of kB, MB or GB
  // (SI units, a thousand each), so that "972 B" and "41.81 kB" read alike.
  if (nbyte < 1000.0) {
    return QString("%1 B").arg(qint64(nbyte));
  }
  const char* units[] = {"kB", "MB", "GB"};
  double value = nbyte / 1000.0;
  int unit = 0;
  while (value >= 999.995 && unit < 2) {
    value /= 1000.0;
    ++unit;
  }
  return QString("%1 %2").arg(value, 0, 'f', 2).arg(QLatin1String(units[unit]));
}

void kteTableItem::slotNewBytes(QByteArray, double nbyte) { setCount(bytes + nbyte); }

void kteTableItem::setCount(double nbyte) {
  bytes = nbyte;
  setText(textFor(bytes));
}
