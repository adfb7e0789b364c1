// The flash cartridge slots: the 64 Mbit Hollisk only, known by all eight
// identification bytes.
#include "gui.h"

#include <cstring>

#include <QtGlobal>

#include "flash_probe.h"
#include "gui_3x.h"

namespace {

const unsigned char WONDERWITCH_ID[8] = {0x04, 0x04, 0x0C, 0x0C, 0x00, 0x00, 0x01, 0x01};
const unsigned char HOLLISK64_ID[8] = {0x20, 0x20, 0xFD, 0xFD, 0x00, 0x00, 0x00, 0x00};

// Probes the cartridge: the refusal line, or null for the 64 Mbit Hollisk.
const char *probe_refusal(Gui *gui)
{
    probe_flash_cart(gui);
    if (std::memcmp(flash_id, WONDERWITCH_ID, sizeof flash_id) == 0)
        return QT_TRANSLATE_NOOP("Gui", "Can not support WonderWitch!");
    if (std::memcmp(flash_id, HOLLISK64_ID, sizeof flash_id) != 0)
        return QT_TRANSLATE_NOOP("Gui", "Can not fount a flash cart!");
    return nullptr;
}

} // namespace

void Gui::write_flash()
{
    write_flash_cart(this, probe_refusal(this), nullptr);
}

void Gui::erase_flash()
{
    erase_flash_cart(this, probe_refusal(this));
}
