#ifndef KTEGUICASTER_H
#define KTEGUICASTER_H

#include <QByteArray>
#include <QSemaphore>
#include <QThread>
#include <atomic>

// A loopback caster in a thread of its own (the window's source-table fetch blocks the GUI
// thread): every request, once its header is complete, gets the same reply. With keepOpen the
// connection then stays open (a stream that has just begun), otherwise it is closed.
class kteGuiCaster : public QThread {
  Q_OBJECT

 public:
  kteGuiCaster(const QByteArray& reply, bool keepOpen);
  ~kteGuiCaster() override;

  quint16 port() const { return _port; }
  int requests() const { return _requests; }

 protected:
  void run() override;

 private:
  const QByteArray reply;
  const bool keepOpen;
  quint16 _port = 0;
  std::atomic<int> _requests{0};
  QSemaphore listening;
};

#endif
