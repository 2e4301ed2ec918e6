/*
 * Lets GoogleTest print QString and QStringList values as quoted text; the overloads are global
 * because lookup by argument type searches there.
 */
#ifndef KTEGUIPRINT_H
#define KTEGUIPRINT_H

#include <QString>
#include <QStringList>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  // The items {a, b} print as { "a" "b" }, and an empty list as { }.
  for (const QString& text : list) {
    *os << " \"" << text.toStdString() << '"';
  }
  *os << " }";
}

#endif
