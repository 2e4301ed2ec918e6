#ifndef KTETABLEITEM_H
#define KTETABLEITEM_H

#include <QByteArray>
#include <QObject>
#include <QTableWidgetItem>

// The "bytes" cell of a mountpoint row: the bytes received from the row's stream, shown in a
// compact unit. The window sets the count from the stream's status; a stream thread's newBytes
// can also be connected to it directly, each adding to the count.
// Lives in the window's thread; the stream's signals reach it queued, so it needs no lock.
class kteTableItem : public QObject, public QTableWidgetItem {
  Q_OBJECT

 public:
  kteTableItem();
  ~kteTableItem() override;

  double count() const;
  void setCount(double nbyte);

  // The text for a count: whole bytes below 1000, then decimal kilo- and megabytes.
  static QString textFor(double nbyte);

 public slots:
  // staID is not looked at: each cell is connected to the one stream of its row.
  void slotNewBytes(QByteArray staID, double nbyte);

 private:
  double bytes = 0.0;
};

#endif
