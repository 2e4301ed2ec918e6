#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "kteApp.h"
#include "kteGuiPrint.h"
#include "kteModalAnswer.h"
#include "kteSettings.h"
#include "kteTableDlg.h"
#include "kteTestCaster.h"
#include "kteTestCertificate.h"
#include "kteWindow.h"

namespace {

// Records of 19 fields; the nmea field (11) is "1" for VRS01 only. FEW has fewer fields.
const QByteArray records =
    "STR;WTZR0;Wettzell;RTCM 3.0;1004(1),1012(1);2;GPS+GLO;ALPNET;DEU;49.14;12.88;0;0;Receiver;none;B;N;3600;\r\n"
    "STR;VRS01;Virtual;RTCM 2.3;18(1),19(1);2;GPS;NET;DEU;48.10;11.50;1;1;Software;none;B;N;2400;misc\r\n"
    "STR;BRUS0;Brussels;RTIGS;200(1);2;GPS;ALPNET;BEL;50.80;4.36;0;0;Receiver;none;B;N;4800;\r\n"
    "STR;FEW;Short;RTCM 3;1004(1)\r\n"
    "NET;ALPNET;Operator;B;N;http://net.example/;http://net.example/str;http://net.example/reg;none\r\n";

QPushButton* button(const kteTableDlg& dlg, const QString& text) {
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
    if (b->text() == text) {
      return b;
    }
  }
  return nullptr;
}

QStringList column(const QTableWidget* table, int col) {
  QStringList texts;
  for (int row = 0; row < table->rowCount(); ++row) {
    texts.append(table->item(row, col) ? table->item(row, col)->text() : QString());
  }
  return texts;
}

void setFields(kteTableDlg& dlg, const QString& host, quint16 port, const QString& user, const QString& password) {
  dlg.findChild<QLineEdit*>("casterHost")->setText(host);
  dlg.findChild<QLineEdit*>("casterPort")->setText(QString::number(port));
  dlg.findChild<QLineEdit*>("casterUser")->setText(user);
  dlg.findChild<QLineEdit*>("casterPassword")->setText(password);
}

TEST(MountpointDialog, ShowsTheStreamsOfTheSourceTableSortedWithTheirFields) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  EXPECT_EQ(dlg.windowTitle(), "Add Mountpoints");
  EXPECT_EQ(dlg.findChild<QLineEdit*>("casterPassword")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(button(dlg, "Get table")->isDefault());
  setFields(dlg, caster.host(), caster.port(), "", "");
  button(dlg, "Get table")->click();

  const QTableWidget* t = dlg.streamTable();
  ASSERT_EQ(t->columnCount(), 18);  // from the first STR record's 19 fields
  ASSERT_EQ(t->rowCount(), 4);
  QStringList labels;
  for (int c = 0; c < t->columnCount(); ++c) {
    labels << t->horizontalHeaderItem(c)->text();
  }
  EXPECT_EQ(labels.join(','),
            "mountpoint,identifier,format,format-details,carrier,system,network,country,latitude,longitude,nmea,"
            "solution,generator,compress.,authentic.,fee,bitrate,misc");
  EXPECT_EQ(column(t, 0), (QStringList{"BRUS0", "FEW", "VRS01", "WTZR0"}));
  EXPECT_EQ(column(t, 10), (QStringList{"no", "", "yes", "no"}));
  EXPECT_EQ(column(t, 17), (QStringList{"", "", "misc", ""}));  // no line end shown in the last field
  EXPECT_EQ(column(t, 2), (QStringList{"RTIGS", "RTCM 3", "RTCM 2.3", "RTCM 3.0"}));
  EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(t->isSortingEnabled());
  const int ww = QFontMetrics(dlg.font()).horizontalAdvance('w');
  EXPECT_EQ(t->columnWidth(3), 15 * ww);
  EXPECT_EQ(caster.connectionCount("/"), 1);
}

