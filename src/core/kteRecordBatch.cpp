#include "kteRecordBatch.h"

#include <utility>

kteRecordBatch::Records::~Records() {
  for (Observation* obs : list) {
    delete obs;
  }
}

void kteRecordBatch::append(Observation* obs) {
  if (!records) {
    records = std::make_shared<Records>();
  }
  records->list.push_back(obs);
}

std::vector<Observation*> kteRecordBatch::take() {
  return records ? std::exchange(records->list, {}) : std::vector<Observation*>();
}
