// The flash-write and erase workers of the 72-byte program, started directly
// on the emulated reader with chosen parameters.
#include <functional>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "data_support.h"
#include "erase_thread.h"
#include "gui.h"
#include "result_codes.h"
#include "test_support.h"
#include "usb_port.h"
#include "window_support.h"
#include "write_flash_thread.h"

namespace {

const int BLOCK = 16384;
const int SPACE_BLOCKS = 1024; // 16 KiB blocks of the 16 MiB ROM space

// The real link, with a hook that runs before the nth status wait (counted
// from 1): where a test lets Cancel land or a fault start at a chosen
// point of the exchange.
class HookedPort : public USBPortWin
{
public:
    int wait_ack() override
    {
        ++waits;
        if (waits == hook_at && hook)
            hook();
        return USBPortWin::wait_ack();
    }
    int waits = 0;
    int hook_at = 0;
    std::function<void()> hook;
};

// What one run reported.
struct Run {
    int result = 99;
    QList<QPair<int, int>> progress;
};

Run run_worker(WorkerThread *worker)
{
    QSignalSpy results(worker, &WorkerThread::error);
    QSignalSpy progress(worker, &WorkerThread::set_progress);
    worker->start();
    Run run;
    if (!wait_for_worker(worker, 120000))
        return run;
    QCoreApplication::processEvents();
    if (results.size() == 1)
        run.result = results.at(0).at(0).toInt();
    for (const QList<QVariant> &p : progress)
        run.progress << qMakePair(p.at(0).toInt(), p.at(1).toInt());
    return run;
}

} // namespace

class FlashWorkersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void image_lands_in_chip();
    void start_handshake_retries_data();
    void start_handshake_retries();
    void data_packet_retries_data();
    void data_packet_retries();
    void cancel_data();
    void cancel();
    void device_faults_data();
    void device_faults();
    void no_file();

    void erase_acknowledged_data();
    void erase_acknowledged();
    void erase_times_out_data();
    void erase_times_out();
    void erase_canceled_and_short_write();

private:
    // A writer over an opened link, with an image of size bytes in
    // blocks blocks placed at the top of the ROM space.
    void prepare_writer(int size, int blocks);

    QTemporaryDir dir;
    QString image_path;
    QByteArray image;
    EmulatedReader *reader = nullptr;
    HookedPort *port = nullptr;
    WriteFlashThread *writer = nullptr;
    EraseThread *eraser = nullptr;
};

void FlashWorkersTest::init()
{
    reader = new EmulatedReader("firmware=0119,cart=hollisk64");
    port = new HookedPort;
    QVERIFY(port->open());
    writer = new WriteFlashThread;
    eraser = new EraseThread;
}

void FlashWorkersTest::cleanup()
{
    delete writer;
    delete eraser;
    delete port;
    // Every run leaves the link closed and the image file closed.
    QCOMPARE((*reader)->open_handles(), 0);
    if (!image_path.isEmpty())
        QVERIFY(!file_is_open(image_path));
    delete reader;
    reader = nullptr;
    image_path.clear();
}

void FlashWorkersTest::prepare_writer(int size, int blocks)
{
    image = bytes_of(random_bytes(size, 7));
    image_path = dir.filePath("image.ws");
    QVERIFY(write_file(image_path, image));
    writer->file = fopen(image_path.toLocal8Bit().constData(), "rb");
    QVERIFY(writer->file);
    const int first = SPACE_BLOCKS - blocks;
    writer->start_bytes[0] = (unsigned char)(first & 0xFF);
    writer->start_bytes[1] = (unsigned char)(first >> 8);
    writer->block_count = blocks;
    writer->port = port;
}

// The image's blocks in the chip, read back from the top of the ROM space.
static QByteArray chip_top(const emu::Device &device, int blocks)
{
    const std::vector<uint8_t> chip = device.rom();
    const int n = blocks * BLOCK;
    return bytes_of(chip.data() + chip.size() - n, n);
}

void FlashWorkersTest::image_lands_in_chip()
{
    prepare_writer(20000, 2);
    const Run run = run_worker(writer);
    QCOMPARE(run.result, int(RESULT_SUCCESS));

    // Block 1 holds the last 3,616 bytes, then 0xFF.
    QCOMPARE(chip_top(reader->device(), 2), image + QByteArray(2 * BLOCK - 20000, char(0xFF)));

    const auto commands = reader->device().commands();
    QCOMPARE(int(commands.size()), 1 + 512);
    QCOMPARE(describe(commands[0]), QString("00 2 FE03 n=2"));
    QCOMPARE(describe(commands[256]), QString("01 255/0000"));
    QCOMPARE(describe(commands[257]), QString("01 0/0001"));
    QCOMPARE(describe(commands[512]), QString("02 255/0001"));
    // One report per acknowledged packet but the last; the top is 511.
    QCOMPARE(run.progress.size(), 510);
    QCOMPARE(run.progress.first(), qMakePair(1, 511));
    QCOMPARE(run.progress.last(), qMakePair(511, 511));
}

