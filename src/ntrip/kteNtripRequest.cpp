#include "kteNtripRequest.h"

#include <locale.h>

#include <QTime>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kteApp.h"
#include "kteClock.h"

namespace {

// The platform's decimal text conversion, but always with a point as the decimal separator:
// the desktop's locale must not turn 50.09 into 50.
double toDouble(const QByteArray& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const double value = strtod_l(text.constData(), nullptr, cLocale);
  // A position that is no number, or an absurd one, is sent as 0 rather than overflowing the
  // degree fields.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e6) {
    return 0.0;
  }
  return value;
}

bool isSkeleton(const QByteArray& path) { return path.indexOf(".skl", 1) > 0; }

QByteArray credentials(const QUrl& url) {
  // Credentials are percent-decoded to their bytes, so reserved characters can be configured.
  const QByteArray user = QByteArray::fromPercentEncoding(url.userName(QUrl::FullyEncoded).toLatin1());
  const QByteArray password = QByteArray::fromPercentEncoding(url.password(QUrl::FullyEncoded).toLatin1());
  return user + ":" + password;
}

}  // namespace

QByteArray kteNtripRequest::hostAndPort(const QString& host, int port) {
  // An international name goes out in its ASCII form.
  const QByteArray ace = QUrl::toAce(host);
  const QByteArray name = ace.isEmpty() ? host.toLatin1() : ace;
  const QByteArray shown = name.contains(':') ? "[" + name + "]" : name;
  return port < 0 ? shown : shown + ":" + QByteArray::number(port);
}

QByteArray kteNtripRequest::build(const QUrl& url, int ntripVersion, bool absoluteTarget, const QByteArray& gga) {
  // The path goes out percent-encoded: no blank or line end of a configured name can reach the
  // request line or add a header.
  const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
  QByteArray target;
  if (!absoluteTarget) {
    target = path.startsWith('/') ? path : QByteArray("/");
  } else {
    QUrl absolute;
    absolute.setScheme("http");
    absolute.setHost(url.host());
    absolute.setPort(url.port());
    absolute.setPath(url.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    target = absolute.toEncoded();
  }
  const QByteArray agent = "User-Agent: NTRIP " + kteApp::kteVersion() + "\r\n";
  const QByteArray authorization = "Authorization: Basic " + credentials(url).toBase64() + "\r\n";

  QByteArray req = "GET " + target;
  if (ntripVersion == 2) {
    req += " HTTP/1.1\r\n";
    req += "Host: " + hostAndPort(url.host(), url.port()) + "\r\n";
    req += "Ntrip-Version: Ntrip/2.0\r\n";
    req += agent;
    if (!url.userName().isEmpty() || !url.password().isEmpty()) {
      req += authorization;
    }
    req += "Connection: close\r\n";
  } else {
    req += " HTTP/1.0\r\n";
    req += agent;
    req += authorization;
    if (isSkeleton(path)) {
      req += "Host: " + url.host(QUrl::FullyEncoded).toLatin1() + "\r\n";
    }
  }
  req += "\r\n";
  return req + gga;
}

bool kteNtripRequest::sendsGga(const QUrl& url, const QByteArray& nmea) {
  const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
  return nmea == "yes" && path.size() > 2 && !isSkeleton(path);
}

QByteArray kteNtripRequest::ggaSentence(const QByteArray& latitude, const QByteArray& longitude) {
  double lat = toDouble(latitude);
  double lon = toDouble(longitude);
  char latLetter = 'N';
  char lonLetter = 'E';
  if (lon > 180.0) {
    lon = -(lon - 360.0);
    lonLetter = 'W';
  }
  if (lon < 0.0 && lon >= -180.0) {
    lon = std::fabs(lon);
    lonLetter = 'W';
  }
  if (lon < -180.0) {
    lon += 360.0;
    lonLetter = 'E';
  }
  if (lat < 0.0) {
    lat = std::fabs(lat);
    latLetter = 'S';
  }
  const int latDeg = int(lat);
  const int lonDeg = int(lon);
  const double latMin = (lat - latDeg) * 60.0;
  const double lonMin = (lon - lonDeg) * 60.0;
  const QTime now = kteClock::nowUtc().time();

  char body[160];
  std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d,%02d%07.4f,%c,%03d%07.4f,%c,1,05,1.00,+00100,M,10.000,M,,",
                now.hour(), now.minute(), now.second(), latDeg, latMin, latLetter, lonDeg, lonMin, lonLetter);
  unsigned char sum = 0;
  for (const char* p = body; *p != '\0'; ++p) {
    sum ^= static_cast<unsigned char>(*p);
  }
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02x\r\n", sum);
  return QByteArray("$") + body + tail;
}

QByteArray kteNtripRequest::tunnel(const QString& host, quint16 port) {
  const QByteArray target = hostAndPort(host, port);
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nUser-Agent: NTRIP " + kteApp::kteVersion() +
         "\r\n\r\n";
}
