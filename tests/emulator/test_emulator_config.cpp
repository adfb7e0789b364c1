// The emulator's settings text and the device built from the environment.
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include "d2xx_backend.h"
#include "data_support.h"
#include "emulator.h"

using emu::CartKind;
using emu::Config;
using emu::LinkMode;
using emu::SaveKind;

// Checks emu::parse_config on good and malformed texts, then emu::backend_from_env; initTestCase
// runs first and makes the files that paths, malformed and rom_file_sizes refer to.
class TestEmulatorConfig : public QObject
{
    Q_OBJECT

private:
    // Kept for the whole run, so the files made in initTestCase exist until the test object goes
    // away.
    QTemporaryDir tmp;
    QString rom_file; // 1 KiB, readable
    // Zero bytes long, so rom_file_sizes can show that an existing but empty ROM image is refused.
    QString empty_file;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        rom_file = tmp.filePath("game.ws");
        empty_file = tmp.filePath("empty.ws");
        QVERIFY(write_file(rom_file, QByteArray(1024, '\x5A')));
        QVERIFY(write_file(empty_file, QByteArray()));
    }

    void good_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expect"); // summary of the parsed config

        // The empty text gives the defaults the other rows differ from: firmware 0320, serial
        // QW320001, cart 0, a 0x80000-byte ROM, save kind 1 with 0x8000 bytes, instant link and
        // 4000 ms erase.
        QTest::newRow("empty") << "" << "0320 QW320001 0 80000 1:8000 i 4000";
        QTest::newRow("firmware") << "firmware=0215" << "0215 QW320001 0 80000 1:8000 i 4000";
        QTest::newRow("hex digits any case") << "firmware=aBcD" << "abcd QW320001 0 80000 1:8000 i 4000";
        QTest::newRow("serial 15") << "serial=ABCDEFGHIJKLMNO" << "0320 ABCDEFGHIJKLMNO 0 80000 1:8000 i 4000";
        // Cart names become enum values printed with %d: hollisk64 is 2, none is 5 and, in the
        // last row, hollisk-v3-demo is 4.
        QTest::newRow("cart hollisk64") << "cart=hollisk64" << "0320 QW320001 2 80000 1:8000 i 4000";
        QTest::newRow("cart none") << "cart=none" << "0320 QW320001 5 80000 1:8000 i 4000";
        QTest::newRow("rom_size hex") << "rom_size=0x1000000" << "0320 QW320001 0 1000000 1:8000 i 4000";
        // Decimal sizes are accepted too; 2097152 is printed by %x as 200000.
        QTest::newRow("rom_size decimal") << "rom_size=2097152" << "0320 QW320001 0 200000 1:8000 i 4000";
        QTest::newRow("save none") << "save=none" << "0320 QW320001 0 80000 0:0 i 4000";
        // The count after the colon becomes save_bytes, so 128 prints as 80 in hex; the save kind
        // prints as 0 for none, 1 for sram and 2 for eeprom.
        QTest::newRow("save sram small") << "save=sram:128" << "0320 QW320001 0 80000 1:80 i 4000";
        QTest::newRow("save sram 4 Mbit") << "save=sram:524288" << "0320 QW320001 0 80000 1:80000 i 4000";
        QTest::newRow("save eeprom") << "save=eeprom:2048" << "0320 QW320001 0 80000 2:800 i 4000";
        // Spaces around keys and values and empty entries between commas are skipped.
        QTest::newRow("paced, erase, spaces, commas")
            << " link = paced ,, erase_ms=25," << "0320 QW320001 0 80000 1:8000 p 25";
        QTest::newRow("last one wins") << "cart=wonderwitch,cart=hollisk-v3-demo"
                                       << "0320 QW320001 4 80000 1:8000 i 4000";
    }

    void good_texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expect);
        Config c;
        std::string error;
        QVERIFY2(emu::parse_config(text.toStdString(), &c, &error), error.c_str());
        // Packs every field into one line in the layout of the expect column; the link mode prints
        // as p for paced and i otherwise.
        QString got = QString::asprintf("%04x %s %d %x %d:%x %c %u", c.firmware, c.serial.c_str(), int(c.cart),
                                        c.rom_size, int(c.save_kind), c.save_bytes,
                                        c.link == LinkMode::Paced ? 'p' : 'i', c.erase_ms);
        QCOMPARE(got, expect);
    }

    void paths()
    {
        Config c;
        std::string error;
        // Both file keys name the same existing 1 KiB file and persist names the scratch
        // directory; each path must be stored exactly as given.
        std::string text = "rom=" + rom_file.toStdString() + ",save_file=" + rom_file.toStdString()
                           + ",persist=" + tmp.path().toStdString();
        QVERIFY2(emu::parse_config(text, &c, &error), error.c_str());
        QCOMPARE(QString::fromStdString(c.rom_path), rom_file);
        QCOMPARE(QString::fromStdString(c.save_file), rom_file);
        QCOMPARE(QString::fromStdString(c.persist_dir), tmp.path());
    }

    void malformed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // Only the start of the message is compared, so rows ending in the key name and a colon
        // pin just which key was blamed.
        QTest::newRow("firmware x") << "firmware=03x0" << "firmware: expected four hex digits, got \"03x0\"";
        QTest::newRow("firmware short") << "firmware=320" << "firmware: expected four hex digits, got \"320\"";
        QTest::newRow("firmware long") << "firmware=03200" << "firmware: expected four hex digits, got \"03200\"";
        // Fifteen characters pass in good_texts, so sixteen is refused.
        QTest::newRow("serial 16") << "serial=ABCDEFGHIJKLMNOP" << "serial: ";
        QTest::newRow("cart") << "cart=hollisk32" << "cart: ";
        QTest::newRow("rom missing") << "rom=/nonexistent/x.ws" << "rom: ";
        // 0x50000 is refused although 0x80000, 0x200000 and 0x1000000 are accepted.
        QTest::newRow("rom_size 5 Mbit") << "rom_size=0x50000" << "rom_size: ";
        QTest::newRow("rom_size junk") << "rom_size=0x" << "rom_size: ";
        QTest::newRow("save kind") << "save=flash:8192" << "save: ";
        QTest::newRow("save sram size") << "save=sram:4096" << "save: ";
        QTest::newRow("save eeprom size") << "save=eeprom:8192" << "save: ";
        QTest::newRow("save_file missing") << "save_file=/nonexistent/x.sav" << "save_file: ";
        QTest::newRow("persist empty") << "persist=" << "persist: ";
        QTest::newRow("link") << "link=slow" << "link: expected instant or paced, got \"slow\"";
        QTest::newRow("erase_ms negative") << "erase_ms=-1" << "erase_ms: ";
        QTest::newRow("erase_ms overflow") << "erase_ms=99999999999" << "erase_ms: ";
        QTest::newRow("unknown key") << "colour=1" << "colour: unknown key";
        // The firmware=0320 before the bad entry is valid, yet malformed expects firmware to keep
        // its seeded value, so nothing is applied when any entry fails.
        QTest::newRow("no value") << "firmware=0320,cart" << "cart: expected key=value";
    }

    void malformed()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        Config c;
        // A value no row sets, so the last check can tell whether parse_config wrote into the
        // config before failing.
        c.firmware = 0x1234;
        std::string error;
        QVERIFY(!emu::parse_config(text.toStdString(), &c, &error));
        QVERIFY2(QString::fromStdString(error).startsWith(message), error.c_str());
        QCOMPARE(c.firmware, uint16_t(0x1234)); // untouched on failure
    }

    void rom_file_sizes()
    {
        Config c;
        std::string error;
        // An empty file fails under the same rom prefix as a missing one.
        QVERIFY(!emu::parse_config("rom=" + empty_file.toStdString(), &c, &error));
        QVERIFY(QString::fromStdString(error).startsWith("rom: "));
    }

    // A malformed environment text prints its message and leaves the
    // emulator without a device: nothing opens, the clock is the real one.
    void environment_text_malformed()
    {
        QString log = tmp.filePath("stderr.txt");
        // Flushes first so earlier buffered output stays out of the log, then points descriptor 2
        // at the file while a duplicate keeps the old stderr for restoring.
        std::fflush(stderr);
        int saved = dup(2);
        FILE *f = std::fopen(log.toLocal8Bit().constData(), "w");
        QVERIFY(f);
        dup2(fileno(f), 2);
        const D2xxBackend *b = emu::backend_from_env("cart=rom,firmware=03x0");
        // This flush puts the message in the file before descriptor 2 is switched back.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::fclose(f);

        QFile out(log);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The whole stderr output is exactly one line, prefixed by the program name and the
        // variable name.
        QCOMPARE(QString::fromUtf8(out.readAll()),
                 QString("quillow: QUILLOW_EMULATOR: firmware: expected four hex digits, got \"03x0\"\n"));

        // Installs what backend_from_env returned for the bad text; it behaves as no device at
        // all.
        d2xx_set_backend(b);
        // Seeded non-null so the check proves a failed open clears the handle; n is seeded with 7
        // for the same reason.
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
        QCOMPARE(FT_Open(0, &h), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QVERIFY(h == nullptr);
        DWORD n = 7;
        QCOMPARE(FT_CreateDeviceInfoList(&n), FT_STATUS(FT_OK));
        QCOMPARE(n, DWORD(0));
        // Without a device the seconds clock follows real time, so it is checked within a
        // two-second window.
        long now = long(std::time(nullptr));
        QVERIFY(FTX_Seconds() >= now && FTX_Seconds() <= now + 2);
        // Back to the default backend so later slots don't inherit this one.
        d2xx_set_backend(nullptr);
    }

    void environment_text_good()
    {
        // A good text yields a working device whose serial comes from the text.
        d2xx_set_backend(emu::backend_from_env("firmware=0215,serial=ENV1"));
        FT_HANDLE h = nullptr;
        QCOMPARE(FT_Open(0, &h), FT_STATUS(FT_OK));
        FT_DEVICE_LIST_INFO_NODE node[1];
        DWORD n = 1;
        QCOMPARE(FT_GetDeviceInfoList(node, &n), FT_STATUS(FT_OK));
        QCOMPARE(QString(node[0].SerialNumber), QString("ENV1"));
        QCOMPARE(FT_Close(h), FT_STATUS(FT_OK));
        // Here the seconds clock is the emulator's fixed virtual value, not the real time seen in
        // the malformed case.
        QCOMPARE(FTX_Seconds(), 1700000000L);
        d2xx_set_backend(nullptr);
    }
};

// Generates a main with no GUI application; the moc include after it is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestEmulatorConfig)
#include "test_emulator_config.moc"
