// Reading a 4 Mbit cartridge ROM with the whole program ("Read ROM" of
// quillow32, "Read FLASH" of quillow119) through the libftdi1 backend and a
// model FTDI chip gives the same file and the same console report as through
// the emulator backend.
#include <cstring>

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
const int BANK = 0x10000;

emu::Config rom_cart()
{
    emu::Config config;
    config.cart = emu::CartKind::Rom;
    config.rom_size = ROM_SIZE;
#ifdef QUILLOW_72_BYTE_PROTOCOL
    config.firmware = 0x0119;
#endif
    return config;
}

// The program reads the size from the cartridge footer (code 2: 4 Mbit) or
// takes it from the panel.
void prepare(Gui &gui, emu::Device &device)
{
#ifdef QUILLOW_72_BYTE_PROTOCOL
    Q_UNUSED(gui);
    const std::vector<uint8_t> top = device.rom_bank(255);
    uint8_t footer[16];
    std::memcpy(footer, top.data() + BANK - 16, 16);
    footer[10] = 2;
    device.set_footer(footer);
#else
    Q_UNUSED(device);
    gui.settings->setRomSize(ROM_SIZE);
#endif
}

// Runs the ROM read into dir/name; returns the console's report of it with
// the directory left out, and the file.
QStringList read_rom(emu::Device &device, const QTemporaryDir &dir, const QString &name, QByteArray *image)
{
    Gui gui;
    prepare(gui, device);
    const int from = line_count(gui);
    answer_file_dialog(dir.filePath(name));
    gui.read_flash();
    if (!wait_for_run(gui, gui.read_flash_thread))
        return {"the run did not end"};
    if (!buttons_are(gui, IDLE))
        return {"the window is not idle"};
    QString written = gui.file_name;
    if (!written.endsWith(".ws"))
        written += ".ws";
    *image = file_bytes(written);
    return lines_since(gui, from).replaceInStrings(dir.path(), "DIR");
}

} // namespace

class TestFtdiRomRead : public QObject
{
    Q_OBJECT
private slots:
    void same_file_as_the_emulator_backend()
    {
        QTemporaryDir dir;
        QByteArray through_emulator, through_usb;
        QStringList emulator_report;
        {
            EmulatedReader reader(rom_cart());
            emulator_report = read_rom(reader.device(), dir, "game", &through_emulator);
        }
        ModelReader reader(rom_cart());
        const QStringList usb_report = read_rom(reader.device(), dir, "game", &through_usb);
        QCOMPARE(usb_report, emulator_report);
        QVERIFY2(usb_report.contains(rendered({">Success!"}).first()), qPrintable(usb_report.join("\n")));
        QCOMPARE(through_usb.size(), ROM_SIZE);
        QVERIFY(through_usb == through_emulator);
        QVERIFY(through_usb == bytes_of(reader->rom()));
        QCOMPARE(reader.chip().baud(), reader_baud(reader->config()));
        QCOMPARE(reader.chip().open_handles(), 0);
        QVERIFY(reader.chip().kernel_driver_bound());
        QCOMPARE(reader.contexts_held(), 0);
        QCOMPARE(reader.devices_held(), 0);
    }
};

QTEST_MAIN(TestFtdiRomRead)
#include "test_ftdi_rom_read.moc"
