// The check of the NATS settings: every server of natsUrl a nats:// or tls:// address with a host
// and a port, a credentials file that can be read; each named without its account.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "kteSettingsCheck.h"

namespace {

QStringList natsLines(const kteOptions& o) {
  QStringList lines;
  for (const kteSettingsProblem& p : kteSettingsCheck::problems(o, kteSettingsCheck::Mode::windowless)) {
    if (p.key.startsWith("nats")) lines << QString::fromLocal8Bit(p.line());
  }
  return lines;
}

kteOptions withEntry() {
  kteOptions o;
  o.mountPoints = QStringList{"//127.0.0.1:2101/WTZR0 RTCM_3.0 50 8 no"};
  return o;
}

TEST(SettingsCheck, NatsUrlEachServerAnAddressWithHostAndPortNamedWithoutItsAccount) {
  struct Case {
    const char* url;
    QStringList lines;  // empty: fine
  };
  const Case cases[] = {
      {"", {}},
      {"nats://127.0.0.1:4222", {}},
      {"nats://127.0.0.1", {}},
      {" nats://a:4222, nats://b:4223 ,nats://c:4224", {}},
      {"tls://user:s3cret@nats.example.org:4443", {}},
      {"nats://[::1]:4222", {}},
      {"nats://a:4222,,nats://b:4222", {"Settings: natsUrl server 2: empty; ignored"}},
      {",", {"Settings: natsUrl: no server; nothing would be published - refuses to start"}},
      {"127.0.0.1:4222",
       {"Settings: natsUrl server 1: not a nats://HOST:PORT or tls://HOST:PORT address; nothing would be published - "
        "refuses to start"}},
      {"nats://a:4222,http://user:s3cret@b:80",
       {"Settings: natsUrl server 2: not a nats://HOST:PORT or tls://HOST:PORT address (scheme \"http\"); nothing "
        "would be published - refuses to start"}},
      {"nats://user:s3cret@:4222",
       {"Settings: natsUrl server 1 (nats://): no host; nothing would be published - refuses to start"}},
      {"nats://a:99999",
       {"Settings: natsUrl server 1 (nats://a:99999): \"99999\" is not a port (1 to 65535) - refuses "
        "to start"}},
      {"tls://u:s3cret@a:",
       {"Settings: natsUrl server 1 (tls://a:): \"\" is not a port (1 to 65535) - refuses to start"}},
      {"nats://a:42x2",
       {"Settings: natsUrl server 1 (nats://a:42x2): \"42x2\" is not a port (1 to 65535) - refuses "
        "to start"}},
      {"nats://a:4222,tls://b:4443",
       {"Settings: natsUrl: nats:// and tls:// servers mixed; every server is reached over "
        "TLS"}},
  };
  for (const Case& c : cases) {
    kteOptions o = withEntry();
    o.natsUrl = c.url;
    const QStringList lines = natsLines(o);
    EXPECT_EQ(lines.join('\n').toStdString(), c.lines.join('\n').toStdString()) << c.url;
    EXPECT_FALSE(lines.join(' ').contains("s3cret")) << c.url;
  }
}

TEST(SettingsCheck, NatsCredsAReadableFileWhenNatsIsUsed) {
  QTemporaryDir dir;
  const QString creds = dir.path() + "/user.creds";
  QFile f(creds);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("-----BEGIN NATS USER JWT-----\n");
  f.close();
  const QString unreadable = dir.path() + "/other.creds";
  QFile::copy(creds, unreadable);
  QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
  // Root reads whatever the mode says.
  const bool canRefuseReading = !QFile(unreadable).open(QIODevice::ReadOnly);
  qputenv("KTE_TEST_CREDS_DIR", dir.path().toLocal8Bit());
  struct Case {
    QString creds;
    QString url;
    QStringList lines;
  };
  QList<Case> cases = {
      {creds, "nats://a:4222", {}},
      {"${KTE_TEST_CREDS_DIR}/user.creds", "nats://a:4222", {}},
      {"", "nats://a:4222", {}},
      {dir.path() + "/missing.creds", "", {}},  // no publisher, no collector: unused
      {dir.path() + "/missing.creds",
       "nats://a:4222",
       {"Settings: natsCreds \"" + dir.path() + "/missing.creds\": no such file - refuses to start"}},
      {dir.path(), "nats://a:4222", {"Settings: natsCreds \"" + dir.path() + "\": not a file - refuses to start"}},
      {"${KTE_TEST_CREDS_UNSET}/user.creds",
       "nats://a:4222",
       {"Settings: natsCreds \"${KTE_TEST_CREDS_UNSET}/user.creds\": environment variable KTE_TEST_CREDS_UNSET is "
        "not set - refuses to start"}},
  };
  if (canRefuseReading) {
    cases.append({unreadable,
                  "nats://a:4222",
                  {"Settings: natsCreds \"" + unreadable + "\": cannot be read by this user - refuses to start"}});
  }
  for (const Case& c : cases) {
    kteOptions o = withEntry();
    o.natsUrl = c.url;
    o.natsCreds = c.creds;
    EXPECT_EQ(natsLines(o).join('\n').toStdString(), c.lines.join('\n').toStdString()) << c.creds.toStdString();
  }
  qunsetenv("KTE_TEST_CREDS_DIR");
}

}  // namespace
