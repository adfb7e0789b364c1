// "Read ROM" of the whole program through the libftdi1 backend and a model
// FTDI chip gives the same file as through the emulator backend.
#include <QTemporaryDir>
#include <QtTest>

#include "data_support.h"
#include "emu_peer.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"

namespace {

const int ROM_SIZE = 0x80000; // 4 Mbit

emu::Config rom_cart()
{
    emu::Config config;
    config.cart = emu::CartKind::Rom;
    config.rom_size = ROM_SIZE;
    return config;
}

// Runs "Read ROM" into target and checks the console's report of it.
void read_rom(const QString &target)
{
    Gui gui;
    gui.settings->setRomSize(ROM_SIZE);
    const int from = line_count(gui);
    answer_file_dialog(target);
    gui.read_flash();
    QVERIFY(wait_for_run(gui, gui.read_flash_thread));
    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from ROM to file:\n" + target, ">Success!", rule()}));
    QVERIFY(buttons_are(gui, IDLE));
}

} // namespace

class TestFtdiRomRead : public QObject
{
    Q_OBJECT
private slots:
    void same_file_as_the_emulator_backend()
    {
        QTemporaryDir dir;
        const QString through_emulator = dir.filePath("emulator.ws");
        const QString through_usb = dir.filePath("usb.ws");
        {
            EmulatedReader reader(rom_cart());
            read_rom(through_emulator);
            if (QTest::currentTestFailed())
                return;
        }
        ModelReader reader(rom_cart());
        read_rom(through_usb);
        if (QTest::currentTestFailed())
            return;
        const QByteArray image = file_bytes(through_usb);
        QCOMPARE(image.size(), ROM_SIZE);
        QVERIFY(image == file_bytes(through_emulator));
        QVERIFY(image == bytes_of(reader->rom()));
        QCOMPARE(reader.chip().baud(), uint32_t(1000000));
        QCOMPARE(reader.chip().open_handles(), 0);
        QVERIFY(reader.chip().kernel_driver_bound());
        QCOMPARE(reader.contexts_held(), 0);
        QCOMPARE(reader.devices_held(), 0);
    }
};

QTEST_MAIN(TestFtdiRomRead)
#include "test_ftdi_rom_read.moc"
