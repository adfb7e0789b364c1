// Steps of the program's start that main makes (kept apart so they can be tested).
#pragma once

#include <QString>

class QApplication;
class QTranslator;

// Style, organisation and application names, codec for translated texts.
void set_program_identity();
// Loads and installs varnel_jpn.qm from dir if it exists, else varnel_chs.qm;
// returns the file installed, or an empty text when neither exists.
QString install_translation(QApplication &app, QTranslator &translator, const QString &dir);

// The window's life: shows it with its start-up report, runs the event loop
// until the window closes or SIGTERM, SIGINT or SIGHUP arrives, then frees
// it (a run in progress stops and its file is put back, its link closed).
// Where a signal ended it, the process then ends as that signal would;
// otherwise the event loop's code is returned.
int run_window(QApplication &app);
