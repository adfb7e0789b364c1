#include "gui.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "abstract_port.h"
#include "console.h"
#include "erase_flash_thread.h"
#include "logo_xpm.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "result_codes.h"
#include "settings.h"
#include "version.h"
#include <write_flash_thread.h> // the program's own writer, from the include path
#include "write_ram_thread.h"

Gui::Gui(QWidget *parent)
    : QWidget(parent), about_dialog(nullptr)
{
    QThread::currentThread()->setPriority(QThread::NormalPriority);
    last_dir = QStringLiteral(".");
    setWindowTitle(tr("Varnel Cart Quillow ") + QLatin1String(VERSION_TEXT));

    grid = new QGridLayout(this);
    left_box = new QVBoxLayout;
    right_box = new QVBoxLayout;
    button_box = new QVBoxLayout;
    progress_box = new QHBoxLayout;

    logo = new QLabel(this);
    logo->setFixedSize(200, 162);

    settings = new Settings(this);

    left_box->addWidget(settings);
    left_box->addWidget(logo, 0);
    left_box->addStretch(1);
    grid->addLayout(left_box, 0, 0);

    console = new Console(this);

    logo->setPixmap(QPixmap(logo_xpm));

    right_box->addWidget(console);

    progress_bar = new QProgressBar(this);
    progress_box->addWidget(progress_bar);

    cancel_button = new QPushButton(tr("Cancel"), this);
    cancel_button->setEnabled(false);
    progress_box->addWidget(cancel_button);

    right_box->addLayout(progress_box, 0);
    grid->addLayout(right_box, 0, 2);

    cart_info_button = new QPushButton(tr("Cart Info"), this);
    read_flash_button = new QPushButton(tr("Read ROM"), this);
    write_flash_button = new QPushButton(tr("Write FLASH"), this);
    read_ram_button = new QPushButton(tr("Read RAM"), this);
    write_ram_button = new QPushButton(tr("Write RAM"), this);
    erase_flash_button = new QPushButton(tr("Erase FLASH"), this);
    about_button = new QPushButton(tr("About"), this);

    button_box->addSpacing(10);
    button_box->addWidget(cart_info_button, 32);
    button_box->addWidget(read_flash_button);
    button_box->addWidget(erase_flash_button);
    button_box->addWidget(write_flash_button);
    button_box->addWidget(read_ram_button);
    button_box->addWidget(write_ram_button);
    button_box->addSpacing(20);
    button_box->addWidget(about_button);
    button_box->addStretch(1);
    grid->addLayout(button_box, 0, 1);

    write_flash_thread = new WriteFlashThread;
    read_flash_thread = new ReadFlashThread;
    erase_flash_thread = new EraseFlashThread;
    read_ram_thread = new ReadRamThread;
    write_ram_thread = new WriteRamThread;

    WorkerThread *const cancel_and_result_order[] = {read_flash_thread, write_flash_thread,
                                                     read_ram_thread, write_ram_thread,
                                                     erase_flash_thread};
    WorkerThread *const progress_order[] = {write_flash_thread, read_flash_thread,
                                            erase_flash_thread, read_ram_thread,
                                            write_ram_thread};

    for (WorkerThread *w : cancel_and_result_order)
        connect(cancel_button, &QPushButton::clicked, w, &WorkerThread::canceled);

    connect(write_flash_button, &QPushButton::clicked, this, &Gui::write_flash);
    connect(read_flash_button, &QPushButton::clicked, this, &Gui::read_flash);
    connect(cart_info_button, &QPushButton::clicked, this, &Gui::show_info);
    connect(erase_flash_button, &QPushButton::clicked, this, &Gui::erase_flash);
    connect(read_ram_button, &QPushButton::clicked, this, &Gui::read_ram);
    connect(write_ram_button, &QPushButton::clicked, this, &Gui::write_ram);
    connect(about_button, &QPushButton::clicked, this, &Gui::about);

    for (WorkerThread *w : progress_order)
        connect(w, &WorkerThread::set_progress, this, &Gui::setProgress);

    for (WorkerThread *w : cancel_and_result_order)
        connect(w, &WorkerThread::error, this, &Gui::print_error);

    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);

    console->print(tr("Varnel Quillow ") + QLatin1String(VERSION_TEXT) + tr(" started."));
}

// A run still going when the window closes is asked to stop (the data
// workers after their current block, the eraser after its current poll) and
// awaited, so that its link and file are closed; then the last links and
// the worker objects are freed.
Gui::~Gui()
{
    WorkerThread *workers[] = {write_flash_thread, read_flash_thread, erase_flash_thread,
                               read_ram_thread, write_ram_thread};
    for (WorkerThread *w : workers) {
        w->stop_requested.store(true, std::memory_order_relaxed);
        w->shutting_down.store(true, std::memory_order_relaxed);
    }
    for (WorkerThread *w : workers)
        w->wait();
    for (WorkerThread *w : workers) {
        if (w->port) {
            w->port->close();
            delete w->port;
        }
        delete w;
    }
}

void Gui::setEnabledButtons(bool stan)
{
    cart_info_button->setEnabled(stan);
    read_flash_button->setEnabled(stan);
    write_flash_button->setEnabled(stan);
    erase_flash_button->setEnabled(stan);
    cancel_button->setEnabled(!stan);
    read_ram_button->setEnabled(stan);
    write_ram_button->setEnabled(stan);
}

void Gui::setRamTypeButtons()
{
    if (cart_info_button->isEnabled())
        setEnabledButtons(true);
}

void Gui::erase_ram()
{
    console->print(tr("Not supported!\n") + QString::number(settings->sys_type));
}

void Gui::print_error(int err)
{
    if (const char *text = result_text(err))
        console->print(tr(text));
    console->print(QLatin1String(RULE));
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);
    setEnabledButtons(true);
}
