/*
 * Runs the flash write and erase that the 3.x programs share. probe_flash_cart first fills
 * flash_id and flash_footer over a link of its own; the program's slot then looks up the chip and
 * calls write_flash_cart or erase_flash_cart with a refusal or null. Both hand their worker a
 * freshly opened link through open_worker_port and start it, logging the run after the start.
 */
#include "gui_3x.h"

#include "abstract_port.h"
#include "console.h"
#include "erase_flash_thread.h"
#include "flash_probe.h"
#include "gui.h"
#include <write_flash_thread.h> // the program's own writer

void probe_flash_cart(Gui *gui)
{
    AbstractPort *link = gui->create_port();
    flash_probe(link, false); // opens and closes the link itself
    // flash_probe has already closed the link, so only the object is left to free.
    delete link;
}

void write_flash_cart(Gui *gui, const char *refusal, const std::function<void()> &configure)
{
    // refusal is untranslated text in context "Gui", so it is translated only here at print time.
    if (refusal) {
        gui->console->print(Gui::tr(refusal));
        return;
    }
    // An erased chip reads 0xFF everywhere.
    if (!flash_footer_blank()) {
        gui->console->print(Gui::tr("Flash cartridge is not empty,Please erase first!"));
        return;
    }

    // An empty name means the dialog was cancelled.
    if (gui->ask_open_file(Gui::tr("Open ROM ..."), Gui::tr("DOr ROM files (*.ws *.wsc)")).isEmpty())
        return;
    WriteFlashThread *writer = gui->write_flash_thread;
    if (!gui->open_worker_port(writer))
        return;

    // The name holding ".ws" in any case, including ".wsc", is left as it is; the file is opened
    // under the resulting name.
    gui->file_name = add_extension(gui->file_name, QStringLiteral(".ws"));
    writer->file = open_file(gui->file_name, "rb");
    // configure runs before the start so the writer holds the program's values when its thread
    // begins.
    if (configure)
        configure();
    // The writer's own lines go to the console ahead of its result.
    QObject::connect(writer, &FlashWriter::note, gui->console, &Console::print,
                     Qt::UniqueConnection);

    // start_worker locks the buttons before the thread starts.
    gui->start_worker(writer);
    gui->console->print(Gui::tr("Write flash from file:") + QStringLiteral("\n") + gui->file_name);
}

void erase_flash_cart(Gui *gui, const char *refusal)
{
    if (refusal) {
        gui->console->print(Gui::tr(refusal));
        return;
    }
    // Unlike the write, the erase does not look at the footer.
    if (!gui->open_worker_port(gui->erase_flash_thread))
        return;

    gui->start_worker(gui->erase_flash_thread);
    gui->console->print(Gui::tr("Erasing flash cartridge, please wait......"));
}
