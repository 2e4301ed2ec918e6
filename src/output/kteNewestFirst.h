#ifndef KTENEWESTFIRST_H
#define KTENEWESTFIRST_H

#include <QByteArray>
#include <QByteArrayView>

// An epoch's bytes as an output writes them, newest arrival first, put together as the records
// arrive: each record goes in front of those before it, filled from the back of one buffer. A
// release then takes the buffer whole, with the epoch's head and tail put around it, instead of
// copying every record into a block in reverse (some 50 MB a second at 20,000 streams, all of it
// between the record that releases a second and its first byte leaving).
//
// The buffer keeps room for a head and a tail of headRoom bytes each, so that take() writes them
// in place; it grows by doubling when a record no longer fits in front.
class kteNewestFirst {
 public:
  static constexpr qsizetype headRoom = 8;

  // Room for bytes of records, so that an epoch as busy as the last is held without growing.
  void reserve(qsizetype bytes);
  // Room for n bytes in front of the records so far; the caller writes the record there.
  char* prepend(qsizetype n);
  qsizetype size() const { return buffer.isEmpty() ? 0 : buffer.size() - headRoom - front; }
  bool isEmpty() const { return size() == 0; }

  // head, the records newest first, tail (each of them at most headRoom bytes), as one array that
  // shares this buffer; empty afterwards.
  QByteArray take(QByteArrayView head, QByteArrayView tail);

 private:
  void grow(qsizetype needed);

  QByteArray buffer;    // [headRoom | free | records, newest first | headRoom]
  qsizetype front = 0;  // where the newest record begins
};

#endif
