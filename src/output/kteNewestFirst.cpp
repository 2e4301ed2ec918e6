/*
 * Fills one buffer from its back towards its front, with front marking the newest record.
 * prepend() moves front down, calling grow() when the room runs out, and take() gives the buffer
 * away.
 */
#include "kteNewestFirst.h"

#include <algorithm>
#include <cstring>

void kteNewestFirst::reserve(qsizetype bytes) {
  if (buffer.isEmpty() && bytes > 0) {
    buffer.resize(bytes + 2 * headRoom);
    front = bytes + headRoom;
  }
}

void kteNewestFirst::grow(qsizetype needed) {
  const qsizetype used = size();
  // With 3000 bytes used and 1000 needed, room is 8000 and the records move to 8000 + 8 - 3000 =
  // 5008.
  const qsizetype room = std::max<qsizetype>({2 * (used + needed), used + needed, 4096});
  QByteArray larger(room + 2 * headRoom, Qt::Uninitialized);
  const qsizetype newFront = room + headRoom - used;
  if (used > 0) {
    std::memcpy(larger.data() + newFront, buffer.constData() + front, size_t(used));
  }
  buffer = std::move(larger);
  front = newFront;
}

char* kteNewestFirst::prepend(qsizetype n) {
  // The first headRoom bytes stay free for take(). Growing replaces the buffer, so earlier
  // pointers end here.
  if (buffer.isEmpty() || front - headRoom < n) {
    grow(n);
  }
  front -= n;
  return buffer.data() + front;
}

QByteArray kteNewestFirst::take(QByteArrayView head, QByteArrayView tail) {
  QByteArray out;
  if (buffer.isEmpty()) {
    out.reserve(head.size() + tail.size());
    out.append(head).append(tail);
    return out;
  }
  const qsizetype end = buffer.size() - headRoom;
  const qsizetype start = front - head.size();
  std::memcpy(buffer.data() + start, head.data(), size_t(head.size()));
  std::memcpy(buffer.data() + end, tail.data(), size_t(tail.size()));
  out = std::move(buffer);
  buffer = QByteArray();
  front = 0;
  // Cutting the tail and then the head off moves neither the bytes nor the allocation (Qt 6
  // drops the front of an array by moving its start).
  out.truncate(end + tail.size());
  // Done after the truncation, because end counts from the uncut start.
  out.remove(0, start);
  return out;
}
