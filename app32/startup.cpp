#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

#include "ending_signals.h"
#include "gui.h"

void set_program_identity()
{
    QApplication::setStyle(QStringLiteral("cleanlooks"));
    QCoreApplication::setOrganizationName(QStringLiteral("Pellmoor"));
    QCoreApplication::setApplicationName(QStringLiteral("Wonderswan Cart Quillow"));
    // Qt 5 reads tr() sources as UTF-8 and has no codec for tr() to set; the
    // system's codec (QTextCodec::codecForLocale) serves the local 8-bit
    // file names.
}

QString install_translation(QApplication &app, QTranslator &translator, const QString &dir)
{
    const QString japanese = dir + QStringLiteral("/varnel_jpn.qm");
    const QString chinese = dir + QStringLiteral("/varnel_chs.qm");

    QString chosen;
    if (QFile::exists(japanese))
        chosen = japanese;
    else if (QFile::exists(chinese))
        chosen = chinese;
    else
        return QString();

    // A file that does not load leaves the translator empty; it is installed
    // all the same and the texts stay English.
    const bool loaded = translator.load(chosen);
    Q_UNUSED(loaded);
    app.installTranslator(&translator);
    return chosen;
}

int run_window(QApplication &app)
{
    EndingSignals ending([]() { QCoreApplication::exit(0); });
    int code;
    {
        Gui gui;
        gui.setVisible(true);
        gui.startup_info();
        code = app.exec();
    }
    ending.end_as_received();
    return code;
}
