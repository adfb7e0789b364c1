/*
 * Builds the main window from the program's description in gui_program, wires its buttons, cancel
 * button and progress bar to the five worker threads, and stops and frees those workers when the
 * window is destroyed. Buttons are created through the member pointers in gui_program.buttons
 * before the column is laid out, so every member named in column, and about_button, must appear in
 * buttons. create_workers must fill workers before any connection is made. Each worker's error
 * signal reaches print_error, which logs the result, empties the bar and re-enables the buttons.
 */
#include "gui.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "console.h"
#include "result_codes.h"
#include "version.h"
#include "worker_thread.h"

// The program's own link and panel, found on the include path.
#include <abstract_port.h>
#include <settings.h>

Gui::Gui(QWidget *parent)
    : QWidget(parent), about_dialog(nullptr)
{
    const GuiProgram &program = gui_program;
    QThread::currentThread()->setPriority(QThread::NormalPriority);
    last_dir = QStringLiteral(".");
    setWindowTitle(tr(program.title) + QLatin1String(VERSION_TEXT));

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

    logo->setPixmap(QPixmap(program.logo));

    right_box->addWidget(console);

    progress_bar = new QProgressBar(this);
    progress_box->addWidget(progress_bar);

    cancel_button = new QPushButton(tr("Cancel"), this);
    cancel_button->setEnabled(false);
    progress_box->addWidget(cancel_button);

    right_box->addLayout(progress_box, 0);
    grid->addLayout(right_box, 0, 2);

    // Each entry stores a new button into the Gui member it points to; the layout and connections
    // below read those members, so they rely on this loop having set them.
    for (int i = 0; i < program.button_count; ++i)
        this->*program.buttons[i].member = new QPushButton(tr(program.buttons[i].text), this);

    if (program.column_top_spacing > 0)
        button_box->addSpacing(program.column_top_spacing);
    // Only the first button of the column gets a stretch factor (32); the rest get 0.
    for (int i = 0; i < program.column_count; ++i)
        button_box->addWidget(this->*program.column[i], i == 0 ? 32 : 0);
    button_box->addSpacing(20);
    button_box->addWidget(about_button);
    button_box->addStretch(1);
    grid->addLayout(button_box, 0, 1);

    create_workers();

    // The indexes follow the order in which create_workers fills workers: write flash, read flash,
    // eraser, read RAM, write RAM.
    WorkerThread *const write_flash = workers[0], *const read_flash = workers[1],
                        *const eraser = workers[2], *const read_ram = workers[3],
                        *const write_ram = workers[4];
    // Qt calls the slots of one signal in the order they were connected, so this array fixes the
    // order in which workers hear Cancel and report results.
    WorkerThread *const cancel_and_result_order[] = {read_flash, write_flash, read_ram,
                                                     write_ram, eraser};
    WorkerThread *const progress_order[] = {write_flash, read_flash, eraser, read_ram,
                                            write_ram};

    for (WorkerThread *w : cancel_and_result_order)
        connect(cancel_button, &QPushButton::clicked, w, &WorkerThread::canceled);

    connect(write_flash_button, &QPushButton::clicked, this, &Gui::write_flash);
    connect(read_flash_button, &QPushButton::clicked, this, &Gui::read_flash);
    connect(cart_info_button, &QPushButton::clicked, this, &Gui::show_info);
    connect(erase_flash_button, &QPushButton::clicked, this, &Gui::erase_flash);
    connect(read_ram_button, &QPushButton::clicked, this, &Gui::read_ram);
    connect(write_ram_button, &QPushButton::clicked, this, &Gui::write_ram);
    // erase_ram_button stays null unless the program's buttons list creates it, so its slot is
    // connected only then.
    if (erase_ram_button)
        connect(erase_ram_button, &QPushButton::clicked, this, &Gui::erase_ram);
    connect(about_button, &QPushButton::clicked, this, &Gui::about);

    for (WorkerThread *w : progress_order)
        connect(w, &WorkerThread::set_progress, this, &Gui::setProgress);

    for (WorkerThread *w : cancel_and_result_order)
        connect(w, &WorkerThread::error, this, &Gui::print_error);

    if (program.refresh_from_settings)
        connect(settings, &Settings::refresh_ram_buttons, this, &Gui::setRamTypeButtons);

    // A range of 0..1 at value 0 shows an empty bar until a worker's set_progress supplies the
    // real maximum.
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);

    console->print(tr(program.banner) + QLatin1String(VERSION_TEXT) + tr(" started."));
}

// A run still going when the window closes is asked to stop (the data
// workers after their current block, the eraser after its current poll) and
// awaited, so that its link and file are closed; then the last links and
// the worker objects are freed.
Gui::~Gui()
{
    // Both flags are set on every worker before any wait, so all runs wind down together instead
    // of one after another.
    for (WorkerThread *w : workers) {
        w->stop_requested.store(true, std::memory_order_relaxed);
        w->shutting_down.store(true, std::memory_order_relaxed);
    }
    // No thread may still be using its link when the link is closed and deleted below.
    for (WorkerThread *w : workers)
        w->wait();
    for (WorkerThread *w : workers) {
        // Only a worker that holds a link has one to close and free.
        if (w->port) {
            w->port->close();
            delete w->port;
        }
        delete w;
    }
}

// Column order, not creation order: in the 3.x window Erase FLASH sits above Write FLASH.
QList<QPushButton *> Gui::operation_buttons() const
{
    QList<QPushButton *> buttons;
    for (int i = 0; i < gui_program.column_count; ++i)
        buttons << this->*gui_program.column[i];
    return buttons;
}

// stan true is the idle state (operation buttons on, Cancel off); false is the busy state, the
// reverse.
void Gui::setEnabledButtons(bool stan)
{
    cart_info_button->setEnabled(stan);
    read_flash_button->setEnabled(stan);
    write_flash_button->setEnabled(stan);
    erase_flash_button->setEnabled(stan);
    cancel_button->setEnabled(!stan);
    read_ram_button->setEnabled(stan);
    write_ram_button->setEnabled(stan);
    if (erase_ram_button)
        erase_ram_button->setEnabled(stan);
}

// cart_info_button stands for the idle state, so a settings refresh during a run leaves the
// buttons locked.
void Gui::setRamTypeButtons()
{
    if (cart_info_button->isEnabled())
        setEnabledButtons(true);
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

// Each byte prints as a decimal number, e.g. {1, 2, 0, 3} gives " 12.03".
QString firmware_line(const unsigned char digits[4])
{
    return Gui::tr("Device firmware version:")
        + QString::asprintf(" %d%d.%d%d", digits[0], digits[1], digits[2], digits[3]);
}
