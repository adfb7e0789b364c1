#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>

#include "gui.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    set_program_identity();

    QTranslator translator;
    install_translation(app, translator, QCoreApplication::applicationDirPath());

    Gui gui;
    gui.setVisible(true);
    gui.startup_info();

    return app.exec();
}
