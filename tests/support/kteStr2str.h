#ifndef KTESTR2STR_H
#define KTESTR2STR_H

#include <QByteArray>
#include <QProcess>
#include <QString>

// Debian's rtklib str2str as a real NTRIP caster on loopback: it serves one mountpoint and relays
// whatever the test writes to its standard input to every client connected at that moment. It
// is stopped by its process id, never by name.
class kteStr2str {
 public:
  explicit kteStr2str(const QString& mount = "MNT", const QString& user = "user", const QString& password = "pass");
  ~kteStr2str();
  kteStr2str(const kteStr2str&) = delete;
  kteStr2str& operator=(const kteStr2str&) = delete;

  static bool available();

  // Starts the caster on a free port (port 0) or the given one and returns once it listens;
  // false when it would not come up.
  bool start(quint16 port = 0);
  // Kills the caster (SIGKILL), as a crash would; the port stays this object's.
  void kill();
  // Kills and starts again on the same port.
  bool restart();
  bool running() const;

  // Relays bytes to the clients connected now.
  bool write(const QByteArray& bytes);

  quint16 port() const { return casterPort; }
  QString mount() const { return mountName; }
  // //user:password@127.0.0.1:port/mount
  QString entryUrl(const QString& user = QString(), const QString& password = QString()) const;
  QString entry(const QString& format = "ZERO") const;

 private:
  bool startOn(quint16 port);

  QString mountName;
  QString userName;
  QString passWord;
  quint16 casterPort = 0;
  QProcess proc;
};

#endif
