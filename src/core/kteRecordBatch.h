#ifndef KTERECORDBATCH_H
#define KTERECORDBATCH_H

#include <QMetaType>
#include <memory>
#include <vector>

#include "Observation.h"

// The records one read of a stream gave, in the order the stream carried them: what a stream
// thread hands to the synchroniser in one queued call (one posted event and one wake-up of the
// main thread per read, not per record).
//
// Ownership: the batch owns its records until a receiver takes them with take(); from then on
// they are the receiver's. Copies share the same records (a queued call copies its arguments),
// so the sender hands its batch over and keeps no copy, and exactly one receiver takes them.
// Records no receiver took (nothing connected, a receiver gone before the call reached it) are
// freed with the last copy: none is lost to a leak, none is freed twice.
class kteRecordBatch {
 public:
  kteRecordBatch() = default;

  // Room for count records, so that appending them allocates nothing more.
  void reserve(int count);
  // Takes ownership of obs (not null).
  void append(Observation* obs);
  bool isEmpty() const { return size() == 0; }
  int size() const { return records ? int(records->list.size()) : 0; }
  // A record still held, for receivers that only look.
  const Observation& at(int i) const { return *records->list[size_t(i)]; }

  // The records in their order, owned by the caller from here on; the batch (every copy of it)
  // is empty afterwards.
  std::vector<Observation*> take();

 private:
  struct Records {
    Records() = default;
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    ~Records();
    std::vector<Observation*> list;
  };
  std::shared_ptr<Records> records;
};

Q_DECLARE_METATYPE(kteRecordBatch)

#endif
