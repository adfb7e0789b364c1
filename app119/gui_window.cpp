// The 72-byte program's window: its texts, picture, buttons and workers.
#include "gui.h"

#include <algorithm>
#include <iterator>

#include <QPushButton>
#include <QtGlobal>

#include "console.h"
#include "erase_thread.h"
#include "logo_xpm.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "write_flash_thread.h"
#include "write_ram_thread.h"

namespace {

// Every window button with its label, marked for translation in the context "Gui"; this list
// includes About, which column leaves out.
const GuiProgram::Button buttons[] = {
    {&Gui::cart_info_button, QT_TRANSLATE_NOOP("Gui", "Cart Info")},
    {&Gui::read_flash_button, QT_TRANSLATE_NOOP("Gui", "Read FLASH")},
    {&Gui::write_flash_button, QT_TRANSLATE_NOOP("Gui", "Write FLASH")},
    {&Gui::read_ram_button, QT_TRANSLATE_NOOP("Gui", "Read RAM")},
    {&Gui::write_ram_button, QT_TRANSLATE_NOOP("Gui", "Write RAM")},
    {&Gui::erase_flash_button, QT_TRANSLATE_NOOP("Gui", "Erase FLASH")},
    {&Gui::erase_ram_button, QT_TRANSLATE_NOOP("Gui", "Erase RAM")},
    {&Gui::about_button, QT_TRANSLATE_NOOP("Gui", "About")},
};

// The buttons laid out in one column, in this order.
QPushButton *Gui::*const column[] = {
    &Gui::cart_info_button, &Gui::read_flash_button, &Gui::write_flash_button,
    &Gui::read_ram_button, &Gui::write_ram_button, &Gui::erase_flash_button,
    &Gui::erase_ram_button,
};

} // namespace

// The window's title texts, logo and both button tables. Their counts are computed from the
// arrays, so adding a row keeps each count right.
const GuiProgram gui_program = {
    QT_TRANSLATE_NOOP("Gui", "WS/WSC Cart Quillow "),
    QT_TRANSLATE_NOOP("Gui", "Wonderswan Corvane version "),
    logo_xpm,
    buttons, int(sizeof buttons / sizeof buttons[0]),
    column, int(sizeof column / sizeof column[0]),
    0,
    true,
};

// Creates the five workers and copies them, in the order of made, into workers, which std::copy
// requires to have room for five pointers.
void Gui::create_workers()
{
    write_flash_thread = new WriteFlashThread;
    read_flash_thread = new ReadFlashThread;
    erase_thread = new EraseThread;
    read_ram_thread = new ReadRamThread;
    write_ram_thread = new WriteRamThread;
    WorkerThread *const made[] = {write_flash_thread, read_flash_thread, erase_thread,
                                  read_ram_thread, write_ram_thread};
    std::copy(std::begin(made), std::end(made), workers);
}

// The program writes and erases no flash and erases no save memory.
static void not_supported(Gui *gui)
{
    gui->console->print(Gui::tr("Not supported!\n"));
}

void Gui::write_flash()
{
    not_supported(this);
}

void Gui::erase_flash()
{
    not_supported(this);
}

void Gui::erase_ram()
{
    not_supported(this);
}
