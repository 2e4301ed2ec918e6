#ifndef KTETESTCERTIFICATE_H
#define KTETESTCERTIFICATE_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A self-signed certificate and its key, made at test time by Debian's openssl command in a
// directory of its own that goes with the object.
class kteTestCertificate {
 public:
  static bool available();

  // commonName as the subject, altNames as subjectAltName ("IP:127.0.0.1,DNS:localhost"; empty:
  // none), valid for a day from now. With a wrapper (kteE2eFaketime's) openssl runs under it,
  // so that the certificate is valid at a program's faked date. False when openssl failed.
  bool make(const QString& commonName, const QString& altNames, const QStringList& wrapper = {});

  QString certificateFile() const { return dir.filePath("cert.pem"); }
  QString keyFile() const { return dir.filePath("key.pem"); }

 private:
  QTemporaryDir dir;
};

#endif
