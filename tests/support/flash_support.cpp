#include "flash_support.h"

#include <algorithm>
#include <atomic>
#include <random>

#include <QPushButton>
#include <QtTest>

#include "console.h"
#include "data_support.h"
#include "gui.h"
#include "window_support.h"
#include "worker_thread.h"
#include <write_flash_thread.h> // the program's own writer

Bytes make_image(int size, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes image(size);
    for (int i = 0; i < size; ++i)
        image[i] = uint8_t(gen());
    for (int b = 3; b * BLOCK < size; b += 7)
        std::fill(image.begin() + b * BLOCK, image.begin() + std::min(size, (b + 1) * BLOCK), 0xFF);
    return image;
}

bool all_ff(const Bytes &data, size_t from, size_t to)
{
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

Progress read_back_progress(int size)
{
    Progress expected;
    for (int done = BANK; done <= size; done += BANK)
        expected.append(qMakePair(done, size));
    return expected;
}

Progress full_write_progress(int size)
{
    return write_progress(size, size / BLOCK) + read_back_progress(size)
        + Progress{qMakePair(256, 256)};
}

QStringList read_back_wire(int size)
{
    QStringList wire;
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
    delete gui;
    gui = nullptr;
    reader.reset();
}

void FlashFixture::use_reader(const char *settings)
{
    reader.reset(); // uninstalls the previous device
    reader.reset(new EmulatedReader(settings));
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Dialogs open where the test's files are.
    gui->last_dir = dir->path();
}

void FlashFixture::fill_chip(uint8_t value)
{
    const emu::FlashChip *chip = emu::flash_chip(dev().config().cart);
    QVERIFY(chip);
    dev().set_rom(Bytes(chip->capacity, value));
}

void FlashFixture::run(QPushButton *button, WorkerThread *worker, const QString &answer)
{
    progress.clear();
    ended = false;
    result = -100;
    QObject context;
    QObject::connect(worker, &WorkerThread::set_progress, &context,
                     [this](int ile, int max) { progress.append(qMakePair(ile, max)); });
    QObject::connect(worker, &WorkerThread::error, &context, [this](int err) {
        result = err;
        ended = true;
    });
    if (!answer.isNull())
        answer_file_dialog(answer);
    // A short run may be over before click() returns.
    std::atomic<bool> started{false};
    QObject::connect(worker, &QThread::started, &context, [&started]() { started = true; },
                     Qt::DirectConnection);
    QVERIFY(button->isEnabled());
    const int fds = open_descriptor_count();
    button->click();
    QVERIFY2(started || worker->isRunning(),
             qPrintable("not started: " + text_lines().mid(text_lines().size() - 3).join(" | ")));
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    QVERIFY(worker->wait(10000));
    // The image (or dump) is closed again.
    QCOMPARE(open_descriptor_count(), fds);
}

void FlashFixture::write_image(const Bytes &image)
{
    QVERIFY(write_file(path("image.ws"), bytes_of(image)));
    run(gui->write_flash_button, gui->write_flash_thread, path("image.ws"));
}

Commands FlashFixture::after_probe()
{
    const auto all = dev().commands();
    size_t i = 0;
    while (i < all.size() && !(all[i].bytes[1] == 0x81 && command_address(all[i]) == 0xFFFF0))
        ++i;
    if (i == all.size())
        return {};
    return Commands(all.begin() + i + 1, all.end());
}

QStringList FlashFixture::text_lines() const
{
    QStringList lines = console_lines(gui->console);
    lines.removeAll(QString());
    return lines;
}

int FlashFixture::rules() const
{
    return gui->console->toHtml().count("<hr");
}

Bytes FlashFixture::top_banks(int first_bank)
{
    Bytes top;
    for (int b = first_bank; b < 256; ++b) {
        const Bytes bank = dev().rom_bank(b);
        top.insert(top.end(), bank.begin(), bank.end());
    }
    return top;
}
