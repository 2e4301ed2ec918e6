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
// Ownership: the batch holds its records by value until a receiver takes them with take(); from
// then on they are the receiver's. Copies share the same records (a queued call copies its
// arguments, not the records), so the sender hands its batch over and keeps no copy, and exactly
// one receiver takes them. Records no receiver took (nothing connected, a receiver gone before
// the call reached it) go with the last copy.
class kteRecordBatch {
 public:
  kteRecordBatch() = default;
  // The records of a list, taken over without a copy (the list is left empty, without room).
  explicit kteRecordBatch(std::vector<Observation>&& list);

  // Room for count records, so that appending them allocates nothing more.
  void reserve(int count);
  void append(Observation obs);
  bool isEmpty() const { return size() == 0; }
  int size() const { return records ? int(records->size()) : 0; }
  // A record still held, for receivers that only look.
  const Observation& at(int i) const { return (*records)[size_t(i)]; }

  // The records in their order, the caller's from here on; the batch (every copy of it) is empty
  // afterwards.
  std::vector<Observation> take();

 private:
  std::shared_ptr<std::vector<Observation>> records;
};

Q_DECLARE_METATYPE(kteRecordBatch)

#endif