TEST(MountpointDialog, OkTurnsTheSelectedRowsIntoEntriesInDisplayOrderAndStoresTheFields) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  setFields(dlg, caster.host(), caster.port(), "my user", "pa:ss");
  button(dlg, "Get table")->click();
  QTableWidget* t = dlg.streamTable();
  ASSERT_EQ(t->rowCount(), 4);
  // Chosen out of order, as Ctrl-clicks would.
  for (int row : {3, 0, 2}) {
    t->selectionModel()->select(t->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  button(dlg, "OK")->click();
  ASSERT_EQ(delivered.size(), 1);
  std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
  const QString url = QString("//my%20user:pa%3Ass@127.0.0.1:%1/").arg(caster.port());
  EXPECT_EQ(*entries, (QStringList{url + "BRUS0 RTIGS 50.80 4.36 no", url + "VRS01 RTCM_2.3 48.10 11.50 yes",
                                   url + "WTZR0 RTCM_3.0 49.14 12.88 no"}));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  kteSettings settings;
  EXPECT_EQ(settings.value("casterHost").toString(), "127.0.0.1");
  EXPECT_EQ(settings.value("casterPort").toString(), QString::number(caster.port()));
  EXPECT_EQ(settings.value("casterUser").toString(), "my user");
  EXPECT_EQ(settings.value("casterPassword").toString(), "pa:ss");
}

TEST(MountpointDialog, WithoutAccountTheEntryHasNoUserPartAndWithoutSelectionTheListIsEmpty) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  setFields(dlg, caster.host(), caster.port(), "", "");
  button(dlg, "Get table")->click();
  dlg.streamTable()->selectRow(0);
  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  dlg.accept();
  std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
  EXPECT_EQ(*entries, QStringList{QString("//127.0.0.1:%1/BRUS0 RTIGS 50.80 4.36 no").arg(caster.port())});

  kteTableDlg untouched(nullptr);
  QSignalSpy none(&untouched, &kteTableDlg::newMountPoints);
  untouched.accept();
  ASSERT_EQ(none.size(), 1);
  std::unique_ptr<QStringList> empty(none[0][0].value<QStringList*>());
  EXPECT_TRUE(empty->isEmpty());
}

TEST(MountpointDialog, CancelLeavesTheStoredFieldsAsTheyWere) {
  kteSettings().setValue("casterHost", "before.example");
  kteTableDlg dlg(nullptr);
  EXPECT_EQ(dlg.findChild<QLineEdit*>("casterHost")->text(), "before.example");
  dlg.findChild<QLineEdit*>("casterHost")->setText("after.example");
  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  button(dlg, "Cancel")->click();
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_TRUE(delivered.isEmpty());
  EXPECT_EQ(kteSettings().value("casterHost").toString(), "before.example");
}

