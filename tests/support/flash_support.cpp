/*
 * Fixture and expectations for flash-write tests run through the window over an emulated reader.
 * make_image() and padded_image() build deterministic images with blank blocks; write_progress(),
 * read_back_progress() and read_back_wire() give what a write should report and send.
 * FlashFixture::begin() makes the window, use_reader() installs a device and a temporary
 * directory, and run() clicks a button, collects the worker's progress and result until it ends,
 * then checks no descriptor stayed open. read_back_case() combines these: it arms one fault from
 * the ReadBackCase rows through progress callbacks or device settings, writes a two-bank image and
 * checks lines, progress, result and the chip's top banks. end() deletes the window before
 * dropping the reader.
 */
#include "flash_support.h"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <random>

#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "console.h"
#include "data_support.h"
#include "gui.h"
#include "window_support.h"
#include "worker_thread.h"
#include <write_flash_thread.h> // the program's own writer

namespace {

// Code at the start, then 0xFF but for the last 16 bytes of each bank; the
// last ones are the footer.
Bytes padded_image(int size)
{
    // Everything but the code and the footers stays 0xFF, so only those blocks are sent as
    // non-blank.
    Bytes image(size, 0xFF);
    const Bytes code = make_image(BANK / 4, 43);
    // The code fills the first quarter of the image (BANK / 4 = 16384 bytes) and keeps
    // make_image's blank blocks; size must be at least that.
    std::copy(code.begin(), code.end(), image.begin());
    const uint8_t footer[16] = {0xEA, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x01, 0x23,
                                0x00, 0x01, 0x02, 0x02, 0x04, 0x00, 0x5C, 0x9A};
    // One footer per full bank: for size 2 * BANK they land at 0xFFF0 and 0x1FFF0.
    for (int end = BANK; end <= size; end += BANK)
        std::copy(footer, footer + 16, image.begin() + end - 16);
    return image;
}

} // namespace

Bytes make_image(int size, unsigned seed)
{
    // A fixed seed gives the same image on each run; each byte is the low 8 bits of one draw.
    std::mt19937 gen(seed);
    Bytes image(size);
    for (int i = 0; i < size; ++i)
        image[i] = uint8_t(gen());
    // Blocks 3, 10, 17 and so on every seventh are blanked, the last one cut at size: with BLOCK
    // 128 these are bytes 384 to 511, then 1280 to 1407.
    for (int b = 3; b * BLOCK < size; b += 7)
        std::fill(image.begin() + b * BLOCK, image.begin() + std::min(size, (b + 1) * BLOCK), 0xFF);
    return image;
}

bool all_ff(const Bytes &data, size_t from, size_t to)
{
    // to is clamped, so the default SIZE_MAX means to the end; a range with from at or past to
    // counts as all 0xFF.
    to = std::min(to, data.size());
    for (size_t i = from; i < to; ++i)
        if (data[i] != 0xFF)
            return false;
    return true;
}

Progress write_progress(int size, int blocks)
{
    Progress expected;
    for (int k = 0; k < blocks; ++k)
        expected.append(qMakePair(k * BLOCK, size));
    return expected;
}

Progress read_back_progress(int size, int banks)
{
    Progress expected;
    // One report per full bank read: for size 2 * BANK and all banks, (0x10000, size) and
    // (0x20000, size); banks 0 gives none.
    const int upto = banks < 0 ? size : banks * BANK;
    for (int done = BANK; done <= upto; done += BANK)
        expected.append(qMakePair(done, size));
    return expected;
}

Progress full_write_progress(int size)
{
    // Every block, then every bank read back, then a final (256, 256).
    return write_progress(size, size / BLOCK) + read_back_progress(size)
        + Progress{qMakePair(256, 256)};
}

QStringList read_back_wire(int size)
{
    QStringList wire;
    // The image sits in the top banks: size 2 * BANK reads banks 254 and 255, each selected
    // through the register then read as 0x10000 bytes.
    for (int bank = 256 - size / BANK; bank < 256; ++bank)
        wire << QString("84 C0002=%1").arg(bank) << "81 20000+10000";
    return wire;
}

QVector<int> banks_set(const Commands &cmds)
{
    QVector<int> banks;
    for (const auto &c : cmds)
        if (c.bytes[1] == 0x84 && command_address(c) == 0xC0003)
            banks.append(c.bytes[10]);
    return banks;
}

