// From a caster's table to records: a stream the caster lists as "RTCM3" is picked in the
// mountpoint dialog and its entry runs in a stream thread that decodes it; a stream in a format
// no decoder reads is picked as a raw stream, the dialog says so, and its bytes are kept.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteMountPoint.h"
#include "kteRecordBatch.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3MsmEncoder.h"
#include "kteSourceTable.h"
#include "kteStream.h"
#include "kteTableDlg.h"
#include "kteTestCaster.h"

namespace {

using Msm = kteRtcm3MsmEncoder;

constexpr int week = 2305;
constexpr uint32_t t0 = 302400000;  // ms of the week

QByteArray gpsEpoch(uint32_t msOfWeek) { return Msm::smallGpsEpochFrame(msOfWeek); }

// A stream thread for an entry as the window would start it, with what it says and hands on
// collected in the test's thread.
struct EntryRun : QObject {
  EntryRun(const QString& entry, const QString& rawDirectory) {
    const QStringList f = kteMountPoint::splitEntry(entry);
    thread = std::make_unique<kteStream>(kteMountPoint::streamUrl(f.value(0)), f.value(1).toLatin1(),
                                         f.value(2).toLatin1(), f.value(3).toLatin1(), f.value(4).toLatin1(), 0);
    thread->setRawFileDirectory(rawDirectory);
    connect(thread.get(), &kteStream::newMessage, this, [this](QByteArray msg) { messages.append(msg); });
    connect(thread.get(), &kteStream::newRecords, this,
            [this](QByteArray, kteRecordBatch batch) { records += int(batch.take().size()); });
    thread->start();
  }
  ~EntryRun() override {
    thread.reset();
    QCoreApplication::sendPostedEvents(this);
  }
  std::unique_ptr<kteStream> thread;
  QList<QByteArray> messages;
  int records = 0;
};

TEST(MountpointDialogFormats, AStreamListedAsRtcm3IsDecodedAndOneNoDecoderReadsIsKeptRaw) {
  kteClock::setFixed(kteGpsTime::toUtc(week, t0 / 1000.0 + 2));
  kteSourceTable::clearCache();
  QByteArray rtcm;
  for (uint32_t i = 0; i < 5; ++i) {
    rtcm += gpsEpoch(t0 + 1000 * i);
  }
  const QByteArray binex = "\xe2\x00binex bytes, kept as they came";
  kteTestCaster caster;
  caster.setSourceTable(
      "STR;RT3;Somewhere;RTCM3;1077(1),1006(10);2;GPS;NET;DEU;49.14;12.88;0;0;Receiver;none;B;N;3600;\r\n"
      "STR;BNX;Elsewhere;BINEX;7f-05;2;GPS;NET;DEU;48.10;11.50;0;0;Receiver;none;B;N;2400;\r\n");
  caster.setReply("/RT3", kteTestCasterReply::stream(rtcm));
  caster.setReply("/BNX", kteTestCasterReply::stream(binex));

  kteTableDlg dlg(nullptr);
  dlg.findChild<QLineEdit*>("casterHost")->setText(caster.host());
  dlg.findChild<QLineEdit*>("casterPort")->setText(QString::number(caster.port()));
  dlg.findChild<QLineEdit*>("casterUser")->clear();
  dlg.findChild<QLineEdit*>("casterPassword")->clear();
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
    if (b->text() == "Get table") {
      b->click();
    }
  }
  ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.isFetching(); }, 30000));
  QTableWidget* t = dlg.streamTable();
  ASSERT_EQ(t->rowCount(), 2);
  const int bnx = t->item(0, 0)->text() == "BNX" ? 0 : 1;
  const int rt3 = 1 - bnx;
  EXPECT_TRUE(t->item(rt3, 0)->font().bold());
  EXPECT_FALSE(t->item(bnx, 0)->font().bold());
  EXPECT_TRUE(t->item(bnx, 2)->toolTip().contains("raw stream"));
  EXPECT_TRUE(t->item(rt3, 2)->toolTip().isEmpty());

  // The note shows while a raw row is among the selected ones, and names it.
  EXPECT_TRUE(dlg.rawNoteLabel()->isHidden());
  t->selectRow(rt3);
  EXPECT_TRUE(dlg.rawNoteLabel()->isHidden());
  t->selectionModel()->select(t->model()->index(bnx, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_FALSE(dlg.rawNoteLabel()->isHidden());
  EXPECT_TRUE(dlg.rawNoteLabel()->text().contains("BINEX")) << dlg.rawNoteLabel()->text().toStdString();
  EXPECT_TRUE(dlg.rawNoteLabel()->text().contains("BNX"));
  EXPECT_TRUE(dlg.rawNoteLabel()->text().contains("raw stream"));

  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  dlg.accept();
  ASSERT_EQ(delivered.size(), 1);
  std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
  const QString url = QString("//127.0.0.1:%1/").arg(caster.port());
  ASSERT_EQ(*entries, (QStringList{url + "BNX ZERO 48.10 11.50 no", url + "RT3 RTCM_3 49.14 12.88 no"}));

  QTemporaryDir rawDir;
  ASSERT_TRUE(rawDir.isValid());
  EntryRun decoded(entries->at(1), rawDir.path());
  EntryRun raw(entries->at(0), rawDir.path());
  EXPECT_TRUE(QTest::qWaitFor([&] { return decoded.records >= 15; }, 10000)) << decoded.records;
  EXPECT_EQ(decoded.messages.count("RT3: Get Data in RTCM 3.0 format"), 1);
  EXPECT_FALSE(decoded.messages.join('\n').contains("Unknown data format"));

  // The raw stream's file of the day holds its bytes as they came.
  const auto rawBytes = [&] {
    const QStringList files = QDir(rawDir.path()).entryList({"BNX*"}, QDir::Files);
    QFile file(files.isEmpty() ? QString() : rawDir.path() + "/" + files.first());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return rawBytes() == binex; }, 10000)) << rawBytes().toStdString();
  EXPECT_EQ(raw.messages.count("BNX: Get Data in original format"), 1);
  EXPECT_EQ(raw.records, 0);
  kteClock::reset();
}

}  // namespace
