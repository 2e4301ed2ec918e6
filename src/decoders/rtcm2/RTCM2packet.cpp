#include "RTCM2packet.h"

namespace rtcm2 {

void RTCM2packet::clear() {
  word.clear();
  wordsDone_ = 0;
  drop();
}

// Forgets the packet but keeps the register: the word after a dropped one is still judged
// with the last two bits that were received before it.
void RTCM2packet::drop() {
  header1_ = 0;
  header2_ = 0;
  nData_ = 0;
}

uint32_t RTCM2packet::dataWord(int i) const {
  return (i >= 0 && i < nData_) ? dataWords[static_cast<std::size_t>(i)] : 0;
}

bool RTCM2packet::assemble(const char* data, std::size_t size, std::size_t& pos) {
  drop();  // the packet of the last call has been read
  for (;;) {
    if (wordsDone_ == 0) {
      if (!word.findHeader(data, size, pos)) {
        return false;
      }
      nextHeader1_ = word.value();
      wordsDone_ = 1;
      continue;
    }
    if (!word.takeWord(data, size, pos)) {
      return false;
    }
    if (!word.validParity()) {
      // The register keeps the bad word: the next word is judged with its last two bits, as in
      // getPacket.
      wordsDone_ = 0;
      word.beginSearch();
      continue;
    }
    if (wordsDone_ == 1) {
      nextHeader2_ = word.value();
    } else {
      dataWords[static_cast<std::size_t>(wordsDone_ - 2)] = word.value();
    }
    ++wordsDone_;
    if (wordsDone_ == 2 + dataWordsOf(nextHeader2_)) {
      header1_ = nextHeader1_;
      header2_ = nextHeader2_;
      nData_ = wordsDone_ - 2;
      wordsDone_ = 0;
      word.beginSearch();
      return true;
    }
  }
}

void RTCM2packet::getPacket(const char* data, std::size_t size, std::size_t& pos) {
  drop();
  incomplete_ = true;
  word.getHeader(data, size, pos);
  if (word.fail()) {
    return;  // no header yet; getHeader kept what could still begin one
  }
  // Should the packet be incomplete, it is read again from its first header byte.
  const std::size_t retryPos = word.headerStart();
  const uint32_t retryBits = word.registerBeforeHeader();
  auto wait = [&]() {
    drop();
    incomplete_ = true;
    word.restore(false, retryBits);
    pos = retryPos;
  };

  // The next word into w; false when the packet must wait for more bytes or is dropped.
  auto nextWord = [&](uint32_t& w) {
    word.get(data, size, pos);
    if (word.fail()) {
      wait();
      return false;
    }
    if (!word.validParity()) {
      drop();
      return false;
    }
    w = word.value();
    return true;
  };

  incomplete_ = false;
  const uint32_t first = word.value();
  uint32_t second = 0;
  if (!nextWord(second)) {
    return;
  }
  header1_ = first;
  header2_ = second;

  // Until all its data words are there the packet waits as a whole: assembling the words at every
  // read of a packet arriving in small pieces would cost more than all the rest of the decoding.
  if (size - pos < static_cast<std::size_t>(nDataWords()) * 5) {
    wait();
    return;
  }
  const int n = nDataWords();
  for (int i = 0; i < n; ++i) {
    if (!nextWord(dataWords[static_cast<std::size_t>(i)])) {
      return;
    }
  }
  nData_ = n;
}

void RTCM2packet::getPacket(std::string& buffer) {
  std::size_t pos = 0;
  getPacket(buffer.data(), buffer.size(), pos);
  buffer.erase(0, pos);
}

uint32_t RTCM2packet::bits(int start, int n) const {
  uint32_t result = 0;
  int bit = start;
  int remaining = n;
  while (remaining > 0) {
    const int offset = bit % 24;
    const int take = remaining < 24 - offset ? remaining : 24 - offset;
    // d1 of a word value is its bit 29, d24 its bit 6.
    const uint32_t w = dataWords[static_cast<std::size_t>(bit / 24)];
    const uint32_t chunk = (w >> (30 - offset - take)) & ((1u << take) - 1u);
    result = (result << take) | chunk;
    bit += take;
    remaining -= take;
  }
  return result;
}

bool RTCM2packet::fits(int start, int n) const {
  return start >= 0 && n >= 0 && static_cast<long>(start) + n <= 24L * nData_;
}

uint32_t RTCM2packet::getUnsignedBits(int start, int n) const {
  if (n > 32 || !fits(start, n)) {
    return 0;
  }
  return bits(start, n);
}

int32_t RTCM2packet::getBits(int start, int n) const {
  if (n > 32 || !fits(start, n) || n == 0) {
    return 0;
  }
  const uint32_t u = bits(start, n);
  if (n < 32 && (u & (1u << (n - 1)))) {
    return static_cast<int32_t>(u | ~((1u << n) - 1u));
  }
  return static_cast<int32_t>(u);
}

}  // namespace rtcm2
