// One windowless KTE process retrieving any number of RTCM 3 streams (1 Hz or faster) from a
// paced loopback caster, against Debian's rtklib str2str retrieving some of the same streams and
// against the floor (the least a message costs on this machine, measured first in the same run).
// Measures processor time per stream-second, resident memory per stream, the delay from the
// record that triggers a release to the release on the binary feed, the epochs that reach the
// feed complete, and the time from SIGTERM to the end of KTE.
//
// Not a test: run by hand (bench/run_load.sh). Traffic only on 127.0.0.1; every process it
// starts is ended by its process id; the run is bounded by the start-up time-out (scaled to the
// stream count), the warm-up and the steady window.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kteLoadFloor.h"
#include "kteRtcm3Encoder.h"

namespace {

using Enc = kteRtcm3Encoder;

constexpr int gpsMinusUtc = 18;
constexpr long gpsEpochUnix = 315964800;  // 1980-01-06 00:00:00 UTC
constexpr long long msPerWeek = 604800000LL;
constexpr int satellitesPerEpoch = 10;
constexpr size_t maxQueuedBytes = 256 * 1024;  // a client that takes nothing is dropped past this
// KTE starts the streams of one caster this far apart at its default startRate (20 a second);
// all streams here come from one caster.
constexpr double defaultStartSpacingSeconds = 0.05;
// Descriptors KTE holds besides its streams: toolkit, log, outputs, and the reserve it keeps.
constexpr long kteBaseDescriptors = 100;

struct Options {
  int streams = 300;
  int rate = 1;  // epochs per second
  int peers = 10;
  int warmup = 10;
  int steady = 60;
  int waitTime = 1;
  bool rinex = false;
  int rampTimeout = -1;  // seconds; -1: scaled to the stream count
  bool floor = true;
  std::string profile;  // perf data file for the steady window, empty: none
  bool countSyscalls = false;
  std::string kte = KTE_BINARY;
  std::string str2str = "/usr/bin/str2str";
  std::vector<std::string> kteEnv;
  std::string natsUrl;                  // the measured KTE also publishes to these NATS servers
  bool collect = false;                 // and a kte --collect reads them back (--nats needed)
  std::vector<std::string> kteWrapper;  // the measured KTE runs under this (valgrind, say)
  std::string logDir = ".";             // where KTE's log is kept when it did not end as asked
  int startRate = 0;                    // KTE's startRate; 0: its default
  bool memoryTable = false;             // a table of KTE's memory, minute by minute of the window
  double startSpacingSeconds() const { return startRate > 0 ? 1.0 / startRate : defaultStartSpacingSeconds; }
};

double now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void sleepSeconds(double s) {
  if (s > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
  }
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string mountName(int i) {
  char name[16];
  std::snprintf(name, sizeof(name), "MOUNT%05d", i);
  return name;
}

// Milliseconds of GPS time since the GPS epoch for a UTC instant.
long long gpsMs(double unixSeconds) {
  return std::llround((unixSeconds - double(gpsEpochUnix) + gpsMinusUtc) * 1000.0);
}

// The whole-second key KTE's synchroniser files an epoch under.
long long secondKey(long long epochMs) { return (epochMs + 500) / 1000; }

// One 1004 message of a mount for the given GPS time; values move with time like a receiver's,
// so that no two epochs carry the same bytes.
QByteArray epochFrame(int mount, long long epochMs) {
  const uint32_t msOfWeek = uint32_t(epochMs % msPerWeek);
  const double t = double(msOfWeek % 86400000) / 1000.0;
  QVector<Enc::Satellite> sats;
  for (int k = 0; k < satellitesPerEpoch; ++k) {
    const int prn = 1 + (mount + 3 * k) % 32;
    const double range = 20000000.0 + 250000.0 * k + 37.0 * (mount % 10000) + 0.731 * t;
    sats.append(Enc::fromObservables(prn, range, range / Enc::gpsWavelengthL1 + 0.25, range + 3.1,
                                     range / Enc::gpsWavelengthL2 - 0.5, 45.0 - k, 38.0 - k, Enc::gpsAmbiguityUnit,
                                     Enc::gpsWavelengthL1, Enc::gpsWavelengthL2));
  }
  return Enc::frame(Enc::gpsMessage(1004, msOfWeek, false, sats, mount % 4096));
}

// The paced caster: one thread, non-blocking sockets, one epoch per mount at every tick
// (1/rate seconds of UTC). Notes when each tick's first and last byte left it.
class PacedCaster {
 public:
  struct Tick {
    double firstSent = 0;
    double lastSent = 0;
  };

  PacedCaster(int mounts, int rate) : mounts(mounts), rate(rate), nextFrames(size_t(mounts)) {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listenFd, 4096) != 0) {
      std::perror("caster listen");
      std::exit(2);
    }
    socklen_t len = sizeof(a);
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    setNonBlocking(listenFd);
    worker = std::thread([this] { loop(); });
  }
  ~PacedCaster() {
    quit = true;
    worker.join();
    for (Conn& c : conns) {
      ::close(c.fd < 0 ? -c.fd - 1 : c.fd);
    }
    ::close(listenFd);
  }

  int port = 0;