int count_of(const Commands &cmds, uint8_t code)
{
    int n = 0;
    for (const auto &c : cmds)
        n += c.bytes[1] == code;
    return n;
}

void FlashFixture::begin()
{
    gui = new Gui;
    gui->show();
}

void FlashFixture::end()
{
    // The window goes before the reader, whose destruction uninstalls the emulated device.
    delete gui;
    gui = nullptr;
    reader.reset();
}

void FlashFixture::use_reader(const char *settings)
{
    // Resetting first matters: reset(new ...) alone would install the new device before the old
    // reader's destructor uninstalls, leaving no device installed.
    reader.reset(); // uninstalls the previous device
    reader.reset(new EmulatedReader(settings));
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Dialogs open where the test's files are.
    gui->last_dir = dir->path();
}

void FlashFixture::fill_chip(uint8_t value)
{
    // The chip follows the configured cartridge; QVERIFY returns from the method when no chip is
    // known.
    const emu::FlashChip *chip = emu::flash_chip(dev().config().cart);
    QVERIFY(chip);
    dev().set_rom(Bytes(chip->capacity, value));
}

void FlashFixture::run(QPushButton *button, WorkerThread *worker, const QString &answer)
{
    // Cleared so that values from an earlier run cannot satisfy this run's checks.
    progress.clear();
    ended = false;
    result = -100;
    // The connections end with this local object, so later runs do not append to progress or set
    // result.
    QObject context;
    QObject::connect(worker, &WorkerThread::set_progress, &context,
                     [this](int ile, int max) { progress.append(qMakePair(ile, max)); });
    QObject::connect(worker, &WorkerThread::error, &context, [this](int err) {
        result = err;
        ended = true;
    });
    // Armed before the click, because the click opens the dialog modally and only the answer's
    // timer can run while it is open.
    if (!answer.isNull())
        answer_file_dialog(answer);
    // A short run may be over before click() returns.
    std::atomic<bool> started{false};
    // A direct connection sets started on the worker's own thread as it starts, even if the GUI
    // thread never sees the run in progress.
    QObject::connect(worker, &QThread::started, &context, [&started]() { started = true; },
                     Qt::DirectConnection);
    QVERIFY(button->isEnabled());
    // Counted before the click, to compare with the count once the worker is done.
    const int fds = open_descriptor_count();
    button->click();
    // On failure the message carries the last three console lines.
    QVERIFY2(started || worker->isRunning(),
             qPrintable("not started: " + text_lines().mid(text_lines().size() - 3).join(" | ")));
    // A run still going when a check below fails is stopped before the
    // locals it reports to go away.
    struct StopOnReturn {
        WorkerThread *worker;
        ~StopOnReturn() { wait_for_worker(worker, 0); }
    } stop_on_return{worker};
    // ended is set by the error signal on the GUI thread; QTRY processes events while it waits up
    // to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    // The error signal can come before run() returns, so the thread itself is waited for too.
    QVERIFY(wait_for_worker(worker, 10000));
    // The image (or dump) is closed again.
    QCOMPARE(open_descriptor_count(), fds);
}

void FlashFixture::write_image(const Bytes &image)
{
    QVERIFY(write_file(path("image.ws"), bytes_of(image)));
    // The file dialog is answered with the image's path.
    run(gui->write_flash_button, gui->write_flash_thread, path("image.ws"));
}

Commands FlashFixture::after_probe()
{
    const auto all = dev().commands();
    size_t i = 0;
    // The probe ends with the read at 0xFFFF0 ("81 FFFF0+10"); the commands returned are those
    // after the first such read, none when it is absent.
    while (i < all.size() && !(all[i].bytes[1] == 0x81 && command_address(all[i]) == 0xFFFF0))
        ++i;
    if (i == all.size())
        return {};
    return Commands(all.begin() + i + 1, all.end());
}

QStringList FlashFixture::text_lines() const
{
    QStringList lines = console_lines(gui->console);
    // Blank lines are dropped so that Mark counts only text.
    lines.removeAll(QString());
    return lines;
}

int FlashFixture::rules() const
{
    // Each rule appears as an <hr element in the console's HTML.
    return gui->console->toHtml().count("<hr");
}

