#ifndef KTENATSSENDQUEUE_H
#define KTENATSSENDQUEUE_H

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <chrono>
#include <list>
#include <vector>

// The publisher's messages from the moment they are made until a server acknowledged them: a
// bounded queue in the order they were made, of which a window is sent without waiting for each
// acknowledgement.
//
// Several messages travel at once, but never two of one subject (or order, see Item): a message
// of a station leaves only once the server acknowledged the one before it. A message that fails or is not
// acknowledged in time is sent again before any later message of its subject, so that the
// server stores each subject's messages in the order they were made whatever fails in between;
// messages of other subjects go on meanwhile. Sending one again is harmless: its message id
// makes the server keep it once.
//
// Each sending is numbered; an acknowledgement names the number it answers, so that a late
// answer to an earlier sending of a message, or to one dropped meanwhile, is recognised as such.
//
// Not thread-safe: the publisher holds its lock around every call.
class kteNatsSendQueue {
 public:
  using Clock = std::chrono::steady_clock;
  struct Item {
    QByteArray subject;
    QByteArray id;  // empty: no message id
    QByteArray data;
    // Messages of one order are stored in the order they were made; empty: the subject is the
    // order (a station's information goes in the order of its observations).
    QByteArray order;
    const QByteArray& orderKey() const { return order.isEmpty() ? subject : order; }
  };
  struct Sending {
    quint64 number = 0;
    Item item;  // shares the queue's bytes
  };

  // limit: messages held at most, sent or not; window: messages sent and not yet acknowledged at
  // most.
  kteNatsSendQueue(int limit, int window);

  // Adds item after all others; a full queue first drops its oldest message (sent or not), which
  // then returns true.
  bool push(Item item);
  // The messages to send now, oldest first, each marked as sent until deadline.
  std::vector<Sending> take(Clock::time_point deadline);
  // The server stored the sending number (or had it already): its message leaves the queue.
  // False when the queue no longer holds that sending (dropped, or sent again since).
  bool acknowledged(quint64 number);
  // The sending number failed: its message waits to be sent again. False as above.
  bool failed(quint64 number);
  // Sendings past their deadline (at now) wait to be sent again; how many did.
  int expire(Clock::time_point now);
  // The earliest deadline of a sending under way; Clock::time_point::max() when none.
  Clock::time_point nextDeadline() const;

  int size() const { return int(entries.size()); }
  bool empty() const { return entries.empty(); }
  int inFlight() const { return int(sent.size()); }
  void clear();

 private:
  struct Entry {
    Item item;
    quint64 number = 0;  // 0: waiting to be sent
    Clock::time_point deadline;
  };
  using Position = std::list<Entry>::iterator;
  // Back to waiting (its sending forgotten).
  void unsend(Position p);

  const int limit;
  const int window;
  std::list<Entry> entries;       // in the order the messages were made
  QHash<quint64, Position> sent;  // the sendings under way, by number
  QSet<QByteArray> busySubjects;  // the orders of those
  quint64 lastNumber = 0;
};

#endif
