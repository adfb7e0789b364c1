// The main window.
#pragma once

#include <cstdio>

#include <QList>
#include <QString>
#include <QWidget>

#include "about.h"

class AbstractPort;
class Console;
class EraseFlashThread;
class EraseThread;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class ReadFlashThread;
class ReadRamThread;
class Settings;
class WorkerThread;
class WriteFlashThread;
class WriteRamThread;

class Gui : public QWidget
{
    Q_OBJECT
public:
    explicit Gui(QWidget *parent = nullptr);
    ~Gui() override;

    Settings *settings;
    Console *console;
    QGridLayout *grid;
    QVBoxLayout *left_box;
    QVBoxLayout *right_box;
    QVBoxLayout *button_box;
    QHBoxLayout *progress_box;
    QProgressBar *progress_bar;
    QLabel *logo;
    QPushButton *cancel_button;
    QPushButton *cart_info_button;
    QPushButton *read_flash_button;
    QPushButton *write_flash_button;
    QPushButton *read_ram_button;
    QPushButton *write_ram_button;
    QPushButton *erase_flash_button;
    QPushButton *erase_ram_button = nullptr; // the 3.x window has none
    QPushButton *about_button;
    QString file_name;
    QString last_dir;
    About about_dialog;
    WriteFlashThread *write_flash_thread;
    EraseFlashThread *erase_flash_thread = nullptr; // the 3.x eraser
    EraseThread *erase_thread = nullptr;            // the 1.19 eraser
    ReadFlashThread *read_flash_thread;
    ReadRamThread *read_ram_thread;
    WriteRamThread *write_ram_thread;
    // The five workers as WorkerThread: write flash, read flash, the
    // eraser, read RAM, write RAM.
    WorkerThread *workers[5] = {};

    // The text before the last "/" of path; "." when it has none.
    static QString dir_of(const QString &path);

public slots:
    void startup_info();
    void setEnabledButtons(bool stan);
    void setRamTypeButtons();
    void print_error(int err);
    void write_flash();
    void read_flash();
    void read_ram();
    void write_ram();
    void show_info();
    void erase_flash();
    void erase_ram();
    void about();
    void setProgress(int ile, int max);
    AbstractPort *create_port();

public:
    // Operation helpers shared by the slots.

    // Runs a file dialog in last_dir, stores the answer in file_name and its
    // directory in last_dir; returns file_name (empty when cancelled).
    QString ask_save_file(const QString &caption, const QString &filter);
    QString ask_open_file(const QString &caption, const QString &filter);
    // Waits for the worker's previous run, gives it a new link and opens it.
    // On failure reports ">Error opening device." with the rule, resets the
    // window, closes the link and returns false.
    bool open_worker_port(WorkerThread *worker);
    // Busy state, then start at normal priority.
    void start_worker(WorkerThread *worker);

    // The operation buttons the program has, in the order of their column.
    QList<QPushButton *> operation_buttons() const;

private:
    // The program's own: makes the five worker objects and fills workers.
    void create_workers();
};

// What sets one program's window apart from another's.
struct GuiProgram {
    const char *title;  // untranslated, before the version text
    const char *banner; // untranslated, before the version text
    const char *const *logo; // 200x162 XPM
    struct Button {
        QPushButton *Gui::*member;
        const char *text; // untranslated
    };
    // In the order of creation; About last.
    const Button *buttons;
    int button_count;
    // The operation buttons from the top of their column, and the spacing
    // above the first.
    QPushButton *Gui::*const *column;
    int column_count;
    int column_top_spacing;
    // Whether the settings panel's refresh_ram_buttons() reaches
    // setRamTypeButtons().
    bool refresh_from_settings;
};

extern const GuiProgram gui_program;

// name with ext appended unless name already contains ext in any case.
QString add_extension(const QString &name, const QString &ext);
// "Device firmware version:" and the four digits, as the console shows them.
QString firmware_line(const unsigned char digits[4]);
// fopen with the name in the local 8-bit encoding, for regular files only
// (open_regular_file).
FILE *open_file(const QString &name, const char *mode);