TEST(MountpointDialog, FailedFetchEmptyTableAndNonTableAnswersAreReportedAndKeepTheRows) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  setFields(dlg, caster.host(), caster.port(), "", "");
  button(dlg, "Get table")->click();
  ASSERT_EQ(dlg.streamTable()->rowCount(), 4);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* text;
  };
  const Case cases[] = {
      {"nobody listens", [&] { caster.stopListening(); }, "Cannot retrieve table of data"},
      {"no STR record",
       [&] {
         ASSERT_TRUE(caster.resumeListening());
         caster.setSourceTable("NET;ALPNET;Operator;B;N;a;b;c;d\r\n");
       },
       "Source-table holds no streams"},
      {"an error answer",
       [&] { caster.setReply("/", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n\r\n")); },
       "Caster answer is not a source-table: HTTP/1.0 401 Unauthorized"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto seen = kteModalAnswer::nextMessageBox(QMessageBox::Ok);
    button(dlg, "Get table")->click();
    ASSERT_TRUE(seen->asked) << c.what;
    EXPECT_EQ(seen->title, "KTE") << c.what;
    EXPECT_EQ(seen->text, c.text) << c.what;
    EXPECT_EQ(column(dlg.streamTable(), 0), (QStringList{"BRUS0", "FEW", "VRS01", "WTZR0"})) << c.what;
  }
}

TEST(MountpointDialog, ASecondFetchFromAnotherCasterReplacesAllRows) {
  kteTestCaster first;
  first.setSourceTable(records);
  kteTestCaster second;
  second.setSourceTable(
      "STR;ZZZ0;Z;RTCM 3.0;x;2;GPS;N;DEU;1.0;2.0;0;0;R;none;N;N;1;\r\nSTR;AAA0;A;RTCM "
      "3.0;x;2;GPS;N;DEU;3.0;4.0;0;0;R;none;N;N;1;\r\n");
  kteTableDlg dlg(nullptr);
  setFields(dlg, first.host(), first.port(), "", "");
  button(dlg, "Get table")->click();
  setFields(dlg, second.host(), second.port(), "", "");
  button(dlg, "Get table")->click();
  EXPECT_EQ(column(dlg.streamTable(), 0), (QStringList{"AAA0", "ZZZ0"}));
}

TEST(MountpointDialog, TheWindowGetsTheChosenStreamsAsRows) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteApp app(true);
  kteWindow window(app);
  window.show();
  auto seen = kteModalAnswer::next([&caster](QWidget* modal) {
    auto* dlg = qobject_cast<kteTableDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    setFields(*dlg, caster.host(), caster.port(), "u", "p");
    button(*dlg, "Get table")->click();
    dlg->streamTable()->selectRow(3);
    button(*dlg, "OK")->click();
  });
  window.findChild<QAction*>("actAddMountPoints")->trigger();
  ASSERT_TRUE(seen->asked);
  EXPECT_EQ(column(window.mountPointTable(), 1), QStringList{QString("127.0.0.1:%1/WTZR0").arg(caster.port())});
  EXPECT_EQ(column(window.mountPointTable(), 0), QStringList{"u:p"});
  EXPECT_TRUE(window.findChild<QAction*>("actGetData")->isEnabled());
}

// The protocol chosen in the dialog is how the table is fetched and goes into every entry.
TEST(MountpointDialog, TheChosenNtripVersionAndTlsFetchTheTableAndBecomeTheEntriesSixthField) {
  kteTestCertificate certificate;
  const bool withTls = kteTestCertificate::available() && certificate.make("localhost", "IP:127.0.0.1");
  if (withTls) {
    kteSettings().setValue("tlsCaFile", certificate.certificateFile());
  }
  for (const bool tls : {false, true}) {
    if (tls && !withTls) {
      continue;  // openssl missing: the TLS half cannot run
    }
    kteTestCaster caster;
    if (tls) {
      caster.setTls(certificate.certificateFile(), certificate.keyFile());
    }
    kteTestCasterReply table = kteTestCasterReply::ntrip2(records + "ENDSOURCETABLE\r\n", 64, true);
    table.head = kteTestCasterReply::ntrip2Head("gnss/sourcetable");
    table.closeAtEnd = true;
    caster.setReply("/", table);
    kteTableDlg dlg(nullptr);
    setFields(dlg, caster.host(), caster.port(), "u", "p");
    auto* version = dlg.findChild<QComboBox*>("ntripVersion");
    auto* tlsBox = dlg.findChild<QCheckBox*>("tls");
    ASSERT_NE(version, nullptr);
    ASSERT_NE(tlsBox, nullptr);
    EXPECT_EQ(version->currentText(), "NTRIP 1.0");
    EXPECT_FALSE(tlsBox->isChecked());
    version->setCurrentIndex(1);
    tlsBox->setChecked(tls);
    button(dlg, "Get table")->click();
    ASSERT_EQ(dlg.streamTable()->rowCount(), 4) << tls;
    EXPECT_TRUE(caster.requests().value(0).bytes.startsWith("GET / HTTP/1.1\r\n")) << tls;
    dlg.streamTable()->selectRow(3);
    QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
    dlg.accept();
    std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
    EXPECT_EQ(*entries, QStringList{QString("//u:p@127.0.0.1:%1/WTZR0 RTCM_3.0 49.14 12.88 no %2")
                                        .arg(caster.port())
                                        .arg(tls ? "ntrip2+tls" : "ntrip2")});
  }
}

}  // namespace
