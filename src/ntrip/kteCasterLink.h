#ifndef KTECASTERLINK_H
#define KTECASTERLINK_H

#include <QString>
#include <QStringList>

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
  // A sixth field that means a protocol but names none known ("ntrip2+TSL"): the stream is not
  // started, rather than sending the account in the clear to a caster meant to be reached over
  // TLS. Any other sixth field (an old entry whose fields a double blank moved) is passed over,
  // as before there was one.
  QString unknownProtocol;

  static kteCasterLink fromEntry(const QStringList& fields, const kteOptions& options) {
    kteMountPoint::Protocol protocol;
    const bool known = kteMountPoint::protocolOf(fields, protocol);
    kteCasterLink link = from(protocol, options);
    const QString field = fields.value(kteMountPoint::protocolField);
    if (!known && kteMountPoint::isProtocolField(field)) {
      link.unknownProtocol = field;
    }
    return link;
  }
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
