#ifndef KTETABLEITEM_H
#define KTETABLEITEM_H

#include <QByteArray>
#include <QObject>
#include <QTableWidgetItem>

// The "bytes" cell of a mountpoint row: a table cell a stream thread can be connected to
// directly. Every newBytes of the row's stream adds to the count, shown in a compact unit.
// Lives in the window's thread; the stream's signals reach it queued, so it needs no lock.
class kteTableItem : public QObject, public QTableWidgetItem {
  Q_OBJECT

 public:
  kteTableItem();
  ~kteTableItem() override;

  double count() const;

  // The text for a count: whole bytes below 1000, then decimal kilo- and megabytes.
  static QString textFor(double nbyte);

 public slots:
  // staID is not looked at: each cell is connected to the one stream of its row.
  void slotNewBytes(QByteArray staID, double nbyte);

 private:
  double bytes = 0.0;
};

#endif