  // Mounts that KTE streams now, as a set of mount numbers.
  std::set<int> kteMountsUp() {
    std::lock_guard<std::mutex> lock(mutex);
    std::set<int> up;
    for (const Conn& c : conns) {
      if (c.kte && c.mount >= 0 && c.fd >= 0) {
        up.insert(c.mount);
      }
    }
    return up;
  }
  int kteStreamConnections() {
    std::lock_guard<std::mutex> lock(mutex);
    return kteStreamRequests;
  }
  std::map<long long, Tick> ticks() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }

 private:
  struct Conn {
    int fd = -1;
    std::string in;
    std::string out;
    bool answered = false;
    bool closeAfterSend = false;
    bool kte = false;
    int mount = -1;  // -1: no data (idle mount or not a stream)
  };

  void flush(Conn& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          return;
        }
        c.out.clear();
        c.fd = -c.fd - 1;  // broken: closed below
        return;
      }
      c.out.erase(0, size_t(n));
    }
  }

  void answer(Conn& c) {
    const size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c.in.size() > 4096) {
        c.closeAfterSend = true;
        c.answered = true;
      }
      return;
    }
    c.answered = true;
    std::string path;
    if (c.in.compare(0, 4, "GET ") == 0) {
      const size_t sp = c.in.find(' ', 4);
      path = c.in.substr(4, sp == std::string::npos ? std::string::npos : sp - 4);
    }
    c.kte = c.in.find("User-Agent: NTRIP KTE") != std::string::npos;
    c.in.clear();
    int mount = -2;
    if (path == "/IDLE") {
      mount = -1;
    } else if (path.compare(0, 6, "/MOUNT") == 0) {
      const int i = std::atoi(path.c_str() + 6);
      if (i >= 0 && i < mounts && path == "/" + mountName(i)) {
        mount = i;
      }
    }
    if (mount == -2) {
      c.out += "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nENDSOURCETABLE\r\n";
      c.closeAfterSend = true;
      return;
    }
    c.mount = mount;
    c.out += "ICY 200 OK\r\n\r\n";
    if (c.kte && mount >= 0) {
      ++kteStreamRequests;
    }
  }

  // Built ahead of their tick, outside the lock, so that a tick only sends.
  void prepare(long long epochMs) {
    for (int m = 0; m < mounts; ++m) {
      nextFrames[size_t(m)] = epochFrame(m, epochMs);
    }
    preparedMs = epochMs;
  }

  void tick(long long epochMs) {
    Tick t;
    for (Conn& c : conns) {
      if (c.fd < 0 || c.mount < 0 || !c.answered || c.closeAfterSend) {
        continue;
      }
      if (c.out.size() > maxQueuedBytes) {
        c.out.clear();
        c.fd = -c.fd - 1;
        continue;
      }
      const QByteArray& frame = nextFrames[size_t(c.mount)];
      if (t.firstSent == 0) {
        t.firstSent = now();
      }
      c.out.append(frame.constData(), size_t(frame.size()));
      flush(c);
    }
    t.lastSent = now();
    if (t.firstSent == 0) {
      t.firstSent = t.lastSent;
    }
    sent[epochMs] = t;
  }

  void loop() {
    const double period = 1.0 / rate;
    double nextTick = (std::floor(now() * rate) + 1.0) / rate;
    prepare(gpsMs(nextTick));
    std::vector<pollfd> fds;
    while (!quit) {
      bool ticked = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (now() >= nextTick) {
          tick(preparedMs);
          ticked = true;
          // A tick missed (the machine stalled) is skipped rather than sent late.
          nextTick = (std::floor(now() * rate) + 1.0) / rate;
        }
        // Drop what is finished or broken.
        for (size_t i = 0; i < conns.size();) {
          Conn& c = conns[i];
          if (c.fd < 0 || (c.closeAfterSend && c.out.empty())) {
            ::close(c.fd < 0 ? -c.fd - 1 : c.fd);
            conns[i] = std::move(conns.back());
            conns.pop_back();
          } else {
            ++i;
          }
        }
        fds.clear();
        fds.push_back({listenFd, POLLIN, 0});
        for (const Conn& c : conns) {
          fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        }
      }
      if (ticked) {
        prepare(gpsMs(nextTick));
      }
      const int timeout = std::max(1, int(std::ceil((nextTick - now()) * 1000.0)));
      ::poll(fds.data(), nfds_t(fds.size()), std::min(timeout, int(std::ceil(period * 1000))));
      std::lock_guard<std::mutex> lock(mutex);
      if (fds[0].revents & POLLIN) {
        for (;;) {
          const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
              if (!reportedFull) {
                reportedFull = true;
                std::fprintf(stderr, "caster: no descriptor left to accept a connection\n");
              }
            }
            break;
          }
          int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
          Conn c;
          c.fd = fd;
          conns.push_back(c);
        }
      }
      // Connections accepted just now have no entry in fds; they are looked at next time.
      std::map<int, size_t> slot;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
          slot[fds[i].fd] = i;
        }
      }
      for (Conn& c : conns) {
        const auto it = slot.find(c.fd);
        if (c.fd < 0 || it == slot.end()) {
          continue;
        }
        const short revents = fds[it->second].revents;
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[4096];
          const ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
          if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
              c.fd = -c.fd - 1;
              continue;
            }
          } else if (!c.answered) {
            c.in.append(buf, size_t(n));
            answer(c);
          }
        }
        if (!c.out.empty()) {
          flush(c);
        }
      }
    }
  }

  const int mounts;
  const int rate;
  int listenFd = -1;
  std::atomic<bool> quit{false};
  std::mutex mutex;
  std::vector<Conn> conns;
  std::vector<QByteArray> nextFrames;
  long long preparedMs = 0;
  std::map<long long, Tick> sent;  // epoch (GPS ms) -> when its first and last byte left
  int kteStreamRequests = 0;
  bool reportedFull = false;
  std::thread worker;
};

// A reader of the binary feed: 'A', then 'B' and 120 record bytes per record, then 'C'. Keeps,
// per released block, when its 'C' arrived and how many records each epoch in it had.
class FeedClient {
 public:
  struct Block {
    double released = 0;
    std::map<long long, int> recordsByEpoch;  // GPS ms -> records
  };

  explicit FeedClient(int port) {
    const double deadline = now() + 30.0;
    while (now() < deadline) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        break;
      }
      ::close(fd);
      fd = -1;
      sleepSeconds(0.1);
    }
    if (fd < 0) {
      std::fprintf(stderr, "binary feed on port %d not reachable\n", port);
      std::exit(2);
    }
    worker = std::thread([this] { loop(); });
  }
  ~FeedClient() {
    quit = true;
    worker.join();
    ::close(fd);
  }
  std::vector<Block> blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return released;
  }
  long framingErrors() {
    std::lock_guard<std::mutex> lock(mutex);
    return badBytes;
  }
  bool cutOff() { return ended; }

 private:
  void loop() {
    unsigned char record[120];
    size_t have = 0;
    enum { Between, InEpoch, InRecord } state = Between;
    Block block;
    std::vector<unsigned char> buf(1 << 20);
    while (!quit) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) {
        continue;
      }
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        ended = true;
        return;
      }
      const double t = now();
      for (ssize_t i = 0; i < n; ++i) {
        const unsigned char b = buf[size_t(i)];
        if (state == InRecord) {
          record[have++] = b;
          if (have == sizeof(record)) {
            int32_t week;
            double sow;
            std::memcpy(&week, record + 36, 4);
            std::memcpy(&sow, record + 40, 8);
            ++block.recordsByEpoch[(long long)week * msPerWeek + std::llround(sow * 1000.0)];
            state = InEpoch;
          }
        } else if (state == Between) {
          if (b == 'A') {
            state = InEpoch;
            block = Block();
          } else {
            std::lock_guard<std::mutex> lock(mutex);
            ++badBytes;
          }
        } else if (b == 'B') {
          have = 0;
          state = InRecord;
        } else if (b == 'C') {
          block.released = t;
          std::lock_guard<std::mutex> lock(mutex);
          released.push_back(std::move(block));
          block = Block();
          state = Between;
        } else {
          std::lock_guard<std::mutex> lock(mutex);
          ++badBytes;
          state = Between;
        }
      }
    }
  }

  int fd = -1;
  std::atomic<bool> quit{false};
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::vector<Block> released;
  long badBytes = 0;
  std::thread worker;
};

