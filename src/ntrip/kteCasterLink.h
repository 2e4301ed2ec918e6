#ifndef KTECASTERLINK_H
#define KTECASTERLINK_H

#include <QString>

#include "kteMountPoint.h"
#include "kteOptions.h"
#include "kteProxy.h"

// How a caster is reached, apart from its address: the NTRIP version spoken (1.0: HTTP/1.0 and
// "ICY 200 OK", as casters have always been asked; 2.0: HTTP/1.1 with chunked answers), TLS or
// not, the certificates trusted beside the system's, and the HTTP proxy in between.
struct kteCasterLink {
  int ntripVersion = 1;
  bool tls = false;
  QString trustedCertificates;  // a PEM file (setting tlsCaFile, expanded); empty: the system's only
  kteProxy proxy;

  static kteCasterLink from(const kteMountPoint::Protocol& protocol, const kteOptions& options) {
    kteCasterLink link;
    link.ntripVersion = protocol.ntripVersion;
    link.tls = protocol.tls;
    link.trustedCertificates = kteOptions::expanded(options.tlsCaFile);
    link.proxy = kteProxy::fromOptions(options);
    return link;
  }
};

#endif
