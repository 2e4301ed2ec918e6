/*
 * Has the openssl command write a certificate and an unencrypted key into the object's temporary
 * directory. make blocks until the command ends, and the file paths are useful only after it has
 * returned true.
 */
#include "kteTestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

bool kteTestCertificate::available() { return !QStandardPaths::findExecutable("openssl").isEmpty(); }

bool kteTestCertificate::make(const QString& commonName, const QString& altNames, const QStringList& wrapper) {
  // An elliptic-curve key: made in milliseconds, where RSA keys take a noticeable while.
  QStringList args = {"req",     "-x509", "-newkey",           "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes",  "-subj", "/CN=" + commonName, "-days", "1",        "-keyout",
                      keyFile(), "-out",  certificateFile()};
  if (!altNames.isEmpty()) {
    args << "-addext"
         << "subjectAltName=" + altNames;
  }
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  if (wrapper.isEmpty()) {
    openssl.start("openssl", args);
  } else {
    // The wrapper's first element is the program; its other elements, then "openssl" and its
    // arguments, follow as arguments.
    openssl.start(wrapper.first(), wrapper.mid(1) + QStringList{"openssl"} + args);
  }
  // waitForFinished is also false if the program could not be started.
  if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
    qWarning("openssl: %s", openssl.readAll().constData());
    return false;
  }
  return QFile::exists(certificateFile()) && QFile::exists(keyFile());
}