void FlashFixture::refused_check(QPushButton *button, const QString &line)
{
    // Sentinel values for the directory, file name and progress bar, checked below as unchanged by
    // the refusal.
    gui->last_dir = "/nowhere/special";
    gui->file_name = "/nowhere/special/last.ws";
    gui->progress_bar->setRange(0, 50);
    gui->progress_bar->setValue(7);
    dev().clear_log();
    const Mark before = mark();
    QVERIFY(runs_without_dialog([button]() { button->click(); }));
    QCOMPARE(new_lines(before), QStringList() << line);
    QCOMPARE(new_rules(before), 0);
    QCOMPARE(gui->last_dir, QString("/nowhere/special"));
    QCOMPARE(gui->file_name, QString("/nowhere/special/last.ws"));
    QCOMPARE(gui->progress_bar->value(), 7);
    QCOMPARE(gui->progress_bar->maximum(), 50);
    QVERIFY(gui->write_flash_button->isEnabled());
    QVERIFY(!gui->cancel_button->isEnabled());
    // The probe went out, without a reset before the unlock cycles, and
    // nothing after it.
    QCOMPARE(describe_all(dev().commands()),
             QStringList({"80", "84 C0002=0", "83 20AAA<AA", "83 20554<55", "83 20AAA<90",
                          "82 20000+8", "83 20000<F0", "81 FFFF0+10"}));
    QVERIFY(after_probe().empty());
    QCOMPARE(dev().open_handles(), 0);
    // Puts the bar back the way later tests expect it.
    gui->progress_bar->setRange(0, 1);
    gui->progress_bar->setValue(0);
}

Bytes FlashFixture::top_banks(int first_bank)
{
    Bytes top;
    // Banks from first_bank through 255 are joined in order: first_bank 254 gives 2 * BANK bytes.
    for (int b = first_bank; b < 256; ++b) {
        const Bytes bank = dev().rom_bank(b);
        top.insert(top.end(), bank.begin(), bank.end());
    }
    return top;
}

void read_back_rows()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("second image over a cancelled write") << int(OverCancelledWrite);
    QTest::newRow("block acknowledged, not programmed") << int(BlockNotProgrammed);
    QTest::newRow("footer block acknowledged, not programmed") << int(FooterNotProgrammed);
    QTest::newRow("first bank's last block acknowledged, not programmed") << int(BankEndNotProgrammed);
    QTest::newRow("Cancel during the read-back") << int(CancelDuringReadBack);
    QTest::newRow("device silent during the read-back") << int(SilentReadBack);
}