void FlashWorkersTest::start_handshake_retries_data()
{
    QTest::addColumn<int>("busy_answers");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("starts_sent");
    QTest::newRow("nine, then acknowledged") << 9 << int(RESULT_SUCCESS) << 10;
    QTest::newRow("ten: gives up") << 10 << int(RESULT_TIMEOUT) << 10;
}

void FlashWorkersTest::start_handshake_retries()
{
    QFETCH(int, busy_answers);
    QFETCH(int, result);
    QFETCH(int, starts_sent);
    prepare_writer(BLOCK, 1);
    (*reader)->answer72(0xF0, busy_answers);
    const Run run = run_worker(writer);
    QCOMPARE(run.result, result);
    int starts = 0;
    for (const auto &c : reader->device().commands())
        starts += c.bytes[1] == 0x00;
    QCOMPARE(starts, starts_sent);
    // block_count 1: bytes 6 and 7 of the start command are 0.
    const auto first = reader->device().commands().front();
    QCOMPARE(int(first.bytes[6]), 0);
    QCOMPARE(int(first.bytes[7]), 0);
}

void FlashWorkersTest::data_packet_retries_data()
{
    QTest::addColumn<int>("busy_answers");
    QTest::addColumn<int>("result");
    QTest::newRow("nine, then acknowledged, twice") << 9 << int(RESULT_SUCCESS);
    QTest::newRow("ten: gives up") << 10 << int(RESULT_TIMEOUT);
}

void FlashWorkersTest::data_packet_retries()
{
    QFETCH(int, busy_answers);
    QFETCH(int, result);
    prepare_writer(BLOCK, 1);
    // The answers to packet 3 turn busy; with nine, packet 4 gets the same
    // again and must have its own ten tries.
    port->hook_at = 4;
    port->hook = [this, busy_answers]() {
        (*reader)->answer72(0xF0, busy_answers);
        if (busy_answers < 10) {
            port->hook_at = 4 + busy_answers + 1;
            port->hook = [this]() { (*reader)->answer72(0xF0, 9); };
        }
    };
    const Run run = run_worker(writer);
    QCOMPARE(run.result, result);
    if (result == RESULT_SUCCESS)
        QCOMPARE(chip_top(reader->device(), 1), image);
    else
        QCOMPARE(int(reader->device().commands().size()), 1 + 3 + 10);
}

void FlashWorkersTest::cancel_data()
{
    QTest::addColumn<int>("cancel_at_wait");
    QTest::addColumn<QString>("last_sent");
    QTest::newRow("during the start handshake") << 1 << "02 0/0000";
    QTest::newRow("during the data") << 101 << "02 100/0000";
}

void FlashWorkersTest::cancel()
{
    QFETCH(int, cancel_at_wait);
    QFETCH(QString, last_sent);
    prepare_writer(2 * BLOCK, 2);
    port->hook_at = cancel_at_wait;
    port->hook = [this]() { writer->canceled(); };
    const Run run = run_worker(writer);
    QCOMPARE(run.result, int(RESULT_CANCELED));
    const QStringList sent = describe_all(reader->device().commands());
    QCOMPARE(sent.first(), QString("00 2 FE03 n=2"));
    QCOMPARE(sent.last(), last_sent);
    QCOMPARE(sent.size(), cancel_at_wait + 1);
    // The unfinished block is dropped: the chip stays erased.
    QCOMPARE(chip_top(reader->device(), 2), QByteArray(2 * BLOCK, char(0xFF)));
}

void FlashWorkersTest::device_faults_data()
{
    QTest::addColumn<int>("at_command"); // 1 the start command, 2.. data
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("commands_sent"); // as the device took them
    for (int at : {1, 40}) {
        const QString where = at == 1 ? "start: " : "data: ";
        // The device refusing is a failure, not a cancel.
        QTest::newRow(qPrintable(where + "refused")) << at << "refuse" << int(RESULT_FAILURE) << at;
        QTest::newRow(qPrintable(where + "silent")) << at << "silence" << int(RESULT_TIMEOUT) << at;
        QTest::newRow(qPrintable(where + "short write"))
            << at << "short write" << int(RESULT_SEND) << at - 1;
    }
}

