/*
 * Checks the help window by clicking in it as a user would, and the embedded help page, about text
 * and logo by reading them as resources. The window tests find a link in the rendered document,
 * turn its text position into a mouse position and then follow the browser's source and the state
 * of the history buttons. The document test compares the anchors and the contents links in the
 * HTML with one ordered list. The helpers report failure by an empty string or false, which the
 * tests assert on.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "kteGuiPrint.h"
#include "kteHlpDlg.h"
#include "kteHtml.h"

namespace {

QString resourceText(const QString& path) {
  QFile file(path);
  // A resource that cannot be opened gives the same empty string as an empty one.
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Clicks the first link of the shown document that leads to href, as a user would.
bool clickLink(kteHtml* browser, const QString& href) {
  for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      // Text outside a link has an empty href, so it is passed over here too.
      if (fragment.charFormat().anchorHref() != href) {
        continue;
      }
      QTextCursor cursor(browser->document());
      // One past the start puts the cursor behind the link's first character; the click position
      // below is then moved 2 pixels left, back onto that character.
      cursor.setPosition(fragment.position() + 1);
      browser->setTextCursor(cursor);
      // Scrolling has to come before cursorRect, which gives viewport coordinates: a position
      // taken earlier would miss the link once the view moves.
      browser->ensureCursorVisible();
      const QPoint at = browser->cursorRect(cursor).center() - QPoint(2, 0);
      QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      // True says that the click was sent, not that the browser followed it; the caller checks the
      // effect.
      return true;
    }
  }
  return false;
}

TEST(HelpWindow, BackwardAndForwardFollowTheSectionsVisited) {
  QWidget parent;
  parent.show();
  auto* help = new kteHlpDlg(&parent, QUrl("qrc:/ktehelp.html"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->windowTitle(), "Help Contents");
  EXPECT_TRUE(help->browser()->toPlainText().contains("B - 5.1 RINEX File Names"));
  EXPECT_FALSE(help->backwardButton()->isEnabled());
  EXPECT_FALSE(help->forwardButton()->isEnabled());

  // Taken before the click, as the later check needs the old scroll position to show that the view
  // moved down.
  const int top = help->browser()->verticalScrollBar()->value();
  ASSERT_TRUE(clickLink(help->browser(), "#config"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return help->backwardButton()->isEnabled(); }, 5000));
  EXPECT_EQ(help->browser()->source().fragment(), "config");
  EXPECT_GT(help->browser()->verticalScrollBar()->value(), top);  // moved down to the section
  EXPECT_FALSE(help->forwardButton()->isEnabled());

  // From here the history is checked right after a click, without a wait, so a step back or
  // forward has to be complete when the click returns.
  QTest::mouseClick(help->backwardButton(), Qt::LeftButton);
  EXPECT_TRUE(help->forwardButton()->isEnabled());
  EXPECT_FALSE(help->backwardButton()->isEnabled());
  // The page was first opened without a fragment, so an empty one means that the start of the
  // history is reached.
  EXPECT_TRUE(help->browser()->source().fragment().isEmpty());

  QTest::mouseClick(help->forwardButton(), Qt::LeftButton);
  EXPECT_EQ(help->browser()->source().fragment(), "config");

  QTest::mouseClick(help->closeButton(), Qt::LeftButton);
  // The window is still queried after its close button was clicked, so closing has to hide it and
  // not delete it at once.
  EXPECT_FALSE(help->isVisible());
}

TEST(HelpWindow, ALinkOutsideTheEmbeddedDocumentsBecomesTheSource) {
  kteHtml browser;
  browser.setSource(QUrl("qrc:/ktehelp.html"));
  browser.slotAnchorClicked(QUrl("qrc:/kteabout.html"));  // left to the browser's own handling
  EXPECT_EQ(browser.source(), QUrl("qrc:/ktehelp.html"));
  const QUrl other = QUrl::fromLocalFile(QString(KTE_TEST_DATA_DIR) + "/../../README.md");
  // Unlike the qrc link above, a local file is loaded by the slot itself, so the source changes
  // without a mouse click.
  browser.slotAnchorClicked(other);
  EXPECT_EQ(browser.source(), other);
}

TEST(HelpDocument, EveryContentsLinkLeadsToItsSectionAndEveryOptionNamesItsDefault) {
  const QString html = resourceText(":ktehelp.html");
  ASSERT_FALSE(html.isEmpty());
  const QStringList anchors{
      "purpose",     "options",   "file",       "help",        "proxy",     "output",    "wait",        "ascii",
      "binary",      "systems",   "rinex",      "rnxname",     "rnxpath",   "rnxscript", "rnxinterval", "rnxsample",
      "rnxskeleton", "rnxappend", "rnxversion", "mountpoints", "AddMounts", "HostPort",  "account",     "GetTable",
      "delete",      "edit",      "log",        "start",       "stop",      "nw",        "demo",        "statuspage",
      "limits",      "authors",   "links",      "annex",       "ntrip",     "source",    "rtcm",        "rtcm2",
      "rtcm3",       "rtigs",     "soc",        "config"};
  QStringList named;
  for (const auto& m : QRegularExpression("<a name=\"([^\"]+)\">").globalMatch(html)) {
    named << m.captured(1);
  }
  // Comparing whole lists makes a missing, additional, repeated or reordered anchor fail. A new
  // section of the help therefore needs its name in the list above, at its place in the outline.
  EXPECT_EQ(named, anchors);  // all of them, in the order of the outline
  QStringList linked;
  // Only a link directly after a list item's tag counts as a contents entry; links within running
  // text do not match.
  for (const auto& m : QRegularExpression("<li><a href=\"#([^\"]+)\">").globalMatch(html)) {
    linked << m.captured(1);
  }
  EXPECT_EQ(linked, anchors);
  // The sections of the options say what happens when the user changes nothing.
  for (const char* section : {"proxy", "wait", "ascii", "binary", "rnxpath", "rnxscript", "rnxinterval", "rnxsample",
                              "rnxskeleton", "rnxappend", "rnxversion", "log", "systems", "statuspage"}) {
    const int begin = int(html.indexOf(QString("<a name=\"%1\">").arg(section)));
    // A section runs from its anchor to the next one. The search starts at begin + 1 so that it
    // does not find the section's own anchor again.
    const int end = int(html.indexOf("<a name=", begin + 1));
    EXPECT_TRUE(html.mid(begin, end - begin).contains("Default")) << section;
  }
  EXPECT_TRUE(html.contains("[Add]") && html.contains("[Bug]") && html.contains("[Mod]"));
}

TEST(EmbeddedResources, LogoIsA64PixelPalettePictureAndTheAboutTextIsThere) {
  const QImage logo(":ntrip-logo.png");
  EXPECT_EQ(logo.size(), QSize(64, 64));
  EXPECT_EQ(logo.format(), QImage::Format_Indexed8);
  QFile png(":ntrip-logo.png");
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  // The 29 bytes are the PNG signature (8), the length and type of the first chunk (8) and its 13
  // bytes of fields. Width and height fill offsets 16 to 23, so the bit depth is at 24.
  const QByteArray header = png.read(29);
  EXPECT_EQ(header.at(24), 8);  // bit depth
  EXPECT_EQ(header.at(25), 3);  // palette
  EXPECT_EQ(header.at(28), 1);  // Adam7 interlace
  const QString about = resourceText(":kteabout.html");
  EXPECT_TRUE(about.contains("<br>"));
  EXPECT_TRUE(about.contains("liability"));
}

}  // namespace
