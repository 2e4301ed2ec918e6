#ifndef KTEMESSAGELINES_H
#define KTEMESSAGELINES_H

#include <QByteArray>
#include <QList>

// The log messages a test collected, one a line and each in brackets, so that a failed
// comparison shows where every message begins and ends.
namespace kteMessageLines {
inline QByteArray joined(const QList<QByteArray>& messages) {
  QByteArray all;
  for (const QByteArray& m : messages) {
    all += "[" + m + "]\n";
  }
  return all;
}
}  // namespace kteMessageLines

#endif
