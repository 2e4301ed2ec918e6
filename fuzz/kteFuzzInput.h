#ifndef KTEFUZZINPUT_H
#define KTEFUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts a fuzzer's input into the reads a stream thread would hand its decoder: each read's
// length is taken from the input itself (one byte: 1 to 255 bytes, or the rest when it is 0 or
// more than is left), so that the fuzzer explores where reads end as well as what they hold.
class kteFuzzInput {
 public:
  kteFuzzInput(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool empty() const { return at >= size; }
  std::vector<char> chunk() {
    const size_t code = data[at++];
    const size_t left = size - at;
    const size_t n = code == 0 || code > left ? left : code;
    std::vector<char> bytes(data + at, data + at + n);
    at += n;
    if (bytes.empty()) {
      bytes.push_back(0);  // Decode takes at least one byte
    }
    return bytes;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

#endif
