// The 3.x window: its texts, picture, buttons and workers.
#include "gui.h"

#include <algorithm>
#include <iterator>

#include <QPushButton>
#include <QtGlobal>

#include "console.h"
#include "erase_flash_thread.h"
#include "logo_xpm.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "settings.h"
#include <write_flash_thread.h> // the program's own writer, from the include path
#include "write_ram_thread.h"

namespace {

// Creation order, About last; there is no Erase RAM entry, so erase_ram_button keeps its null
// initializer.
const GuiProgram::Button buttons[] = {
    {&Gui::cart_info_button, QT_TRANSLATE_NOOP("Gui", "Cart Info")},
    {&Gui::read_flash_button, QT_TRANSLATE_NOOP("Gui", "Read ROM")},
    {&Gui::write_flash_button, QT_TRANSLATE_NOOP("Gui", "Write FLASH")},
    {&Gui::read_ram_button, QT_TRANSLATE_NOOP("Gui", "Read RAM")},
    {&Gui::write_ram_button, QT_TRANSLATE_NOOP("Gui", "Write RAM")},
    {&Gui::erase_flash_button, QT_TRANSLATE_NOOP("Gui", "Erase FLASH")},
    {&Gui::about_button, QT_TRANSLATE_NOOP("Gui", "About")},
};

// The column shows Erase FLASH above Write FLASH, unlike the creation order.
QPushButton *Gui::*const column[] = {
    &Gui::cart_info_button, &Gui::read_flash_button, &Gui::erase_flash_button,
    &Gui::write_flash_button, &Gui::read_ram_button, &Gui::write_ram_button,
};

} // namespace

// The 10 is the spacing above the first column button; false leaves the settings refresh
// unconnected.
const GuiProgram gui_program = {
    QT_TRANSLATE_NOOP("Gui", "Varnel Cart Quillow "),
    QT_TRANSLATE_NOOP("Gui", "Varnel Quillow "),
    logo_xpm,
    buttons, int(sizeof buttons / sizeof buttons[0]),
    column, int(sizeof column / sizeof column[0]),
    10,
    false,
};

// The order of made must match the indexes the Gui constructor reads: write flash, read flash,
// eraser, read RAM, write RAM.
void Gui::create_workers()
{
    write_flash_thread = new WriteFlashThread;
    read_flash_thread = new ReadFlashThread;
    erase_flash_thread = new EraseFlashThread;
    read_ram_thread = new ReadRamThread;
    write_ram_thread = new WriteRamThread;
    WorkerThread *const made[] = {write_flash_thread, read_flash_thread, erase_flash_thread,
                                  read_ram_thread, write_ram_thread};
    std::copy(std::begin(made), std::end(made), workers);
}

// No button in this window reaches this slot; it only logs the panel's sys_type.
void Gui::erase_ram()
{
    console->print(tr("Not supported!\n") + QString::number(settings->sys_type));
}
