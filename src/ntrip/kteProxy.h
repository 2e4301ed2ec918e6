#ifndef KTEPROXY_H
#define KTEPROXY_H

#include <QString>

#include "kteOptions.h"

// The HTTP proxy every caster connection goes through, or none.
struct kteProxy {
  QString host;
  int port = 0;
  bool isSet() const { return !host.isEmpty(); }

  static kteProxy fromOptions(const kteOptions& options) { return {options.proxyHost, options.proxyPortNumber()}; }
};

#endif
