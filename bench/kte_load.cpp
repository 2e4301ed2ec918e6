// One windowless KTE process retrieving hundreds of RTCM 3 streams at 1 Hz from a paced loopback
// caster, against Debian's rtklib str2str retrieving some of the same streams in the same run.
// Measures processor time per stream-second, resident memory per stream and the delay from a
// second's last byte leaving the caster to that second's release on the binary feed.
//
// Not a test: run by hand (bench/run_load.sh). Traffic only on 127.0.0.1; every process it
// starts is ended by its process id; the run is bounded by --steady and the ramp-up time-out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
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
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kteRtcm3Encoder.h"

namespace {

using Enc = kteRtcm3Encoder;

constexpr int gpsMinusUtc = 18;
constexpr long gpsEpochUnix = 315964800;  // 1980-01-06 00:00:00 UTC
constexpr int satellitesPerEpoch = 10;
constexpr size_t maxQueuedBytes = 256 * 1024;  // a client that takes nothing is dropped past this

struct Options {
  int streams = 300;
  int peers = 10;
  int warmup = 10;
  int steady = 90;
  int waitTime = 1;
  bool rinex = false;
  int rampTimeout = 120;
  std::string kte = KTE_BINARY;
  std::string str2str = "/usr/bin/str2str";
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
  std::snprintf(name, sizeof(name), "MOUNT%03d", i);
  return name;
}

// One 1004 message for every mount, for the given GPS second; values move with time like a
// receiver's, so that no two epochs carry the same bytes.
QByteArray epochFrame(int mount, int secondOfWeek) {
  QVector<Enc::Satellite> sats;
  for (int k = 0; k < satellitesPerEpoch; ++k) {
    const int prn = 1 + (mount + 3 * k) % 32;
    const double range = 20000000.0 + 250000.0 * k + 37.0 * mount + 0.731 * (secondOfWeek % 86400);
    sats.append(Enc::fromObservables(prn, range, range / Enc::gpsWavelengthL1 + 0.25, range + 3.1,
                                     range / Enc::gpsWavelengthL2 - 0.5, 45.0 - k, 38.0 - k, Enc::gpsAmbiguityUnit,
                                     Enc::gpsWavelengthL1, Enc::gpsWavelengthL2));
  }
  return Enc::frame(Enc::gpsMessage(1004, uint32_t(secondOfWeek) * 1000u, false, sats, mount % 4096));
}

// The paced caster: one thread, non-blocking sockets, one epoch per mount at every UTC second.
class PacedCaster {
 public:
  explicit PacedCaster(int mounts) : mounts(mounts) {
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listenFd, 1024) != 0) {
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
      ::close(c.fd);
    }
    ::close(listenFd);
  }

  int port = 0;

  int kteStreaming() {
    std::lock_guard<std::mutex> lock(mutex);
    std::set<int> up;
    for (const Conn& c : conns) {
      if (c.kte && c.mount >= 0) {
        up.insert(c.mount);
      }
    }
    return int(up.size());
  }
  int kteStreamConnections() {
    std::lock_guard<std::mutex> lock(mutex);
    return kteStreamRequests;
  }
  std::map<long, double> sentTimes() {
    std::lock_guard<std::mutex> lock(mutex);
    return lastByteSent;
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
        c.closeAfterSend = true;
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
    } else if (path.size() == 9 && path.compare(0, 6, "/MOUNT") == 0) {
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

  void tick(long unixSecond) {
    const long gps = unixSecond - gpsEpochUnix + gpsMinusUtc;
    const int week = int(gps / 604800);
    const int sow = int(gps % 604800);
    std::map<int, QByteArray> frames;
    for (Conn& c : conns) {
      if (c.fd < 0 || c.mount < 0 || !c.answered || c.closeAfterSend) {
        continue;
      }
      auto it = frames.find(c.mount);
      if (it == frames.end()) {
        it = frames.emplace(c.mount, epochFrame(c.mount, sow)).first;
      }
      if (c.out.size() > maxQueuedBytes) {
        c.closeAfterSend = true;
        c.out.clear();
        c.fd = -c.fd - 1;
        continue;
      }
      c.out.append(it->second.constData(), size_t(it->second.size()));
      flush(c);
    }
    lastByteSent[long(week) * 604800 + sow] = now();
  }

  void loop() {
    double nextTick = std::floor(now()) + 1.0;
    std::vector<pollfd> fds;
    while (!quit) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (now() >= nextTick) {
          tick(long(nextTick));
          nextTick = std::floor(now()) + 1.0;
        }
        // Drop what is finished or broken.
        for (size_t i = 0; i < conns.size();) {
          Conn& c = conns[i];
          if (c.fd < 0 || (c.closeAfterSend && c.out.empty())) {
            ::close(c.fd < 0 ? -c.fd - 1 : c.fd);
            conns.erase(conns.begin() + long(i));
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
      const int timeout = std::max(1, int(std::ceil((nextTick - now()) * 1000.0)));
      ::poll(fds.data(), nfds_t(fds.size()), std::min(timeout, 200));
      std::lock_guard<std::mutex> lock(mutex);
      if (fds[0].revents & POLLIN) {
        for (;;) {
          const int fd = ::accept(listenFd, nullptr, nullptr);
          if (fd < 0) {
            break;
          }
          setNonBlocking(fd);
          int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
          Conn c;
          c.fd = fd;
          conns.push_back(c);
        }
      }
      for (size_t i = 1; i < fds.size() && i - 1 < conns.size(); ++i) {
        Conn& c = conns[i - 1];
        if (c.fd != fds[i].fd) {
          continue;
        }
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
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
  int listenFd = -1;
  std::atomic<bool> quit{false};
  std::mutex mutex;
  std::vector<Conn> conns;
  std::map<long, double> lastByteSent;  // epoch key -> time the second's last byte was sent
  int kteStreamRequests = 0;
  std::thread worker;
};

// A reader of the binary feed: 'A', then 'B' and 120 record bytes per record, then 'C'.
class FeedClient {
 public:
  struct Epoch {
    double released = 0;
    int records = 0;
    int stations = 0;
  };

  explicit FeedClient(int port) {
    const double deadline = now() + 15.0;
    while (now() < deadline) {
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
  std::map<long, Epoch> epochs() {
    std::lock_guard<std::mutex> lock(mutex);
    return released;
  }
  long framingErrors() {
    std::lock_guard<std::mutex> lock(mutex);
    return badBytes;
  }

 private:
  void loop() {
    std::vector<unsigned char> record;
    enum { Between, InEpoch, InRecord } state = Between;
    int records = 0;
    long key = -1;
    std::set<std::string> stations;
    unsigned char buf[65536];
    while (!quit) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) {
        continue;
      }
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        return;
      }
      const double t = now();
      std::lock_guard<std::mutex> lock(mutex);
      for (ssize_t i = 0; i < n; ++i) {
        const unsigned char b = buf[i];
        if (state == InRecord) {
          record.push_back(b);
          if (record.size() == 120) {
            int32_t week;
            double sow;
            std::memcpy(&week, record.data() + 36, 4);
            std::memcpy(&sow, record.data() + 40, 8);
            key = long(week) * 604800 + long(std::floor(sow + 0.5));
            stations.insert(std::string(reinterpret_cast<const char*>(record.data() + 4), 20).c_str());
            ++records;
            state = InEpoch;
          }
        } else if (state == Between) {
          if (b == 'A') {
            state = InEpoch;
            records = 0;
            key = -1;
            stations.clear();
          } else {
            ++badBytes;
          }
        } else if (b == 'B') {
          record.clear();
          state = InRecord;
        } else if (b == 'C') {
          Epoch& e = released[key];
          e.released = t;
          e.records += records;
          e.stations = int(stations.size());
          state = Between;
        } else {
          ++badBytes;
          state = Between;
        }
      }
    }
  }

  int fd = -1;
  std::atomic<bool> quit{false};
  std::mutex mutex;
  std::map<long, Epoch> released;
  long badBytes = 0;
  std::thread worker;
};

pid_t spawn(const std::vector<std::string>& argv, const std::string& configHome, const std::string& workDir,
            const std::string& logPath) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (!configHome.empty()) {
      ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    }
    if (::chdir(workDir.c_str()) != 0) {
      _exit(126);
    }
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// SIGTERM, then SIGKILL after 3 s; the seconds until the process ended (negative: killed).
double stopProcess(pid_t pid) {
  if (pid <= 0) {
    return 0;
  }
  const double start = now();
  ::kill(pid, SIGTERM);
  while (now() - start < 3.0) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      return now() - start;
    }
    sleepSeconds(0.005);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -(now() - start);
}

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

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

// A line of /proc/PID/status or smaps_rollup, in KiB.
long procKib(pid_t pid, const char* file, const char* key) {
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

long rssKib(pid_t pid) { return procKib(pid, "status", "VmRSS:"); }
long privateKib(pid_t pid) {
  return procKib(pid, "smaps_rollup", "Private_Clean:") + procKib(pid, "smaps_rollup", "Private_Dirty:");
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A settings file for one KTE process, as its user would leave it.
void writeSettings(const QString& configHome, const QStringList& mountPoints, int outPort, const QString& outFile,
                   const QString& rnxPath, int waitTime, const QString& logFile) {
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

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    if (k == "--streams") {
      o.streams = std::clamp(std::atoi(v.c_str()), 1, 999);
    } else if (k == "--peers") {
      o.peers = std::clamp(std::atoi(v.c_str()), 0, 50);
    } else if (k == "--warmup") {
      o.warmup = std::clamp(std::atoi(v.c_str()), 0, 120);
    } else if (k == "--steady") {
      o.steady = std::clamp(std::atoi(v.c_str()), 5, 600);
    } else if (k == "--wait") {
      o.waitTime = std::clamp(std::atoi(v.c_str()), 1, 10);
    } else if (k == "--rinex") {
      o.rinex = v == "on";
    } else if (k == "--kte") {
      o.kte = v;
    } else if (k == "--str2str") {
      o.str2str = v;
    } else {
      std::fprintf(stderr,
                   "usage: kte_load [--streams N] [--peers K] [--warmup S] [--steady S] [--wait T] "
                   "[--rinex on|off] [--kte PATH] [--str2str PATH]\n");
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Options opt = parse(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  QTemporaryDir tmp;
  const QString root = tmp.path();
  std::printf("kte_load: %d streams, %d str2str peers, waitTime %d, RINEX %s, warm-up %d s, steady %d s\n", opt.streams,
              opt.peers, opt.waitTime, opt.rinex ? "on" : "off", opt.warmup, opt.steady);
  std::printf("machine: nproc %ld, load average at start: ", ::sysconf(_SC_NPROCESSORS_ONLN));
  {
    QFile la("/proc/loadavg");
    la.open(QIODevice::ReadOnly);
    std::printf("%s", la.readAll().constData());
  }
  std::fflush(stdout);

  PacedCaster caster(opt.streams);
  const QString casterUrl = QString("//user:pass@127.0.0.1:%1/").arg(caster.port);

  // The idle process: one configured stream that is accepted but carries nothing.
  long idleRss = 0;
  {
    const QString dir = root + "/idle";
    QDir().mkpath(dir);
    writeSettings(dir, {casterUrl + "IDLE RTCM_3.0 50 8 no"}, freePort(), dir + "/out.txt", "", opt.waitTime,
                  dir + "/kte.log");
    const pid_t pid = spawn({opt.kte, "-nw"}, dir.toStdString(), dir.toStdString(), (dir + "/stdout").toStdString());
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
                dir + "/kte.log");
  const double started = now();
  const pid_t ktePid = spawn({opt.kte, "-nw"}, dir.toStdString(), dir.toStdString(), (dir + "/stdout").toStdString());
  FeedClient feed(outPort);

  std::vector<pid_t> peers;
  for (int i = 0; i < opt.peers; ++i) {
    const std::string in = "ntrip://user:pass@127.0.0.1:" + std::to_string(caster.port) + "/" + mountName(i);
    peers.push_back(spawn({opt.str2str, "-in", in, "-out", "file:///dev/null"}, "", root.toStdString(),
                          (root + "/str2str" + QString::number(i) + ".log").toStdString()));
  }

  while (caster.kteStreaming() < opt.streams && now() - started < opt.rampTimeout && alive(ktePid)) {
    sleepSeconds(0.5);
  }
  const int up = caster.kteStreaming();
  const double allUp = now();
  std::printf("kte streams up: %d of %d after %.1f s\n", up, opt.streams, now() - started);
  std::fflush(stdout);
  if (!alive(ktePid) || up < opt.streams) {
    std::printf("kte did not bring all streams up; see %s\n", qPrintable(dir + "/kte.log"));
  }
  sleepSeconds(opt.warmup);

  const double t0 = now();
  const double kteCpu0 = cpuSeconds(ktePid);
  std::vector<double> peerCpu0;
  for (pid_t p : peers) {
    peerCpu0.push_back(cpuSeconds(p));
  }
  std::vector<double> kteRss, peerRss, peerPrivate;
  while (now() - t0 < opt.steady && alive(ktePid)) {
    sleepSeconds(std::min(5.0, opt.steady - (now() - t0)));
    kteRss.push_back(double(rssKib(ktePid)));
    for (pid_t p : peers) {
      peerRss.push_back(double(rssKib(p)));
      peerPrivate.push_back(double(privateKib(p)));
    }
  }
  const double t1 = now();
  const bool kteAlive = alive(ktePid);
  const double kteCpu = cpuSeconds(ktePid) - kteCpu0;
  double peersCpu = 0;
  int peersAlive = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    if (alive(peers[i])) {
      peersCpu += cpuSeconds(peers[i]) - peerCpu0[i];
      ++peersAlive;
    }
  }
  const double window = t1 - t0;

  for (pid_t p : peers) {
    stopProcess(p);
  }
  const double stopAt = now();
  const double kteStopSeconds = stopProcess(ktePid);

  // Delay per second released inside the steady window.
  const std::map<long, double> sent = caster.sentTimes();
  const std::map<long, FeedClient::Epoch> released = feed.epochs();
  std::vector<double> delays;
  int epochs = 0, complete = 0;
  long records = 0;
  for (const auto& [key, e] : released) {
    if (e.released < t0 || e.released > t1) {
      continue;
    }
    ++epochs;
    records += e.records;
    if (e.records == opt.streams * satellitesPerEpoch) {
      ++complete;
    }
    const auto s = sent.find(key);
    if (s != sent.end()) {
      delays.push_back(e.released - s->second);
    }
  }
  long secondsSent = 0;
  for (const auto& [key, t] : sent) {
    if (t >= t0 && t <= t1 - opt.waitTime - 1) {
      ++secondsSent;
    }
  }

  const double kteCpuPerStreamSecond = kteCpu / (opt.streams * window);
  const double peerCpuPerStreamSecond = peersAlive > 0 ? peersCpu / (peersAlive * window) : NAN;
  const double kteRssSteady = median(kteRss);
  const double kteRssPerStream = (kteRssSteady - double(idleRss)) / opt.streams;
  const double peerRssPerStream = median(peerRss);
  const double peerPrivatePerStream = median(peerPrivate);

  std::printf("\n== results (steady window %.1f s, %d stream%s) ==\n", window, opt.streams,
              opt.streams == 1 ? "" : "s");
  std::printf("kte alive through the window: %s; stream requests from kte: %d (%d reconnections)\n",
              kteAlive ? "yes" : "NO", caster.kteStreamConnections(), caster.kteStreamConnections() - opt.streams);
  std::printf(
      "binary feed: %d seconds released in the window, %d complete (%d records each), %ld records, "
      "%ld framing errors\n",
      epochs, complete, opt.streams * satellitesPerEpoch, records, feed.framingErrors());
  std::printf("kte log: %d 'Wrong observation epoch', %d 'thrown away', %d 'reconnecting'\n",
              countLines(dir + "/kte.log", "Wrong observation epoch"), countLines(dir + "/kte.log", "thrown away"),
              countLines(dir + "/kte.log", "reconnecting"));
  std::printf("CPU  kte: %.3f s over the window = %.1f us per stream-second (%.1f%% of one core)\n", kteCpu,
              kteCpuPerStreamSecond * 1e6, 100.0 * kteCpu / window);
  std::printf("CPU  str2str: %.3f s over %d processes = %.1f us per stream-second\n", peersCpu, peersAlive,
              peerCpuPerStreamSecond * 1e6);
  std::printf("CPU  ratio kte / str2str per stream-second: %.2f\n", kteCpuPerStreamSecond / peerCpuPerStreamSecond);
  std::printf("RSS  kte steady %.0f KiB (samples %.0f .. %.0f), idle %ld KiB: %.1f KiB per stream\n", kteRssSteady,
              kteRss.empty() ? NAN : kteRss.front(), kteRss.empty() ? NAN : kteRss.back(), idleRss, kteRssPerStream);
  std::printf("RSS  str2str per process (= per stream) %.0f KiB, private %.0f KiB\n", peerRssPerStream,
              peerPrivatePerStream);
  std::printf("RSS  ratio kte per stream / str2str process RSS: %.3f; / str2str private: %.3f\n",
              kteRssPerStream / peerRssPerStream, kteRssPerStream / peerPrivatePerStream);
  std::printf(
      "delay last byte sent -> 'C' on the feed (waitTime %d): median %.1f ms, p95 %.1f ms, max %.1f ms "
      "over %zu seconds; net of waitTime: median %.1f ms, p95 %.1f ms\n",
      opt.waitTime, median(delays) * 1e3, percentile(delays, 0.95) * 1e3,
      delays.empty() ? NAN : *std::max_element(delays.begin(), delays.end()) * 1e3, delays.size(),
      (median(delays) - opt.waitTime) * 1e3, (percentile(delays, 0.95) - opt.waitTime) * 1e3);
  std::printf("SIGTERM to exit of kte with %d streams: %s %.3f s\n", opt.streams,
              kteStopSeconds < 0 ? "NOT ENDED, killed after" : "", std::fabs(kteStopSeconds));
  if (opt.rinex) {
    int files = 0;
    long rinexEpochs = 0, fewest = 0;
    countRinexEpochs(dir + "/rinex", files, rinexEpochs, fewest);
    std::printf("RINEX: %d files, %ld epochs, fewest in one file %ld (every stream was up for the last %.0f s)\n",
                files, rinexEpochs, fewest, stopAt - allUp);
  }
  std::printf("seconds sent by the caster in the window (less the last waitTime+1): %ld\n", secondsSent);
  return kteAlive && up == opt.streams ? 0 : 1;
}
