#ifndef KTECOMMANDLINE_H
#define KTECOMMANDLINE_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

// The program's command line, read before any toolkit object exists (--help and --version need
// no display, and windowless mode no window system at all):
//
//   kte [-nw] [--settings FILE]                    the window, or windowless with -nw
//   kte --demo [-nw]                               a caster of its own, settings of its own
//   kte --check [--settings FILE]                  the settings' problems; exit 0 or 2
//   kte --collect [--settings FILE]                windowless, outputs from NATS JetStream
//   kte --convert FORMAT FILE... --date DATE [--settings FILE]
//   kte --help | --version
//
// -nw may stand anywhere. Other single-dash arguments (-style, -platform, ...) are the toolkit's
// and reach it untouched; an unknown double-dash option is an error, so that a mistyped --check
// does not open the window.
struct kteCommandLine {
  enum class Mode { window, windowless, collect, check, convert, help, version, error };
  Mode mode = Mode::window;
  QString settingsFile;  // empty: the user's own store
  bool demo = false;     // window or windowless mode on the bundled recordings
  QString error;         // Mode::error: what is wrong, one line

  QString convertFormat;
  QStringList convertFiles;
  QDateTime convertStart;  // UTC

  // The arguments the toolkit gets: the program name and everything not ours.
  std::vector<char*> toolkitArguments;

  static kteCommandLine parse(int argc, char** argv);
  static QByteArray usage();

  // Whether the window can be shown: a display to connect to (DISPLAY, WAYLAND_DISPLAY), or a
  // platform chosen (QT_QPA_PLATFORM, -platform) that needs none, like offscreen.
  bool displayAvailable() const;
};

#endif
