#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "kteMountPoint.h"
#include "kteOptions.h"
#include "kteSettings.h"
#include "kteTestEnv.h"

namespace {

// Gives the permission bits alone, without the file type. A file that cannot be examined yields
// -1, which equals no mode, so a missing settings file fails the comparisons below.
int fileMode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    return -1;
  }
  return st.st_mode & 0777;
}

TEST(FirstStart, WritesExactlyTheFiveDefaultsIntoAnEmptyStore) {
  kteSettings::writeFirstStartDefaults();
  QSettings settings;
  // The exact count catches a sixth default, which the checks by name would not notice.
  EXPECT_EQ(settings.allKeys().size(), 5);
  EXPECT_EQ(settings.value("casterHost").toString().toStdString(), kteSettings::defaultCasterHost());
  EXPECT_EQ(settings.value("casterPort").toInt(), 2101);
  EXPECT_EQ(settings.value("rnxIntr").toString(), "15 min");
  EXPECT_EQ(settings.value("rnxSkel").toString(), "SKL");
  EXPECT_EQ(settings.value("waitTime").toInt(), 2);
}

// One unrelated key is enough for the store to count as used. The temporary that sets it is
// destroyed at the end of its statement, before the defaults are tried.
TEST(FirstStart, LeavesAStoreWithAnyKeyAlone) {
  { kteSettings().setValue("font", "Sans,10,-1,5,50,0,0,0,0,0"); }
  kteSettings::writeFirstStartDefaults();
  QSettings settings;
  EXPECT_EQ(settings.allKeys(), QStringList{"font"});
}

TEST(SettingsFile, IsReadableByItsOwnerOnlyWhoeverWritesIt) {
  kteSettings::writeFirstStartDefaults();
  EXPECT_EQ(fileMode(kteTestEnv::settingsFile()), 0600);

  // A file left readable by an earlier version (or by hand) is closed again by the next writer.
  ::chmod(QFile::encodeName(kteTestEnv::settingsFile()).constData(), 0644);
  { kteSettings().setValue("casterPassword", "secret"); }
  EXPECT_EQ(fileMode(kteTestEnv::settingsFile()), 0600);

  // Rewrites by the toolkit's atomic save keep the owner-only mode.
  for (int i = 0; i < 3; ++i) {
    kteSettings settings;
    // The password differs in each round (p0, p1, p2), so each save has a changed value to write.
    settings.setValue("mountPoints", QStringList{QString("//u:p%1@host:2101/M0 RTCM_3.0 50 8 no").arg(i)});
    // The object is still alive when the mode is read, so the write has to be forced here rather
    // than left to its destruction.
    settings.sync();
    EXPECT_EQ(fileMode(kteTestEnv::settingsFile()), 0600);
  }
}

