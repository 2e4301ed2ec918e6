#include "RTCM3StatePool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace {
static_assert(std::is_trivial_v<RTCM3ParserData>, "zero bits must be a valid parser state");

// States per mapping: some 5 MB of address space, of which only what streams touch is resident.
constexpr size_t statesPerBlock = 32;

size_t stateBytes() {
  static const size_t bytes = [] {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return (sizeof(RTCM3ParserData) + page - 1) / page * page;
  }();
  return bytes;
}

struct Pool {
  std::mutex mutex;
  std::vector<void*> mappings;
  std::vector<RTCM3ParserData*> fresh;     // never handed out: zero
  std::vector<RTCM3ParserData*> returned;  // handed out before: cleared before they go out again
  size_t live = 0;
};

// Never destroyed: a decoder may end after the program's static objects.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}
}  // namespace

RTCM3ParserData* RTCM3StatePool::take() {
  Pool& p = pool();
  const size_t bytes = stateBytes();
  RTCM3ParserData* state = nullptr;
  bool clear = false;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.fresh.empty() && p.returned.empty()) {
      void* mapping = mmap(nullptr, bytes * statesPerBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
      }
      p.mappings.push_back(mapping);
      // Room for every state to come back without an allocation: the end of thousands of streams
      // gives theirs back while the allocator is busy taking back their other memory.
      p.returned.reserve(p.mappings.size() * statesPerBlock);
      for (size_t i = statesPerBlock; i-- > 0;) {
        p.fresh.push_back(reinterpret_cast<RTCM3ParserData*>(static_cast<char*>(mapping) + i * bytes));
      }
    }
    // A returned state first: its pages are resident already and would stay so unused.
    if (!p.returned.empty()) {
      state = p.returned.back();
      p.returned.pop_back();
      clear = true;
    } else {
      state = p.fresh.back();
      p.fresh.pop_back();
    }
    ++p.live;
  }
  if (clear) {
    // Private anonymous pages read as zero again once dropped.
    madvise(state, bytes, MADV_DONTNEED);
  }
  return state;
}

void RTCM3StatePool::give(RTCM3ParserData* state) {
  if (state == nullptr) {
    return;
  }
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.returned.push_back(state);
  if (--p.live == 0) {
    // The last stream ended (a stop, the end of the program): everything goes back at once.
    for (void* mapping : p.mappings) {
      munmap(mapping, stateBytes() * statesPerBlock);
    }
    p.mappings.clear();
    p.fresh.clear();
    p.returned.clear();
  }
}

size_t RTCM3StatePool::live() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.live;
}

size_t RTCM3StatePool::blocks() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.mappings.size();
}
