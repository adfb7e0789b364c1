// Helpers shared by the tests: the emulated reader, file dialogs answered
// from the test, and the console's lines.
#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "emulator.h"

class Console;

// The emulator settings of a QUILLOW_EMULATOR-style text; a bad text ends the
// test program.
emu::Config emulator_config(const char *settings);

// Installs an emulated reader for the lifetime of the object. What the
// program's link keeps between opens (the 3.x write key) is cleared first,
// so each fixture starts like a new program.
class EmulatedReader
{
public:
    explicit EmulatedReader(const emu::Config &config = emu::Config());
    // Parses a QUILLOW_EMULATOR-style text; fails the test on a bad text.
    explicit EmulatedReader(const char *settings);
    ~EmulatedReader();
    emu::Device &device() { return *dev; }
    emu::Device *operator->() { return dev.get(); }

private:
    std::unique_ptr<emu::Device> dev;
};

// Puts the ROM size code and the save code into the footer of the reader's
// cartridge (footer bytes 10 and 11).
void set_footer_codes(EmulatedReader &reader, uint8_t rom_code, uint8_t save_code);

// Answers the next modal QFileDialog with path (an empty path cancels it).
// The name is entered until the dialog holds it, then the dialog is accepted;
// a relative path is taken from the current directory. If no file dialog
// takes the answer within guard_ms, or the dialog refuses it with a message
// box, every modal widget is closed, so that a wrong dialog fails the test
// instead of hanging it. A new call supersedes the answers still pending.
void answer_file_dialog(const QString &path, int guard_ms = 10000);

// The console's text, one entry per line.
QStringList console_lines(const Console *console);
