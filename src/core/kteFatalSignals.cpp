#include "kteFatalSignals.h"

#include <signal.h>
#include <unistd.h>

#include <QDateTime>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {
std::atomic<int> logDescriptor{-1};
std::atomic<long> utcOffsetSeconds{0};
std::atomic<bool> written{false};

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGABRT:
      return "SIGABRT";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

// Appends text at out; returns the end. The buffer below is large enough for every line.
char* put(char* out, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

char* putNumber(char* out, long value, int digits) {
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < int(sizeof(reversed)));
  while (n < digits) {
    reversed[n++] = '0';
  }
  while (n > 0) {
    *out++ = reversed[--n];
  }
  return out;
}

// "yy-MM-dd hh:mm:ss " of seconds since 1970 in the log's time zone, by arithmetic alone
// (localtime may take a lock). Days to a civil date after Howard Hinnant's algorithm.
char* putTime(char* out, long seconds) {
  const long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const long inDay = seconds - days * 86400;
  const long z = days + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out = putNumber(out, year % 100, 2);
  *out++ = '-';
  out = putNumber(out, month, 2);
  *out++ = '-';
  out = putNumber(out, day, 2);
  *out++ = ' ';
  out = putNumber(out, inDay / 3600, 2);
  *out++ = ':';
  out = putNumber(out, inDay / 60 % 60, 2);
  *out++ = ':';
  out = putNumber(out, inDay % 60, 2);
  *out++ = ' ';
  return out;
}

extern "C" void onFatalSignal(int sig) {
  // Two threads failing together leave one line.
  if (!written.exchange(true)) {
    char line[128];
    char* end = putTime(line, long(::time(nullptr)) + utcOffsetSeconds.load());
    end = put(end, "Fatal signal ");
    end = put(end, signalName(sig));
    end = put(end, " (");
    end = putNumber(end, sig, 1);
    end = put(end, "): KTE ends\n");
    const int fd = logDescriptor.load();
    [[maybe_unused]] const ssize_t n = ::write(fd >= 0 ? fd : STDERR_FILENO, line, size_t(end - line));
  }
  // The handler was reset to the default on entry: the signal, raised again, ends the process as
  // it would have without the line (with its status and core dump) once the handler returns.
  ::raise(sig);
}
}  // namespace

void kteFatalSignals::install() {
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof(alternateStack);
  ::sigaltstack(&stack, nullptr);
  utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();

  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (const int sig : fatalSignals) {
    ::sigaction(sig, &action, nullptr);
  }
}

void kteFatalSignals::setLogDescriptor(int fd) {
  utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
  logDescriptor = fd;
}