void FlashFixture::read_back_case(const char *cart)
{
    QFETCH(int, fault);
    use_reader(qPrintable(QString("cart=") + cart));
    fill_chip();
    // Two banks of 128-byte blocks: 1024 blocks.
    const int size = 2 * BANK;
    const int blocks = size / BLOCK;
    const bool bank_end = fault == FooterNotProgrammed || fault == BankEndNotProgrammed;
    // The bank-end cases need a block blank but for its last 16 bytes, which only padded_image
    // gives.
    const Bytes image = bank_end ? padded_image(size) : make_image(size, 41);
    WorkerThread *writer = gui->write_flash_thread;
    // Reports counted where the writer emits them.
    std::atomic<int> reports{0};
    QObject context;
    QObject::connect(writer, &WorkerThread::set_progress, &context,
                     [&](int, int) { ++reports; }, Qt::DirectConnection);

    int failing_block = -1;
    if (fault == OverCancelledWrite) {
        // Stopped within the first bank: the footer is still blank.
        QObject cancel_context;
        QObject::connect(writer, &WorkerThread::set_progress, &cancel_context,
                         [&](int ile, int) { if (ile == 40 * BLOCK) writer->canceled(); },
                         Qt::DirectConnection);
        write_image(make_image(size, 42));
        QCOMPARE(result, 15);
    } else if (fault == BlockNotProgrammed) {
        // The fourth block with data in the second bank.
        int nth = 0;
        // nth counts the non-blank blocks, which are the ones sent; the loop stops at the fourth
        // of them at or past BANK, so nth is that block's position among the sent ones.
        for (int k = 0, in_second = 0; k < blocks && in_second < 4; ++k) {
            if (all_ff(image, size_t(k) * BLOCK, size_t(k + 1) * BLOCK))
                continue;
            ++nth;
            if (k * BLOCK >= BANK && ++in_second == 4)
                failing_block = k;
        }
        dev().fail_flash_writes(nth);
    } else if (bank_end) {
        // Blank blocks are not sent: the footer's is the last one sent, the
        // first bank's end the one before.
        int sent = 0;
        for (int k = 0; k < blocks; ++k)
            sent += !all_ff(image, size_t(k) * BLOCK, size_t(k + 1) * BLOCK);
        const int bank = fault == FooterNotProgrammed ? 1 : 0;
        // FooterNotProgrammed fails the last block sent (sent), BankEndNotProgrammed the one
        // before (sent - 1); the failing block is 511 for bank 0, 1023 for bank 1.
        dev().fail_flash_writes(sent - 1 + bank);
        failing_block = (bank + 1) * BANK / BLOCK - 1;
    } else if (fault == CancelDuringReadBack) {
        QObject::connect(writer, &WorkerThread::set_progress, &context,
                         [&](int, int) { if (reports == blocks + 1) writer->canceled(); },
                         Qt::DirectConnection);
    } else {
        QObject::connect(writer, &WorkerThread::set_progress, &context,
                         [&](int ile, int) {
                             // Armed at the last block's report, so the writes go through and only
                             // the read-back meets a silent device.
                             if (ile == size - BLOCK)
                                 dev().silence_from_command(dev().command_count() + 1);
                         },
                         Qt::DirectConnection);
    }

    // Log cleared, console mark and virtual clock taken just before the write under test.
    dev().clear_log();
    const Mark before = mark();
    const int64_t start = dev().now_ms();
    write_image(image);
    // A run adds exactly one rule to the console.
    QCOMPARE(new_rules(before), 1);
    const QStringList lines = new_lines(before);
    QCOMPARE(lines.mid(0, 2), QStringList() << "Write flash from file:" << path("image.ws"));
    const Bytes top = top_banks(256 - size / BANK);

    switch (fault) {
    case OverCancelledWrite:
    case BlockNotProgrammed:
    case FooterNotProgrammed:
    case BankEndNotProgrammed: {
        // Offset of the first byte where the chip differs from the image; the check below requires
        // one.
        const int at = int(std::mismatch(image.begin(), image.end(), top.begin()).first - image.begin());
        QVERIFY(at < size);
        if (bank_end) { // the block's last 16 bytes, and nothing else
            // Only the footer bytes of the failing block differ: for block 511 that is 512 * 128 -
            // 16 = 0xFFF0.
            QCOMPARE(at, (failing_block + 1) * BLOCK - 16);
            QVERIFY(std::equal(image.begin() + at + 16, image.end(), top.begin() + at + 16));
        } else if (failing_block >= 0)
            QCOMPARE(at / BLOCK, failing_block);
        else
            QVERIFY(at < 41 * BLOCK);
        QCOMPARE(result, 0);
        QCOMPARE(lines.mid(2), QStringList()
                                   << QString::asprintf("Flash differs from the image at offset 0x%06X.", at)
                                   << ">Operation failure.");
        // Read back up to the bank with the difference.
        QCOMPARE(progress, write_progress(size, blocks) + read_back_progress(size, at / BANK));
        break;
    }
    case CancelDuringReadBack:
        QCOMPARE(result, 15);
        QCOMPARE(lines.mid(2), QStringList() << ">Canceled.");
        QCOMPARE(progress, write_progress(size, blocks) + read_back_progress(size, 1));
        QVERIFY(top == image);
        // The last commands read bank 254 only; nothing is sent for bank 255 after the cancel.
        QCOMPARE(describe_all(dev().commands()).mid(dev().commands().size() - 2),
                 QStringList() << "84 C0002=254" << "81 20000+10000");
        break;
    case SilentReadBack:
        QCOMPARE(result, -5);
        QCOMPARE(lines.mid(2), QStringList() << ">Error sending data to device.");
        QCOMPARE(progress, write_progress(size, blocks));
        QVERIFY(top == image);
        // The wait for the missing bank is bounded on the virtual clock.
        QVERIFY(dev().now_ms() - start < 60000);
        break;
    }
    check_idle(*gui, *reader);
}
