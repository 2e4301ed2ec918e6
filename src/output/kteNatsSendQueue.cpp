/*
 * Keeps messages in one list in the order they were pushed and moves each between waiting (number
 * 0) and sent. The sent hash and the busy order keys mirror the numbered entries, so unsend()
 * changes all three together. take() starts sendings; acknowledged(), failed() and expire() end
 * them.
 */
#include "kteNatsSendQueue.h"

#include <algorithm>

kteNatsSendQueue::kteNatsSendQueue(int limit_, int window_)
    : limit(std::max(1, limit_)), window(std::max(1, window_)) {}

bool kteNatsSendQueue::push(Item item) {
  bool dropped = false;
  if (int(entries.size()) >= limit) {
    const Position oldest = entries.begin();
    // The hash holds an iterator to this entry, which pop_front() would leave dangling.
    if (oldest->number != 0) {
      unsend(oldest);
    }
    entries.pop_front();
    dropped = true;
  }
  entries.push_back(Entry{std::move(item), 0, {}});
  return dropped;
}

std::vector<kteNatsSendQueue::Sending> kteNatsSendQueue::take(Clock::time_point deadline) {
  std::vector<Sending> out;
  // Subjects whose older message waits: none of their later ones may pass it.
  QSet<QByteArray> blocked;
  for (Position p = entries.begin(); p != entries.end() && int(sent.size()) < window; ++p) {
    if (p->number != 0) {
      continue;
    }
    const QByteArray& subject = p->item.orderKey();
    // With waiting keys A, A, B and a window of 2, the first A and B leave and the second A stays.
    if (busySubjects.contains(subject) || blocked.contains(subject)) {
      blocked.insert(subject);
      continue;
    }
    // A message sent again gets a new number, so an answer to its earlier sending finds nothing.
    p->number = ++lastNumber;
    p->deadline = deadline;
    sent.insert(p->number, p);
    busySubjects.insert(subject);
    out.push_back(Sending{p->number, p->item});
  }
  return out;
}

bool kteNatsSendQueue::acknowledged(quint64 number) {
  const auto found = sent.constFind(number);
  if (found == sent.constEnd()) {
    return false;
  }
  const Position p = found.value();
  unsend(p);
  entries.erase(p);
  return true;
}

bool kteNatsSendQueue::failed(quint64 number) {
  const auto found = sent.constFind(number);
  if (found == sent.constEnd()) {
    return false;
  }
  unsend(found.value());
  return true;
}

int kteNatsSendQueue::expire(Clock::time_point now) {
  // Collected first, because unsend() removes from the hash being walked.
  std::vector<Position> late;
  for (const Position& p : sent) {
    if (p->deadline <= now) {
      late.push_back(p);
    }
  }
  for (const Position& p : late) {
    unsend(p);
  }
  return int(late.size());
}

kteNatsSendQueue::Clock::time_point kteNatsSendQueue::nextDeadline() const {
  Clock::time_point next = Clock::time_point::max();
  for (const Position& p : sent) {
    next = std::min(next, p->deadline);
  }
  return next;
}

// lastNumber runs on, so that answers to cleared sendings match no later one.
void kteNatsSendQueue::clear() {
  entries.clear();
  sent.clear();
  busySubjects.clear();
}

void kteNatsSendQueue::unsend(Position p) {
  // The number is the key here, so it is reset last.
  sent.remove(p->number);
  busySubjects.remove(p->item.orderKey());
  p->number = 0;
}
