#include "kteSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t terminationSeen = 0;

constexpr char terminationByte = 'T';
constexpr char hangupByte = 'H';

extern "C" void onSignal(int sig) {
  const char byte = sig == SIGHUP ? hangupByte : terminationByte;
  if (byte == terminationByte) {
    terminationSeen = sig;
  }
  // Nothing else is safe in a signal handler. A full pipe already holds news enough: a
  // termination is also remembered in the flag, and one pending reopen is as good as many.
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

kteSignals::kteSignals(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
    return;
  }
  notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1) {
      return;
    }
    if (byte == hangupByte) {
      emit logReopenRequested();
    } else {
      emit terminationRequested();
    }
  });

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

kteSignals::~kteSignals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // A late hangup while everything winds down must not kill the process in the middle of it.
  signal(SIGHUP, SIG_IGN);
  delete notifier;
  notifier = nullptr;
  for (int& fd : signalPipe) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
}

bool kteSignals::received() { return terminationSeen != 0; }

QByteArray kteSignals::receivedName() {
  switch (terminationSeen) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return terminationSeen != 0 ? "signal " + QByteArray::number(int(terminationSeen)) : QByteArray();
  }
}