void FlashWorkersTest::device_faults()
{
    QFETCH(int, at_command);
    QFETCH(QString, fault);
    QFETCH(int, result);
    QFETCH(int, commands_sent);
    prepare_writer(BLOCK, 1);
    auto inject = [this, fault, at_command]() {
        if (fault == "refuse")
            (*reader)->answer72(0x0F, 1);
        else if (fault == "silence")
            (*reader)->silence_from_command(at_command);
        else
            (*reader)->short_write(1, 71);
    };
    if (at_command == 1) {
        inject();
    } else {
        // Before the wait for the packet ahead of the faulty one.
        port->hook_at = at_command - 1;
        port->hook = inject;
    }
    const Run run = run_worker(writer);
    QCOMPARE(run.result, result);
    QCOMPARE(int(reader->device().commands().size()), commands_sent);
    QCOMPARE(chip_top(reader->device(), 1), QByteArray(BLOCK, char(0xFF)));
}

void FlashWorkersTest::no_file()
{
    writer->port = port;
    writer->file = nullptr;
    const Run run = run_worker(writer);
    QCOMPARE(run.result, int(RESULT_FILE_OPEN));
    QCOMPARE(int(reader->device().commands().size()), 0);
}

void FlashWorkersTest::erase_acknowledged_data()
{
    QTest::addColumn<int>("erase_ms");
    QTest::addColumn<QString>("progress");
    // Before the seconds clock moves on: the final 1 of 1 alone.
    QTest::newRow("at once") << 100 << "1/1";
    // One 3 s wait runs out first.
    QTest::newRow("after 5 s") << 5000 << "3/60 1/1";
}

void FlashWorkersTest::erase_acknowledged()
{
    QFETCH(int, erase_ms);
    QFETCH(QString, progress);
    (*reader)->set_rom(std::vector<uint8_t>(0x800000, 0x12));
    (*reader)->set_erase_ms(erase_ms);
    eraser->erase_bytes[0] = 0x01;
    eraser->port = port;
    const Run run = run_worker(eraser);
    QCOMPARE(run.result, int(RESULT_SUCCESS));
    QStringList reports;
    for (const auto &p : run.progress)
        reports << QString("%1/%2").arg(p.first).arg(p.second);
    QCOMPARE(reports.join(' '), progress);
    QCOMPARE(describe_all(reader->device().commands()), QStringList{"03 010000"});
    const std::vector<uint8_t> chip = reader->device().rom();
    QVERIFY(std::all_of(chip.begin(), chip.end(), [](uint8_t b) { return b == 0xFF; }));
}

void FlashWorkersTest::erase_times_out_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("silent device") << false;
    // 0x0F at once and nothing more: passed over.
    QTest::newRow("refused at once") << true;
}

void FlashWorkersTest::erase_times_out()
{
    QFETCH(bool, refused);
    if (refused)
        eraser->erase_bytes[0] = 0x00; // bytes the chip refuses
    else {
        eraser->erase_bytes[0] = 0x01;
        (*reader)->silence_from_command(1);
    }
    eraser->port = port;
    const int64_t t0 = (*reader)->now_ms();
    const Run run = run_worker(eraser);
    const int64_t waited = (*reader)->now_ms() - t0;
    QCOMPARE(run.result, int(RESULT_TIMEOUT));
    QVERIFY2(waited >= 60000 && waited <= 63999, qPrintable(QString::number(waited)));
    QCOMPARE(run.progress.last(), qMakePair(1, 1));
    // Elapsed whole seconds out of 60 before that, rising.
    QVERIFY(run.progress.size() >= 2);
    for (int i = 0; i + 1 < run.progress.size(); ++i) {
        QCOMPARE(run.progress[i].second, 60);
        if (i > 0)
            QVERIFY(run.progress[i].first > run.progress[i - 1].first);
    }
    QVERIFY(run.progress[run.progress.size() - 2].first >= 60);
}

void FlashWorkersTest::erase_canceled_and_short_write()
{
    eraser->erase_bytes[0] = 0x01;
    eraser->port = port;
    (*reader)->set_erase_ms(30000);
    connect(eraser, &WorkerThread::set_progress, eraser, [this]() { eraser->canceled(); },
            Qt::DirectConnection);
    QCOMPARE(run_worker(eraser).result, int(RESULT_CANCELED));
    QVERIFY((*reader)->now_ms() < 10000);

    QVERIFY(port->open());
    (*reader)->short_write(1, 10);
    QCOMPARE(run_worker(eraser).result, int(RESULT_SEND));
}

QTEST_MAIN(FlashWorkersTest)
#include "test_q119_flash.moc"
