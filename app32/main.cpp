/*
 * Starts the Qt application, sets its identity, loads the translation from the executable's
 * folder, then runs the window.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>

#include "startup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    set_program_identity();

    QTranslator translator;
    install_translation(app, translator, QCoreApplication::applicationDirPath());

    return run_window(app);
}