// The processes this run started, so that an interrupted run leaves none behind.
constexpr int maxChildren = 64;
volatile sig_atomic_t childCount = 0;
volatile pid_t children[maxChildren];

void remember(pid_t pid) {
  if (pid > 0 && childCount < maxChildren) {
    children[childCount] = pid;
    childCount = childCount + 1;
  }
}

void onInterrupt(int) {
  for (int i = 0; i < childCount; ++i) {
    ::kill(children[i], SIGKILL);
  }
  _exit(3);
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& configHome, const std::string& workDir,
            const std::string& logPath, const std::vector<std::string>& env = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (!configHome.empty()) {
      ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    }
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      if (eq != std::string::npos) {
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    if (::chdir(workDir.c_str()) != 0) {
      _exit(126);
    }
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    // Nothing of this process (the caster's sockets, the feed client) reaches the program.
    ::close_range(3, ~0U, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  remember(pid);
  return pid;
}

// How each child that ended ended, as waitpid told it: kept, so that a process found gone while
// the run was still going can be told by its status or signal afterwards.
std::map<pid_t, int>& endStatus() {
  static std::map<pid_t, int> ended;
  return ended;
}

// Whether pid has ended, collecting its status when it just did.
bool reaped(pid_t pid, int flags) {
  if (endStatus().count(pid) != 0) {
    return true;
  }
  int status = 0;
  if (::waitpid(pid, &status, flags) == pid) {
    endStatus()[pid] = status;
    return true;
  }
  return false;
}

// "exit status 0", "signal 11 (Segmentation fault)", or "still running".
std::string howEnded(pid_t pid) {
  const auto it = endStatus().find(pid);
  if (it == endStatus().end()) {
    return "still running";
  }
  if (WIFSIGNALED(it->second)) {
    const int sig = WTERMSIG(it->second);
    return "signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(it->second));
}

// The same in one word for the RESULT line: "exit0", "signal11", "running".
std::string endWord(pid_t pid) {
  const auto it = endStatus().find(pid);
  if (it == endStatus().end()) {
    return "running";
  }
  return WIFSIGNALED(it->second) ? "signal" + std::to_string(WTERMSIG(it->second))
                                 : "exit" + std::to_string(WEXITSTATUS(it->second));
}

// SIGTERM, then SIGKILL after limit seconds; the seconds until the process ended (negative:
// killed; 0 when it had ended before).
double stopProcess(pid_t pid, double limit = 3.0, int sig = SIGTERM) {
  if (pid <= 0 || reaped(pid, WNOHANG)) {
    return 0;
  }
  const double start = now();
  ::kill(pid, sig);
  while (now() - start < limit) {
    if (reaped(pid, WNOHANG)) {
      return now() - start;
    }
    sleepSeconds(0.002);
  }
  ::kill(pid, SIGKILL);
  reaped(pid, 0);
  return -(now() - start);
}

bool alive(pid_t pid) { return !reaped(pid, WNOHANG); }

// Runs a tool to its end, its output discarded.
void runTool(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, "", "/", "/dev/null");
  ::waitpid(pid, nullptr, 0);
}

// utime + stime in seconds.
double cpuSeconds(pid_t pid) {
  QFile f(QString("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) {
    return -1;
  }
  const QByteArray s = f.readAll();
  const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
  // Fields after the name start at field 3 (state); utime is field 14, stime 15.
  return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// User and system time in seconds of the whole process, and the main thread's time on a
// processor (the scheduler's count in nanoseconds: per-thread clock ticks would round a stream
// thread's few milliseconds a second down to nothing).
// The machine's processor time in clock ticks, all of it and the part a virtual machine's host
// took for others while this one wanted to run ("steal" in /proc/stat): a table from a machine
// whose host is busy elsewhere is slower for every program on it, KTE and its peers alike.
struct MachineTicks {
  double total = 0;
  double stolen = 0;
};

MachineTicks machineTicks() {
  QFile stat("/proc/stat");
  MachineTicks t;
  if (!stat.open(QIODevice::ReadOnly)) {
    return t;
  }
  const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
  // cpu user nice system idle iowait irq softirq steal ...
  for (int i = 1; i < fields.size() && i <= 8; ++i) {
    t.total += fields[i].toDouble();
  }
  if (fields.size() > 8) {
    t.stolen = fields[8].toDouble();
  }
  return t;
}

struct ThreadTimes {
  double user = 0, system = 0, main = 0;
};
ThreadTimes threadTimes(pid_t pid) {
  ThreadTimes t;
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (stat.open(QIODevice::ReadOnly)) {
    const QByteArray s = stat.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    t.user = fields.value(11).toLongLong() / double(::sysconf(_SC_CLK_TCK));
    t.system = fields.value(12).toLongLong() / double(::sysconf(_SC_CLK_TCK));
  }
  QFile sched(QString("/proc/%1/task/%1/schedstat").arg(pid));
  if (sched.open(QIODevice::ReadOnly)) {
    t.main = sched.readAll().split(' ').value(0).toLongLong() * 1e-9;
  }
  return t;
}

// A line of /proc/PID/status or smaps_rollup, in KiB (or the count for Threads:).
long procValue(pid_t pid, const char* file, const char* key) {
  QFile f(QString("/proc/%1/%2").arg(pid).arg(file));
  if (!f.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(key)) {
      return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

long rssKib(pid_t pid) { return procValue(pid, "status", "VmRSS:"); }
long privateKib(pid_t pid) {
  return procValue(pid, "smaps_rollup", "Private_Clean:") + procValue(pid, "smaps_rollup", "Private_Dirty:");
}
long openDescriptors(pid_t pid) { return long(QDir(QString("/proc/%1/fd").arg(pid)).count()) - 2; }

// KTE's memory at one moment of the steady window, for the table by minute.
struct MemorySample {
  double atSeconds = 0;  // since the window began
  long rssKib = 0;
  long anonKib = 0;  // of it, anonymous memory: the heap, the allocator's arenas, the stacks
};

MemorySample memorySample(pid_t pid, double sinceSeconds) {
  return {sinceSeconds, rssKib(pid), procValue(pid, "status", "RssAnon:")};
}

// One line per minute of the window (the sample nearest each minute, the samples being 5 s
// apart): resident and anonymous memory and their change over that minute, so that growth that
// settles shows apart from growth that goes on.
void printMemoryTable(const std::vector<MemorySample>& samples) {
  if (samples.empty()) {
    return;
  }
  std::printf("\n== kte memory by minute of the window ==\n");
  std::printf("| minute | VmRSS KiB | change KiB | RssAnon KiB | change KiB |\n|---|---|---|---|---|\n");
  const MemorySample* last = &samples.front();
  std::printf("| 0 | %ld | | %ld | |\n", last->rssKib, last->anonKib);
  for (int minute = 1;; ++minute) {
    const MemorySample* nearest = nullptr;
    for (const MemorySample& m : samples) {
      if (nearest == nullptr ||
          std::fabs(m.atSeconds - 60.0 * minute) < std::fabs(nearest->atSeconds - 60.0 * minute)) {
        nearest = &m;
      }
    }
    if (std::fabs(nearest->atSeconds - 60.0 * minute) > 5.0 || nearest == last) {
      break;
    }
    std::printf("| %d | %ld | %+ld | %ld | %+ld |\n", minute, nearest->rssKib, nearest->rssKib - last->rssKib,
                nearest->anonKib, nearest->anonKib - last->anonKib);
    last = nearest;
  }
  const MemorySample& first = samples.front();
  const double minutes = (last->atSeconds - first.atSeconds) / 60.0;
  if (minutes > 0) {
    std::printf("over %.1f minutes: VmRSS %+.0f KiB a minute, RssAnon %+.0f KiB a minute\n", minutes,
                double(last->rssKib - first.rssKib) / minutes, double(last->anonKib - first.anonKib) / minutes);
  }
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// NATS servers the measured KTE publishes to (--nats), empty for none.
QString natsServers;
// Further settings of the measured KTE (--kte-setting KEY=VALUE), as a user would set them.
QStringList extraSettings;

// A settings file for one KTE process, as its user would leave it.
void writeSettings(const QString& configHome, const QStringList& mountPoints, int outPort, const QString& outFile,
                   const QString& rnxPath, int waitTime, const QString& logFile, int startRate = 0) {
  QDir().mkpath(configHome + "/ZAV");
  const QString path = configHome + "/ZAV/ZAV_NTRIP_Client.conf";
  {
    QSettings s(path, QSettings::IniFormat);
    s.setValue("mountPoints", mountPoints);
    s.setValue("outPort", QString::number(outPort));
    s.setValue("outFile", outFile);
    s.setValue("rnxPath", rnxPath);
    s.setValue("rnxIntr", "15 min");
    s.setValue("rnxSampl", 0);
    s.setValue("waitTime", waitTime);
    s.setValue("logFile", logFile);
    if (startRate > 0) {
      s.setValue("startRate", startRate);
    }
    if (!natsServers.isEmpty()) {
      s.setValue("natsUrl", natsServers);
    }
    for (const QString& setting : extraSettings) {
      const qsizetype eq = setting.indexOf('=');
      s.setValue(setting.left(eq), setting.mid(eq + 1));
    }
  }
  ::chmod(path.toLocal8Bit().constData(), 0600);
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return NAN;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return NAN;
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
double maximum(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

// Epoch lines of the RINEX 2.11 observation files in dir: " yy mm dd hh mm ss.sssssss  0 nn".
void countRinexEpochs(const QString& dir, int& files, long& epochs, long& fewest) {
  files = 0;
  epochs = 0;
  fewest = -1;
  for (const QString& name : QDir(dir).entryList(QDir::Files)) {
    QFile f(dir + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) {
      continue;
    }
    ++files;
    long n = 0;
    while (!f.atEnd()) {
      const QByteArray line = f.readLine();
      if (line.size() > 32 && line[0] == ' ' && line[3] == ' ' && line[18] == '.' && line.mid(26, 3) == "  0") {
        ++n;
      }
    }
    epochs += n;
    fewest = fewest < 0 ? n : std::min(fewest, n);
  }
}

int countLines(const QString& path, const QByteArray& needle) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    return -1;
  }
  int n = 0;
  while (!f.atEnd()) {
    if (f.readLine().contains(needle)) {
      ++n;
    }
  }
  return n;
}

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: kte_load [--streams N] [--rate HZ] [--peers K] [--warmup S] [--steady S] [--wait T]\n"
      "                [--rinex on|off] [--ramp-timeout S] [--floor on|off] [--profile PERF.DATA] [--syscalls on|off]\n"
      "                [--kte PATH] [--kte-env NAME=VALUE]... [--kte-setting KEY=VALUE]... [--nats URLS [--collect "
      "on]]\n"
      "                [--kte-wrapper 'PROGRAM ARGS']\n"
      "                [--str2str PATH] [--log-dir DIR] [--start-rate N] [--memory-table on|off]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) {
      usage();
    }
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    if (k == "--streams") {
      o.streams = std::clamp(std::atoi(v.c_str()), 1, 99999);
    } else if (k == "--rate") {
      o.rate = std::clamp(std::atoi(v.c_str()), 1, 20);
    } else if (k == "--peers") {
      o.peers = std::clamp(std::atoi(v.c_str()), 0, 50);
    } else if (k == "--warmup") {
      o.warmup = std::clamp(std::atoi(v.c_str()), 0, 600);
    } else if (k == "--steady") {
      o.steady = std::clamp(std::atoi(v.c_str()), 5, 3600);
    } else if (k == "--wait") {
      o.waitTime = std::clamp(std::atoi(v.c_str()), 1, 10);
    } else if (k == "--rinex") {
      o.rinex = v == "on";
    } else if (k == "--ramp-timeout") {
      o.rampTimeout = std::clamp(std::atoi(v.c_str()), 10, 36000);
    } else if (k == "--floor") {
      o.floor = v != "off";
    } else if (k == "--syscalls") {
      o.countSyscalls = v == "on";
    } else if (k == "--profile") {
      o.profile = v;
    } else if (k == "--kte") {
      o.kte = v;
    } else if (k == "--nats") {
      o.natsUrl = v;
    } else if (k == "--collect") {
      o.collect = v == "on";
    } else if (k == "--kte-env") {
      o.kteEnv.push_back(v);
    } else if (k == "--kte-setting") {
      if (v.find('=') == std::string::npos) {
        std::fprintf(stderr, "--kte-setting wants KEY=VALUE\n");
        std::exit(2);
      }
      extraSettings << QString::fromStdString(v);
    } else if (k == "--kte-wrapper") {
      o.kteWrapper.clear();
      for (const QByteArray& part : QByteArray::fromStdString(v).split(' ')) {
        if (!part.isEmpty()) {
          o.kteWrapper.push_back(part.toStdString());
        }
      }
    } else if (k == "--str2str") {
      o.str2str = v;
    } else if (k == "--log-dir") {
      o.logDir = v;
    } else if (k == "--memory-table") {
      o.memoryTable = v == "on";
    } else if (k == "--start-rate") {
      o.startRate = std::clamp(std::atoi(v.c_str()), 0, 100000);
    } else {
      usage();
    }
  }
  if (o.collect && o.natsUrl.empty()) {
    usage();
  }
  if (o.rampTimeout < 0) {
    // The pipeline's spacing with half again as much for a loaded machine, and a minute.
    o.rampTimeout = int(std::ceil(o.streams * o.startSpacingSeconds() * 1.5)) + 60;
  }
  return o;
}

// Raises this process's soft limit of descriptors to the hard one (the processes it starts
// inherit it) and says whether the hard limit holds what caster and KTE need.
void raiseDescriptorLimit(const Options& opt) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const long soft = limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : long(limit.rlim_cur);
  // KTE: a socket per stream, and with RINEX at most rnxOpenFiles (1,000 by default) files.
  const long kteNeeds = long(opt.streams) + (opt.rinex ? std::min(opt.streams, 1000) : 0) + kteBaseDescriptors;
  const long casterNeeds = long(opt.streams) + 2L * opt.peers + 50;
  std::printf("descriptors: limit %ld per process; KTE needs about %ld, this process (caster) %ld\n", soft, kteNeeds,
              casterNeeds);
  if (soft < kteNeeds || soft < casterNeeds) {
    std::printf(
        "descriptors: the hard limit %ld is too low for %d streams: streams beyond it wait in KTE "
        "(raise it as root, e.g. prlimit --nofile=%ld:%ld)\n",
        soft, opt.streams, std::max(kteNeeds, casterNeeds), std::max(kteNeeds, casterNeeds));
  }
}

// Figures of one run, as a ratio to the floor and to str2str where either has a counterpart.
void printFigure(const char* name, double kte, const char* unit, double floorValue, double peerValue) {
  std::printf("  %-44s %10.4g %-4s", name, kte, unit);
  if (std::isfinite(floorValue) && floorValue > 0) {
    std::printf("  %8.3g x floor (%.3g)", kte / floorValue, floorValue);
  } else {
    std::printf("  %8s   floor", "-");
  }
  if (std::isfinite(peerValue) && peerValue > 0) {
    std::printf("  %8.3g x str2str (%.3g)", kte / peerValue, peerValue);
  } else {
    std::printf("  %8s   str2str", "-");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Options opt = parse(argc, argv);
  natsServers = QString::fromStdString(opt.natsUrl);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, onInterrupt);
  ::signal(SIGINT, onInterrupt);
  ::signal(SIGHUP, onInterrupt);
  QTemporaryDir tmp;
  const QString root = tmp.path();
  std::printf(
      "kte_load: %d streams at %d Hz, %d str2str peers, waitTime %d, RINEX %s, warm-up %d s, steady %d s, "
      "start-up time-out %d s\n",
      opt.streams, opt.rate, opt.peers, opt.waitTime, opt.rinex ? "on" : "off", opt.warmup, opt.steady,
      opt.rampTimeout);
  for (const std::string& e : opt.kteEnv) {
    std::printf("kte environment: %s\n", e.c_str());
  }
  std::printf("machine: nproc %ld, load average at start: ", ::sysconf(_SC_NPROCESSORS_ONLN));
  {
    QFile la("/proc/loadavg");
    la.open(QIODevice::ReadOnly);
    std::printf("%s", la.readAll().constData());
  }
  raiseDescriptorLimit(opt);
  std::fflush(stdout);

  kteLoadFloor floor;
  if (opt.floor) {
    std::vector<QByteArray> frames;
    const long long t = gpsMs(std::floor(now()));
    for (int i = 0; i < 60; ++i) {
      frames.push_back(epochFrame(7, t + 1000LL * i));
    }
    floor = kteLoadFloor::measure(frames);
    floor.print();
    std::fflush(stdout);
  }

  PacedCaster caster(opt.streams, opt.rate);
  const QString casterUrl = QString("//user:pass@127.0.0.1:%1/").arg(caster.port);

  // The idle process: one configured stream that is accepted but carries nothing.
  long idleRss = 0;
  {
    const QString dir = root + "/idle";
    QDir().mkpath(dir);
    // The floor publishes nothing: it is KTE's own idle cost.
    const QString servers = natsServers;
    natsServers.clear();
    writeSettings(dir, {casterUrl + "IDLE RTCM_3.0 50 8 no"}, freePort(), dir + "/out.txt", "", opt.waitTime,
                  dir + "/kte.log");
    natsServers = servers;
    const pid_t pid =
        spawn({opt.kte, "-nw"}, dir.toStdString(), dir.toStdString(), (dir + "/stdout").toStdString(), opt.kteEnv);
    sleepSeconds(4.0);
    std::vector<double> samples;
    for (int i = 0; i < 3 && alive(pid); ++i) {
      samples.push_back(double(rssKib(pid)));
      sleepSeconds(1.0);
    }
    idleRss = long(median(samples));
    stopProcess(pid);
    std::printf("idle kte VmRSS: %ld KiB\n", idleRss);
  }

  const QString dir = root + "/kte";
  QDir().mkpath(dir + "/rinex");
  QStringList entries;
  for (int i = 0; i < opt.streams; ++i) {
    entries << casterUrl + QString::fromStdString(mountName(i)) + " RTCM_3.0 50 8 no";
  }
  const int outPort = freePort();
  writeSettings(dir, entries, outPort, dir + "/out.txt", opt.rinex ? dir + "/rinex" : QString(), opt.waitTime,
                dir + "/kte.log", opt.startRate);
  const double started = now();
  std::vector<std::string> kteCommand = opt.kteWrapper;
  kteCommand.push_back(opt.kte);
  kteCommand.push_back("-nw");
  const bool callgrind =
      !opt.kteWrapper.empty() && opt.kteWrapper.front().find("valgrind") != std::string::npos &&
      std::find(opt.kteWrapper.begin(), opt.kteWrapper.end(), "--tool=callgrind") != opt.kteWrapper.end();
  const pid_t ktePid =
      spawn(kteCommand, dir.toStdString(), dir.toStdString(), (dir + "/stdout").toStdString(), opt.kteEnv);
  FeedClient feed(outPort);

  // The collector: a second KTE that reads what the measured one publishes back from the servers
  // and runs the synchroniser and the binary feed on it; its feed is read as the measured one's.
  const QString collectorDir = root + "/collector";
  pid_t collectorPid = -1;
  std::unique_ptr<FeedClient> collectorFeed;
  if (opt.collect) {
    QDir().mkpath(collectorDir);
    const int collectorPort = freePort();
    writeSettings(collectorDir, {}, collectorPort, collectorDir + "/out.txt", "", opt.waitTime,
                  collectorDir + "/kte.log");
    collectorPid = spawn({opt.kte, "--collect"}, collectorDir.toStdString(), collectorDir.toStdString(),
                         (collectorDir + "/stdout").toStdString(), opt.kteEnv);
    collectorFeed = std::make_unique<FeedClient>(collectorPort);
  }

  std::vector<pid_t> peers;
  for (int i = 0; i < opt.peers; ++i) {
    const std::string in = "ntrip://user:pass@127.0.0.1:" + std::to_string(caster.port) + "/" + mountName(i);
    peers.push_back(spawn({opt.str2str, "-in", in, "-out", "file:///dev/null"}, "", root.toStdString(),
                          (root + "/str2str" + QString::number(i) + ".log").toStdString()));
  }

  // Up to the time-out, or until the count has stood still well past the expected start-up
  // (streams that wait for descriptors, say).
  const double expectedRamp = opt.streams * opt.startSpacingSeconds();
  size_t up = 0;
  double lastGrowth = now();
  while (now() - started < opt.rampTimeout && alive(ktePid)) {
    const size_t n = caster.kteMountsUp().size();
    if (n != up) {
      up = n;
      lastGrowth = now();
    }
    if (int(up) >= opt.streams || (now() - started > expectedRamp + 10 && now() - lastGrowth > 30)) {
      break;
    }
    sleepSeconds(0.5);
  }
  up = caster.kteMountsUp().size();
  const double allUp = now();
  std::printf("kte streams up: %zu of %d after %.1f s (the pipeline starts one every %.2f s: %.0f s)\n", up,
              opt.streams, now() - started, opt.startSpacingSeconds(), expectedRamp);
  std::fflush(stdout);
  if (!alive(ktePid) || int(up) < opt.streams) {
    std::printf("kte did not bring all streams up; see %s\n", qPrintable(dir + "/kte.log"));
  }
  sleepSeconds(opt.warmup);

  pid_t perfPid = -1;
  if (!opt.profile.empty()) {
    // The toolkit's libraries keep no frame pointers: call chains come from the stack copies.
    // A per-thread clock undersamples wake-ups shorter than its period (the stream threads' at
    // 1 Hz): weigh stream threads against the main thread by the processor split printed below.
    perfPid = spawn({"/usr/bin/perf", "record", "-e", "cpu-clock", "-F", "999", "--call-graph", "dwarf,8192", "-o",
                     opt.profile, "-p", std::to_string(ktePid)},
                    "", root.toStdString(), (root + "/perf.log").toStdString());
  }
  // System calls, page faults and context switches of KTE in the window, counted by the kernel.
  const char* countedEvents[] = {
      "syscalls:sys_enter_ppoll",    "syscalls:sys_enter_poll",    "syscalls:sys_enter_read",
      "syscalls:sys_enter_recvfrom", "syscalls:sys_enter_write",   "syscalls:sys_enter_writev",
      "syscalls:sys_enter_sendto",   "syscalls:sys_enter_futex",   "syscalls:sys_enter_madvise",
      "syscalls:sys_enter_mprotect", "syscalls:sys_enter_mmap",    "syscalls:sys_enter_munmap",
      "syscalls:sys_enter_brk",      "exceptions:page_fault_user", "context-switches"};
  const std::string countsFile = (root + "/perf-stat.csv").toStdString();
  pid_t statPid = -1;
  if (opt.countSyscalls) {
    std::vector<std::string> argv = {"/usr/bin/perf", "stat", "-x", ",", "-o", countsFile};
    for (const char* e : countedEvents) {
      argv.push_back("-e");
      argv.push_back(e);
    }
    argv.push_back("-p");
    argv.push_back(std::to_string(ktePid));
    statPid = spawn(argv, "", root.toStdString(), (root + "/perf-stat.log").toStdString());
  }
  const double t0 = now();
  const MachineTicks machine0 = machineTicks();
  const double kteCpu0 = cpuSeconds(ktePid);
  const double collectorCpu0 = collectorPid > 0 ? cpuSeconds(collectorPid) : 0;
  // The main thread synchronises and writes the outputs for all streams.
  const ThreadTimes threads0 = threadTimes(ktePid);
  const double kteMainCpu0 = threads0.main;
  if (callgrind) {
    // Counting starts with the window.
    runTool({"/usr/bin/callgrind_control", "-z", std::to_string(ktePid)});
  }
  std::vector<double> peerCpu0;
  for (pid_t p : peers) {
    peerCpu0.push_back(cpuSeconds(p));
  }
  std::vector<double> kteRss, peerRss, peerPrivate;
  std::vector<MemorySample> memoryTimeline{memorySample(ktePid, 0.0)};
  while (now() - t0 < opt.steady && alive(ktePid)) {
    sleepSeconds(std::min(5.0, opt.steady - (now() - t0)));
    kteRss.push_back(double(rssKib(ktePid)));
    memoryTimeline.push_back(memorySample(ktePid, now() - t0));
    for (pid_t p : peers) {
      peerRss.push_back(double(rssKib(p)));
      peerPrivate.push_back(double(privateKib(p)));
    }
  }
  const double t1 = now();
  const MachineTicks machine1 = machineTicks();
  const double stolenShare =
      machine1.total > machine0.total ? (machine1.stolen - machine0.stolen) / (machine1.total - machine0.total) : 0.0;
  const bool kteAlive = alive(ktePid);
  const bool feedCutOff = feed.cutOff();
  const double kteCpu = cpuSeconds(ktePid) - kteCpu0;
  const double collectorCpu = collectorPid > 0 ? cpuSeconds(collectorPid) - collectorCpu0 : NAN;
  const ThreadTimes threads1 = threadTimes(ktePid);
  const double kteMainCpu = threads1.main - kteMainCpu0;
  if (callgrind) {
    runTool({"/usr/bin/callgrind_control", "-d", "steady-window", std::to_string(ktePid)});
  }
  const long kteThreads = procValue(ktePid, "status", "Threads:");
  const long kteFds = openDescriptors(ktePid);
  if (perfPid > 0) {
    stopProcess(perfPid, 60.0, SIGINT);
  }
  if (statPid > 0) {
    stopProcess(statPid, 10.0, SIGINT);
  }
  const std::set<int> upAtEnd = caster.kteMountsUp();
  double peersCpu = 0;
  int peersAlive = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    if (alive(peers[i])) {
      peersCpu += cpuSeconds(peers[i]) - peerCpu0[i];
      ++peersAlive;
    }
  }
  const double window = t1 - t0;

  std::vector<double> peerStops;
  for (pid_t p : peers) {
    peerStops.push_back(std::fabs(stopProcess(p)));
  }
  const double stopAt = now();
  // Ended before it was asked to (a crash, a limit of the machine): its log says what it knew.
  const bool endedEarly = !alive(ktePid);
  const double kteStopSeconds = stopProcess(ktePid, 10.0);
  const std::string kteEnd = howEnded(ktePid);
  const double collectorStopSeconds = collectorPid > 0 ? stopProcess(collectorPid, 10.0) : NAN;
  const bool endedAsAsked = !endedEarly && kteStopSeconds > 0 && kteEnd == "exit status 0";
  std::printf("kte ended: %s, %s\n", kteEnd.c_str(),
              endedEarly           ? "before it was asked to"
              : kteStopSeconds < 0 ? "killed after SIGTERM"
                                   : "after SIGTERM");
  if (!endedAsAsked) {
    char name[96];
    std::snprintf(name, sizeof(name), "/kte-%d-%dhz-rinex-%s.log", opt.streams, opt.rate, opt.rinex ? "on" : "off");
    const QString kept = QString::fromStdString(opt.logDir) + name;
    QFile::remove(kept);
    if (QFile::copy(dir + "/kte.log", kept)) {
      std::printf("kte did not end as asked: its log is kept as %s\n", qPrintable(kept));
    } else {
      std::printf("kte did not end as asked, and its log could not be kept as %s\n", qPrintable(kept));
    }
  }
  std::fflush(stdout);

  // Epochs the caster sent in the window that had time to be released before its end.
  const std::map<long long, PacedCaster::Tick> ticks = caster.ticks();
  std::set<long long> expected;
  for (const auto& [ms, t] : ticks) {
    if (t.firstSent >= t0 && t.lastSent <= t1 - opt.waitTime - 1) {
      expected.insert(ms);
    }
  }
  // The record that triggers the release of a block: the first of an epoch waitTime newer than
  // the block's newest, by whole seconds where the block holds several epochs (the
  // synchroniser filed them under one second), by the exact time where it holds one.
  const auto trigger = [&](const FeedClient::Block& b) -> const PacedCaster::Tick* {
    const long long newest = b.recordsByEpoch.rbegin()->first;
    const bool merged = b.recordsByEpoch.size() > 1;
    for (auto it = ticks.upper_bound(newest); it != ticks.end(); ++it) {
      if (merged ? secondKey(it->first) >= secondKey(newest) + opt.waitTime
                 : it->first >= newest + 1000LL * opt.waitTime) {
        return &it->second;
      }
    }
    return nullptr;
  };
  const std::vector<FeedClient::Block> blocks = feed.blocks();
  std::vector<double> delays;
  std::map<long long, int> recordsOfEpoch, blocksOfEpoch;
  std::set<long long> releasedApart;
  long blocksInWindow = 0, mergedBlocks = 0, records = 0;
  for (const FeedClient::Block& b : blocks) {
    if (b.recordsByEpoch.empty()) {
      continue;
    }
    for (const auto& [ms, n] : b.recordsByEpoch) {
      recordsOfEpoch[ms] += n;
      ++blocksOfEpoch[ms];
    }
    if (b.recordsByEpoch.size() == 1) {
      releasedApart.insert(b.recordsByEpoch.begin()->first);
    }
    if (b.released < t0 || b.released > t1) {
      continue;
    }
    ++blocksInWindow;
    mergedBlocks += b.recordsByEpoch.size() > 1 ? 1 : 0;
    for (const auto& [ms, n] : b.recordsByEpoch) {
      records += n;
    }
    if (const PacedCaster::Tick* t = trigger(b)) {
      delays.push_back(b.released - t->firstSent);
    }
  }
  long completeAll = 0, completeUp = 0, completeApart = 0;
  for (long long ms : expected) {
    const int n = recordsOfEpoch.count(ms) ? recordsOfEpoch[ms] : 0;
    completeAll += n == opt.streams * satellitesPerEpoch ? 1 : 0;
    completeUp += n == int(upAtEnd.size()) * satellitesPerEpoch ? 1 : 0;
    completeApart += n == opt.streams * satellitesPerEpoch && releasedApart.count(ms) && blocksOfEpoch[ms] == 1 ? 1 : 0;
  }

  // The collector's feed, by the same measure: the same caster ticks trigger its releases.
  std::vector<double> collectorDelays;
  long collectorComplete = 0;
  if (collectorFeed) {
    std::map<long long, int> collected;
    for (const FeedClient::Block& b : collectorFeed->blocks()) {
      if (b.recordsByEpoch.empty()) {
        continue;
      }
      for (const auto& [ms, n] : b.recordsByEpoch) {
        collected[ms] += n;
      }
      if (b.released < t0 || b.released > t1) {
        continue;
      }
      if (const PacedCaster::Tick* t = trigger(b)) {
        collectorDelays.push_back(b.released - t->firstSent);
      }
    }
    for (long long ms : expected) {
      collectorComplete += collected.count(ms) && collected[ms] == opt.streams * satellitesPerEpoch ? 1 : 0;
    }
  }

  const double streamSeconds = double(opt.streams) * window;
  const double kteCpuPerStreamSecond = kteCpu / streamSeconds * 1e6;
  const double peerCpuPerStreamSecond = peersAlive > 0 ? peersCpu / (peersAlive * window) * 1e6 : NAN;
  const double kteRssSteady = median(kteRss);
  const double kteRssPerStream = (kteRssSteady - double(idleRss)) / opt.streams;
  const double rssSlopeKibPerMin = kteRss.size() >= 2 ? (kteRss.back() - kteRss.front()) / (window / 60.0) : NAN;
  const double floorCpu = opt.floor ? floor.perMessageThreadUs() * opt.rate : NAN;
  const double floorCpuEvent = opt.floor ? floor.perMessageEventUs() * opt.rate : NAN;
  const double floorDelayMs = opt.floor ? floor.wakeLatencyP95Us / 1000.0 : NAN;
  const double floorStop = opt.floor ? floor.stopUsPerThread * opt.streams * 1e-6 : NAN;
  const double delayP50 = median(delays) * 1e3;
  const double delayP95 = percentile(delays, 0.95) * 1e3;
  const double feedShare = expected.empty() ? 0 : double(opt.rate > 1 ? completeApart : completeAll) / expected.size();

  std::printf("\n== results (steady window %.1f s, %d streams at %d Hz, RINEX %s) ==\n", window, opt.streams, opt.rate,
              opt.rinex ? "on" : "off");
  std::printf(
      "kte alive through the window: %s; streams up %zu of %d; stream requests from kte: %d (%d reconnections)\n",
      kteAlive ? "yes" : "NO", upAtEnd.size(), opt.streams, caster.kteStreamConnections(),
      caster.kteStreamConnections() - int(up));
  // All of the process's descriptors over its streams: one per stream and a share of the rest.
  std::printf("kte at the end of the window: %ld threads, %ld open descriptors (%.2f per stream up)\n", kteThreads,
              kteFds, upAtEnd.empty() ? 0.0 : double(kteFds) / double(upAtEnd.size()));
  if (perfPid > 0) {
    std::printf("profile: %s, kte's process id %d\n", opt.profile.c_str(), int(ktePid));
  }
  std::printf(
      "binary feed: %ld blocks released in the window (%ld holding several epochs), %ld records, %ld framing "
      "errors%s\n",
      blocksInWindow, mergedBlocks, records, feed.framingErrors(), feedCutOff ? ", the client was CUT OFF by kte" : "");
  std::printf(
      "binary feed: of %zu epochs sent in the window, %ld released complete (%d records), %ld complete for "
      "the %zu streams up, %ld complete and in a block of their own\n",
      expected.size(), completeAll, opt.streams * satellitesPerEpoch, completeUp, upAtEnd.size(), completeApart);
  std::printf("kte log: %d 'Wrong observation epoch', %d 'thrown away', %d 'reconnecting', %d 'No file descriptor'\n",
              countLines(dir + "/kte.log", "Wrong observation epoch"), countLines(dir + "/kte.log", "thrown away"),
              countLines(dir + "/kte.log", "reconnecting"), countLines(dir + "/kte.log", "No file descriptor"));
  std::printf(
      "CPU  kte: %.3f s over the window (%.1f%% of one core, main thread %.1f%%); str2str: %.3f s over %d "
      "processes\n",
      kteCpu, 100.0 * kteCpu / window, 100.0 * kteMainCpu / window, peersCpu, peersAlive);
  std::printf("CPU  kte split: %.1f%% user, %.1f%% system; main thread %.1f%%, stream threads %.1f%% (of one core)\n",
              100.0 * (threads1.user - threads0.user) / window, 100.0 * (threads1.system - threads0.system) / window,
              100.0 * (threads1.main - threads0.main) / window,
              100.0 * (kteCpu - (threads1.main - threads0.main)) / window);
  std::printf("machine: %.1f%% of its processor time taken by the host for others over the window\n",
              100.0 * stolenShare);
  std::printf("RSS  kte steady %.0f KiB (first %.0f, last %.0f: %+.0f KiB a minute), idle %ld KiB\n", kteRssSteady,
              kteRss.empty() ? NAN : kteRss.front(), kteRss.empty() ? NAN : kteRss.back(), rssSlopeKibPerMin, idleRss);
  // One sample a minute (the samples are 5 s apart), to tell growth that settles from growth that goes on.
  if (opt.memoryTable) {
    printMemoryTable(memoryTimeline);
  }
  std::printf("RSS  kte by minute of the window, KiB:");
  for (size_t i = 0; i < kteRss.size(); i += 12) {
    std::printf(" %.0f", kteRss[i]);
  }
  std::printf("\n");
  std::printf(
      "delay trigger record sent -> 'C' on the feed (net of waitTime %d s): median %.1f ms, p95 %.1f ms, max "
      "%.1f ms over %zu blocks\n",
      opt.waitTime, delayP50, delayP95, maximum(delays) * 1e3, delays.size());
  if (collectorFeed) {
    std::printf(
        "collector: delay trigger record sent -> 'C' on its feed (net of waitTime %d s): median %.1f ms, p95 %.1f "
        "ms, max %.1f ms over %zu blocks; of %zu epochs sent in the window, %ld released complete; CPU %.1f us per "
        "stream-second; SIGTERM to exit %.3f s; %d 'Wrong observation epoch', %d 'thrown away' in its log\n",
        opt.waitTime, median(collectorDelays) * 1e3, percentile(collectorDelays, 0.95) * 1e3,
        maximum(collectorDelays) * 1e3, collectorDelays.size(), expected.size(), collectorComplete,
        collectorCpu / streamSeconds * 1e6, collectorStopSeconds,
        countLines(collectorDir + "/kte.log", "Wrong observation epoch"),
        countLines(collectorDir + "/kte.log", "thrown away"));
  }
  if (opt.floor) {
    std::printf("floor per stream-second at %d Hz: %.1f us with a thread per stream, %.1f us event-driven\n", opt.rate,
                floorCpu, floorCpuEvent);
  }
  std::printf("\nfigure                                                 kte        ratios\n");
  printFigure("CPU per stream-second", kteCpuPerStreamSecond, "us", floorCpu, peerCpuPerStreamSecond);
  printFigure("resident memory per stream", kteRssPerStream, "KiB", opt.floor ? floor.threadKiB : NAN,
              median(peerPrivate));
  printFigure("release delay p95, net of waitTime", delayP95, "ms", floorDelayMs, NAN);
  printFigure("share of epochs reaching the feed complete", 100.0 * feedShare, "%", 100.0, NAN);
  printFigure("SIGTERM to exit", std::fabs(kteStopSeconds), "s", floorStop, median(peerStops));
  std::printf("  (str2str memory: private part per process; VmRSS per process %.0f KiB)\n", median(peerRss));
  if (kteStopSeconds < 0) {
    std::printf("kte did NOT end within 10 s of SIGTERM and was killed\n");
  }
  if (statPid > 0) {
    // perf stat -x: value,unit,event,...
    const double messages = double(upAtEnd.size()) * opt.rate * window;
    QFile f(QString::fromStdString(countsFile));
    f.open(QIODevice::ReadOnly);
    std::printf("kernel events of kte in the window, per message received (%.0f messages):\n", messages);
    for (const QByteArray& line : f.readAll().split('\n')) {
      const QList<QByteArray> fields = line.split(',');
      if (fields.size() >= 3 && !line.startsWith('#') && !fields[0].trimmed().isEmpty()) {
        std::printf("  %-34s %10.2f\n", fields[2].constData(), fields[0].toDouble() / messages);
      }
    }
  }
  if (opt.rinex) {
    int files = 0;
    long rinexEpochs = 0, fewest = 0;
    countRinexEpochs(dir + "/rinex", files, rinexEpochs, fewest);
    std::printf("RINEX: %d files, %ld epochs, fewest in one file %ld (every stream was up for the last %.0f s)\n",
                files, rinexEpochs, fewest, stopAt - allUp);
  }
  // One line for bench/run_load.sh's table.
  std::printf(
      "RESULT streams=%d rate=%d rinex=%s up=%zu cpu_us=%.1f floor_us=%.1f floor_event_us=%.1f peer_us=%.1f "
      "rss_kib=%.1f floor_kib=%.1f peer_kib=%.0f rss_slope_kib_min=%.0f delay_p50_ms=%.1f delay_p95_ms=%.1f "
      "floor_delay_ms=%.3f feed=%ld/%zu feed_up=%ld stop_s=%.3f floor_stop_s=%.3f peer_stop_s=%.3f alive=%d "
      "main_core=%.3f stolen=%.3f ended=%s\n",
      opt.streams, opt.rate, opt.rinex ? "on" : "off", upAtEnd.size(), kteCpuPerStreamSecond, floorCpu, floorCpuEvent,
      peerCpuPerStreamSecond, kteRssPerStream, opt.floor ? floor.threadKiB : NAN, median(peerPrivate),
      rssSlopeKibPerMin, delayP50, delayP95, floorDelayMs, opt.rate > 1 ? completeApart : completeAll, expected.size(),
      completeUp, kteStopSeconds, floorStop, median(peerStops), kteAlive ? 1 : 0, kteMainCpu / window, stolenShare,
      (endedAsAsked ? std::string("as-asked") : endWord(ktePid) + (endedEarly ? "-early" : "-after-sigterm")).c_str());
  return kteAlive && int(up) == opt.streams ? 0 : 1;
}
