#ifndef KTENTRIPREQUEST_H
#define KTENTRIPREQUEST_H

#include <QByteArray>
#include <QString>
#include <QUrl>

// The bytes KTE sends to a caster: the request for a stream, a source-table ("/") or a skeleton
// file, in NTRIP 1.0 or 2.0, the GGA sentence of a virtual reference station and the CONNECT
// request that opens a tunnel through an HTTP proxy.
//
// NTRIP 1.0 requests are the ones casters have always received from KTE, byte for byte:
//   GET /MOUNT HTTP/1.0, User-Agent, Authorization (always, a lone ":" without account), a Host
//   line for skeleton files only, the empty line, and the GGA sentence for "yes" streams.
// NTRIP 2.0 requests are HTTP/1.1: Host (with the port), Ntrip-Version: Ntrip/2.0, User-Agent,
// Authorization when there is an account, Connection: close.
class kteNtripRequest {
 public:
  // url carries the account, host, port and path. absoluteTarget: the request line names the
  // whole URL, as an HTTP proxy needs it for a plain request. gga is appended after the header.
  static QByteArray build(const QUrl& url, int ntripVersion, bool absoluteTarget, const QByteArray& gga = {});

  // Whether a stream of this entry gets GGA sentences: "yes" exactly, a mountpoint name of more
  // than one character, and no skeleton file.
  static bool sendsGga(const QUrl& url, const QByteArray& nmea);
  // The sentence for the station's position at the clock's present UTC second.
  static QByteArray ggaSentence(const QByteArray& latitude, const QByteArray& longitude);

  // Opens a tunnel to host:port through an HTTP proxy (for TLS).
  static QByteArray tunnel(const QString& host, quint16 port);

  // host:port as a Host header and the log name it; an IPv6 address in brackets.
  static QByteArray hostAndPort(const QString& host, int port);
};

#endif
