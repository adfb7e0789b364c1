// Helpers of the flash tests and benchmark.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>

// Answers the next file dialog with path (empty: cancels it). The name is
// entered until the dialog holds it, since the dialog's own directory
// loading can clear a name entered too early; then the dialog is accepted.
inline void answer_dialog(const QString &path)
{
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, clock, path]() {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        bool done = false;
        if (clock->elapsed() > 10000) {
            if (modal)
                modal->close();
            qWarning("answer_dialog: no file dialog took %s", qPrintable(path));
            done = true;
        } else if (dialog && dialog->isVisible()) {
            if (path.isEmpty()) {
                dialog->reject();
                done = true;
            } else if (dialog->selectedFiles() == QStringList(path)) {
                static_cast<QDialog *>(dialog)->accept();
                done = !dialog->isVisible();
            } else {
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                // selectFile() leaves the name field alone while it has the
                // focus, so the name is typed into it.
                if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit"))
                    edit->setText(path);
                else
                    dialog->selectFile(path);
            }
        }
        if (done) {
            poll->stop();
            poll->deleteLater();
            delete clock;
        }
    });
    poll->start();
}
