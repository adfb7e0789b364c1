// The fixture of the flash tests of both 3.x programs: a window over an
// emulated reader, runs of its flash operations and what they sent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include "emulator.h"
#include "test_support.h"

class Gui;
class QPushButton;
class WorkerThread;

using Bytes = std::vector<uint8_t>;
using Progress = QVector<QPair<int, int>>;
using Commands = std::vector<emu::Device::Command>;

const int BANK = 0x10000;
const int BLOCK = 128;

// Random data with a blank (0xFF) block here and there.
Bytes make_image(int size, unsigned seed);
bool all_ff(const Bytes &data, size_t from = 0, size_t to = SIZE_MAX);

// The write's per-block reports of its first `blocks` blocks, and the
// read-back's per-bank reports of its first `banks` banks (all when
// negative), for an image of size bytes.
Progress write_progress(int size, int blocks);
Progress read_back_progress(int size, int banks = -1);
// What a write that succeeds reports, from its first block to the full bar.
Progress full_write_progress(int size);
// The read-back on the wire: bank register and one bank read per bank.
QStringList read_back_wire(int size);

// The bank numbers set through register 3, in order.
QVector<int> banks_set(const Commands &cmds);
int count_of(const Commands &cmds, uint8_t code);

// How a write can end other than with a chip that reads back as the image.
enum ReadBackCase {
    OverCancelledWrite,   // a second image over a cancelled write, no erase
    BlockNotProgrammed,   // the chip acknowledges a block but keeps its bytes
    FooterNotProgrammed,  // the same for the image's last block, blank but its footer
    BankEndNotProgrammed, // the same for the first bank's last block, blank but its last 16 bytes
    CancelDuringReadBack, // Cancel at the first bank read back
    SilentReadBack        // the device stops answering after the last block
};

// The rows of FlashFixture::read_back_case: "case" (a ReadBackCase).
void read_back_rows();

struct FlashFixture {
    Gui *gui = nullptr;
    std::unique_ptr<EmulatedReader> reader;
    std::unique_ptr<QTemporaryDir> dir;

    // What the last run reported, received on the GUI thread.
    Progress progress;
    int result = 0;
    bool ended = false;

    emu::Device &dev() { return reader->device(); }

    // A new window (shown) and no reader yet; end() deletes both.
    void begin();
    void end();

    // A new emulated reader and a new directory for the test's files.
    void use_reader(const char *settings);
    // Blanks the whole flash chip (or fills it with value).
    void fill_chip(uint8_t value = 0xFF);
    QString path(const QString &name) const { return dir->filePath(name); }

    // Presses button (answering a file dialog with answer, if given) and
    // waits until worker's run has returned.
    void run(QPushButton *button, WorkerThread *worker, const QString &answer = QString());
    // image.ws with the image, written through "Write FLASH".
    void write_image(const Bytes &image);

    // The device's commands after the probe of the slot (which ends with
    // its footer read), with the log cleared before the slot.
    Commands after_probe();

    // Where the console stands: its non-empty lines and its rules.
    struct Mark {
        int lines;
        int rules;
    };
    QStringList text_lines() const;
    Mark mark() const { return Mark{int(text_lines().size()), rules()}; }
    int rules() const;
    QStringList new_lines(const Mark &m) const { return text_lines().mid(m.lines); }
    int new_rules(const Mark &m) const { return rules() - m.rules; }

    // Presses button for a slot that must refuse after its probe: one line,
    // no dialog, no rule, nothing sent after the probe, the window as it was.
    void refused_check(QPushButton *button, const QString &line);

    // One row of read_back_rows, with a two-bank image on a cartridge of
    // the kind named (its chip blank): result, lines, progress and the chip.
    void read_back_case(const char *cart);

    // The top banks of the chip, first_bank to 255, as one run of bytes.
    Bytes top_banks(int first_bank);
};
