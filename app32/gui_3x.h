// The bodies of the cartridge report and the flash slots that the 3.x
// programs share; each program's slots call them with its own values.
#pragma once

#include <functional>

class AbstractPort;
class Gui;

// Logs the report's flash section, probing the chip over fresh_link (not
// yet opened); the report goes on reading the footer over the same link.
using FlashSection = void (*)(Gui *gui, AbstractPort *fresh_link);

// "Cart Info": the device section, the program's flash section (none when
// null) and the cartridge section, then the settings panel from the footer.
void report_cart(Gui *gui, FlashSection flash_section);

// The probe before a flash write or erase (no leading reset), over a link
// of its own: fills flash_id and flash_footer.
void probe_flash_cart(Gui *gui);

// "Write FLASH" after the program's identification: refusal is the line to
// log instead (untranslated, context "Gui"), or null for a cartridge the
// program writes. configure gives the writer the program's values.
void write_flash_cart(Gui *gui, const char *refusal, const std::function<void()> &configure);

// "Erase FLASH" after the program's identification, refusal as above.
void erase_flash_cart(Gui *gui, const char *refusal);