TEST(MountPointEntry, SplitsAtEverySingleBlankKeepingEmptyFields) {
  // Beyond the double blank, the table fixes that surplus fields are kept and that a short entry
  // is not padded: two fields stay two.
  struct {
    const char* entry;
    QStringList fields;
  } cases[] = {
      {"//u:p@host:2101/BRUS0 RTCM_2.3 50.80 4.36 no", {"//u:p@host:2101/BRUS0", "RTCM_2.3", "50.80", "4.36", "no"}},
      {"//host:80/M RTCM_3.0  4.36 no", {"//host:80/M", "RTCM_3.0", "", "4.36", "no"}},
      {"//host:80/M RTCM_3.0 1 2 yes extra", {"//host:80/M", "RTCM_3.0", "1", "2", "yes", "extra"}},
      {"//host:80/M RTCM_3.0", {"//host:80/M", "RTCM_3.0"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kteMountPoint::splitEntry(c.entry), c.fields) << c.entry;
  }
  // The double blank moves the later fields right: "no" becomes field 5, field 4 is "4.36".
  EXPECT_EQ(kteMountPoint::splitEntry("//h:1/M RTCM_3.0 50  4.36 no").value(4), "4.36");
}

TEST(MountPointEntry, TheOptionalSixthFieldNamesTheCasterProtocol) {
  struct {
    const char* field;
    bool known;
    int version;
    bool tls;
    // Tells a misspelt protocol from a field that is something else. In this table it is true for
    // the texts beginning with "ntrip" in either case, so "ntrip3" is unknown but meant, while
    // "no" is neither.
    bool meantAsProtocol;
  } cases[] = {
      {"", true, 1, false, false},  // absent: every entry written before the field existed
      {"ntrip1", true, 1, false, true},    {"ntrip2", true, 2, false, true},
      {"ntrip1+tls", true, 1, true, true}, {"ntrip2+tls", true, 2, true, true},
      {"NTRIP2", false, 1, false, true},   {"ntrip2+TSL", false, 1, false, true},
      {"ntrip3", false, 1, false, true},   {"+tls", false, 1, false, false},
      {"no", false, 1, false, false},  // an old entry's field moved by a double blank
  };
  for (const auto& c : cases) {
    // Starts from values unlike the defaults, so a parse that refuses its text must still reset
    // both: "ntrip3" returns false and leaves version 1 without TLS.
    kteMountPoint::Protocol p{2, true};
    EXPECT_EQ(kteMountPoint::parseProtocol(c.field, p), c.known) << c.field;
    EXPECT_EQ(p.ntripVersion, c.version) << c.field;
    EXPECT_EQ(p.tls, c.tls) << c.field;
    EXPECT_EQ(kteMountPoint::isProtocolField(c.field), c.meantAsProtocol) << c.field;
    // The absent field is left out of the round trip: it parses to the same protocol as "ntrip1",
    // so its text could not come back empty.
    if (c.known && c.meantAsProtocol) {
      EXPECT_EQ(kteMountPoint::protocolText(p), c.field);
    }
  }
  kteMountPoint::Protocol p;
  EXPECT_TRUE(kteMountPoint::protocolOf(kteMountPoint::splitEntry("//h:1/M RTCM_3.0 50 8 no ntrip2+tls"), p));
  EXPECT_EQ(p, (kteMountPoint::Protocol{2, true}));
  // p still holds version 2 with TLS from the call before, so an entry of five fields has to
  // overwrite it with the defaults.
  EXPECT_TRUE(kteMountPoint::protocolOf(kteMountPoint::splitEntry("//h:1/M RTCM_3.0 50 8 no"), p));
  EXPECT_EQ(p, kteMountPoint::Protocol{});
}

TEST(Options, GgaIntervalIsTenSecondsUnlessStored) {
  // The defaults must be read before anything is stored. The 0 stored afterwards has to come back
  // as 0, not be taken for an absent key and replaced by 10.
  EXPECT_EQ(kteOptions::load().ggaInterval, 10);
  EXPECT_TRUE(kteOptions::load().tlsCaFile.isEmpty());
  kteSettings().setValue("ggaInterval", 0);
  kteSettings().setValue("tlsCaFile", "${HOME}/caster.pem");
  EXPECT_EQ(kteOptions::load().ggaInterval, 0);
  EXPECT_EQ(kteOptions::expanded(kteOptions::load().tlsCaFile), qEnvironmentVariable("HOME") + "/caster.pem");
}

// Separators, backslashes and blanks become underscores, and a name that is empty or begins with a
// dot gets one in front. "../../etc/x" first turns into ".._.._etc_x" and then, for its leading
// dot, into "_.._.._etc_x".
TEST(MountPointEntry, StationIdsInFileNamesStayInTheirDirectory) {
  struct {
    const char* staID;
    const char* safe;
  } cases[] = {
      {"BRUS0", "BRUS0"},
      {"RTCM3EPH1", "RTCM3EPH1"},
      {"../../etc/x", "_.._.._etc_x"},
      {"..", "_.."},
      {"a/b", "a_b"},
      {"", "_"},
      {".hidden", "_.hidden"},
      {"M\\0 x", "M_0_x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kteMountPoint::fileNameSafe(c.staID).toStdString(), c.safe) << c.staID;
  }
}

TEST(MountPointEntry, StationIdsAreUniqueByPositionWhateverTheCaster) {
  QStringList entries = {
      "//u:p@a.invalid:80/BRUS0 RTCM_2.3 50 4 no",
      "//u:p@x.invalid:80/BRUS0",           // one field: does not count
      "//u:p@x.invalid:80/BRUS0 RTCM_2.3",  // not started, but it counts
      "//u:p@x.invalid:80/OTHER RTCM_2.3 5 5 no",
  };
  for (int i = 0; i < 10; ++i) {
    entries << QString("//u:p@host%1.invalid:%2/BRUS0 RTCM_2.3 50 4 no").arg(i).arg(2101 + i);
  }
  struct Case {
    int iMount;
    QByteArray staID;
  };
  for (const Case& c : {Case{0, "BRUS0"}, Case{4, "BRUS2"}, Case{3, "OTHER"}, Case{12, "BRUS10"}}) {
    EXPECT_EQ(kteMountPoint::stationId(entries, c.iMount), c.staID) << c.iMount;
  }
  // All at once, as the pipeline finds them, they are the same, unusable entries among them.
  entries << "no address"
          << ""
          << "//u:p@h:1/ RTCM_3"
          << "//u:p@h:1/ RTCM_3"
          << "//u:p@h:1/X RTCM_3";
  const QList<QByteArray> all = kteMountPoint::stationIds(entries);
  ASSERT_EQ(all.size(), entries.size());
  for (int i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(all[i], kteMountPoint::stationId(entries, i)) << i;
  }
}

// Entries as the dialog writes them read as the toolkit reads them; hand-written ones with the
// reserved characters of a password left as they are read as meant; what cannot be read is said
// without a word of the credentials.
TEST(MountPointEntry, AddressesReadAsTheirUserMeantThem) {
  for (const char* written : {"//u:p@a.invalid:80/BRUS0", "//user%40x:p%2Fw%3A%25@h:2101/M", "//h:2101/NOAUTH",
                              "//u:p@[::1]:2101/M6", "//u:p@host/NOPORT", "//u@h:2101/NOPASS"}) {
    EXPECT_EQ(kteMountPoint::streamUrl(written), QUrl(written)) << written;
  }
  struct Case {
    const char* field;
    const char* host;
    int port;
    const char* path;
    QByteArray user, password;  // as sent to the caster
  };
  // The credentials end at the last @ and the user at the first colon. In
  // "us@er:p@ss:w/rd@h:2101/M" this leaves host h, user "us@er" and password "p@ss:w/rd", slash
  // included.
  for (const Case& c : {Case{"//user:sec/ret1@127.0.0.1:27607/PWA0", "127.0.0.1", 27607, "/PWA0", "user", "sec/ret1"},
                        Case{"//us@er:p@ss:w/rd@h:2101/M", "h", 2101, "/M", "us@er", "p@ss:w/rd"},
                        Case{"//u:50%off#1?x@h:1/M", "h", 1, "/M", "u", "50%off#1?x"}}) {
    const QUrl url = kteMountPoint::streamUrl(c.field);
    ASSERT_TRUE(url.isValid()) << c.field;
    EXPECT_EQ(url.host(), c.host) << c.field;
    EXPECT_EQ(url.port(), c.port) << c.field;
    EXPECT_EQ(url.path(), c.path) << c.field;
    // Decoding the fully encoded form once gives the bytes themselves, so a literal percent sign,
    // as in "50%off", has to survive the trip through QUrl.
    EXPECT_EQ(QByteArray::fromPercentEncoding(url.userName(QUrl::FullyEncoded).toLatin1()), c.user) << c.field;
    EXPECT_EQ(QByteArray::fromPercentEncoding(url.password(QUrl::FullyEncoded).toLatin1()), c.password) << c.field;
  }
  // In order: no leading slashes, no host, a port that is no number, no path, an empty mountpoint,
  // a port above 65535, and a colon without a port. Leaving out colon and port together is
  // accepted, as "//u:p@host/NOPORT" above shows.
  for (const char* field : {"u:secret@h:1/M", "//u:secret@:2101/M", "//u:secret@h:port/M", "//u:secret@h:2101",
                            "//u:secret@h:2101/", "//u:secret@h:99999/M", "//u:secret@h:/M"}) {
    QString problem;
    EXPECT_FALSE(kteMountPoint::streamUrl(field, &problem).isValid()) << field;
    EXPECT_FALSE(problem.isEmpty()) << field;
    EXPECT_FALSE(problem.contains("secret")) << field;
  }
}

TEST(MountPointEntry, EntriesAreNamedByPlaceAndMountpointOnly) {
  const QStringList entries = {"//u:secret@h:2101/WTZR0 RTCM_3.0 1 2 no", "//u:sec/ret@h:port/PWA0 RTCM_3.0 1 2 no",
                               "//u:secret/x@h:2101 RTCM_3.0 1 2 no", "//u:secret@h:2101/BAD%0A%1B RTCM_3.0 1 2 no"};
  EXPECT_EQ(kteMountPoint::entryName(entries, 0), "entry 1 (mountpoint WTZR0)");
  // Naming does not need a readable address: this port is no number, yet the mountpoint after it
  // is still found. The index counts from 0, the name from 1.
  EXPECT_EQ(kteMountPoint::entryName(entries, 1), "entry 2 (mountpoint PWA0)");
  EXPECT_EQ(kteMountPoint::entryName(entries, 2), "entry 3");  // "x@h:2101" is no mountpoint
  // %0A and %1B stand for a line feed and an escape character; each becomes one underscore, so
  // neither reaches the text shown.
  EXPECT_EQ(kteMountPoint::entryName(entries, 3), "entry 4 (mountpoint BAD__)");
  // The station ID of a hand-written entry is its mountpoint, not a password's tail.
  EXPECT_EQ(kteMountPoint::stationId({"//user:sec/ret1@127.0.0.1:27607/PWA0 RTCM_3.0 1 2 no"}, 0), "PWA0");
}

// The settings type reads what the store holds in the forms the program has always written, and
// writes back only the keys it is asked to, byte for byte as before.
// Save Options writes the keys the window edits, and a newer key only once it is used, in the
// window or in the store already.
TEST(Options, TheWindowSavesItsKeysAndANewerKeyOnlyOnceUsed) {
  const QStringList always = {"proxyHost", "proxyPort", "waitTime", "outFile",   "outPort", "rnxPath",    "rnxScript",
                              "rnxIntr",   "rnxSampl",  "rnxSkel",  "rnxAppend", "logFile", "mountPoints"};
  using Set = void (*)(kteOptions&);
  struct Case {
    const char* name;
    Set edit, store;
    QStringList extra;
  };
  const Set none = [](kteOptions&) {};
  const Case cases[] = {
      {"neither used", [](kteOptions& o) { o.rnxVersion = "2.11"; }, none, {}},
      {"used in the window",
       [](kteOptions& o) {
         o.outBind = "127.0.0.1";
         o.rnxVersion = "3.04";
         o.statusPort = 8090;
         o.syncSystems = "GREC";
         o.rnxNavMerged = true;
       },
       none,
       {"rnxVersion", "outBind", "statusPort", "syncSystems", "rnxNavMerged"}},
      {"used in the store, emptied in the window",
       [](kteOptions& o) {
         o.outBind.clear();
         o.rnxVersion.clear();
         o.startRate = 0;
       },
       [](kteOptions& o) {
         o.outBind = "10.0.0.1";
         o.rnxVersion = "3.04";
         o.startRate = 50;
       },
       {"rnxVersion", "outBind", "startRate"}},
      {"version 2.11 stored reads as used",
       [](kteOptions& o) { o.rnxVersion = "2.11"; },
       [](kteOptions& o) { o.rnxVersion = "2.11"; },
       {"rnxVersion"}},
      {"a default typed in the window is no use", [](kteOptions& o) { o.statusBind = "127.0.0.1"; }, none, {}},
  };
  for (const Case& c : cases) {
    kteOptions edited;
    c.edit(edited);
    kteOptions stored;
    c.store(stored);
    QStringList keys = edited.windowKeys(stored);
    QStringList expected = always + c.extra;
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected) << c.name;
  }
}

// The settings type reads what the store holds in the forms the program has always written, and
// writes back only the keys it is asked to, byte for byte as before.
TEST(Options, ReadStoredFormsAndWriteOnlyTheNamedKeys) {
  {
    kteSettings store;
    store.setValue("waitTime", 5);
    store.setValue("outPort", "1968");
    // 2 is the value of Qt::Checked, the one number this test expects to read as true; 1, stored
    // further down, reads as false.
    store.setValue("rnxAppend", 2);
    store.setValue("mountPoints", QStringList{"//u:p@h:2101/A RTCM_3.0 1 2 no", "//u:p@h:2101/B RTCM_3.0 1 2 no"});
  }
  // A snapshot: the later change of rnxAppend in the store does not reach this object, which is
  // edited and saved below.
  kteOptions options = kteOptions::load();
  EXPECT_EQ(options.waitTime, 5);
  EXPECT_EQ(options.outPortNumber(), 1968);
  EXPECT_TRUE(options.rnxAppend);
  EXPECT_EQ(options.mountPoints.size(), 2);
  EXPECT_TRUE(options.logFile.isEmpty());  // absent keys keep their historic meaning
  EXPECT_EQ(options.rnxSampl, 0);

  { kteSettings().setValue("rnxAppend", 1); }  // a number other than "checked"
  EXPECT_FALSE(kteOptions::load().rnxAppend);

  options.rnxAppend = false;
  options.waitTime = 3;
  // The store holds 1 and 5 for these keys by now, so finding "0" and "3" afterwards proves that
  // the save wrote them.
  options.save({"rnxAppend", "waitTime"});
  // Reads the file by its path as plain INI, past kteSettings and kteOptions, to see the stored
  // text itself. logFile is a member of the options too, but was not named in the save and so must
  // not appear.
  QSettings raw(kteTestEnv::settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(raw.value("rnxAppend").toString(), "0");
  EXPECT_EQ(raw.value("waitTime").toString(), "3");
  EXPECT_FALSE(raw.contains("logFile"));
  EXPECT_FALSE(raw.contains("font"));
  EXPECT_EQ(fileMode(kteTestEnv::settingsFile()), 0600);
}

}  // namespace
