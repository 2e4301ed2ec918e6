#ifndef KTESIGNALS_H
#define KTESIGNALS_H

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// Ends windowless mode cleanly on SIGINT and SIGTERM, and reopens the log on SIGHUP (after a
// log rotation): the handler only writes a byte into a socket pair, and the main thread's event
// loop turns it into a quit or a reopen, so the synchroniser and the stream threads are
// destroyed in order and every file is flushed and closed.
class kteSignals : public QObject {
  Q_OBJECT

 public:
  explicit kteSignals(QObject* parent = nullptr);
  ~kteSignals() override;

  // True once SIGINT or SIGTERM arrived; the start-up loop stops creating streams then.
  static bool received();
  // "SIGTERM", "SIGINT"; empty before either.
  static QByteArray receivedName();

 signals:
  void terminationRequested();
  // SIGHUP: the log file is to be reopened, nothing else.
  void logReopenRequested();

 private:
  QSocketNotifier* notifier = nullptr;
};

#endif
