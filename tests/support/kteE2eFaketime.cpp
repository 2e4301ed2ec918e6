#include "kteE2eFaketime.h"

#include <QFileInfo>

namespace {
QString library() {
  for (const char* path :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1"}) {
    if (QFileInfo::exists(path)) {
      return path;
    }
  }
  return QString();
}
}  // namespace

bool kteE2eFaketime::available() { return !library().isEmpty(); }

QStringList kteE2eFaketime::wrapper(const QString& moment) {
  // The preloaded library comes ahead of the sanitizer runtime, which a sanitizer build must be
  // told to accept.
  QString asanOptions = qEnvironmentVariable("ASAN_OPTIONS");
  asanOptions += QString(asanOptions.isEmpty() ? "" : ":") + "verify_asan_link_order=0";
  return {"env",
          "TZ=UTC",
          "LD_PRELOAD=" + library(),
          "FAKETIME=@" + moment,
          "FAKETIME_DONT_FAKE_MONOTONIC=1",
          "ASAN_OPTIONS=" + asanOptions};
}
