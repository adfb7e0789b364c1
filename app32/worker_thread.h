// What the worker threads share: signals, Cancel, the stop flag, the end of
// a run, and the skeleton of the workers that move a file block by block.
#pragma once

#include <atomic>
#include <cstdio>

#include <QThread>

class AbstractPort;

class WorkerThread : public QThread
{
    Q_OBJECT
public:
    WorkerThread() : QThread(nullptr) {}

    // Set by canceled(), cleared by run() as its first step.
    std::atomic<bool> stop_requested{false};
    // Set only when the main window goes away: ends even the runs that never
    // test stop_requested, after their current device wait.
    std::atomic<bool> shutting_down{false};
    // The operation's device link, opened by the slot; closed by run().
    AbstractPort *port = nullptr;

signals:
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled();

protected:
    // The last act of every run: closes the link, then the stream (if any;
    // a dump that replaces a file is kept only with success), then emits
    // error(code).
    void finish(int code, FILE *stream);
};

// Runs of the workers with a file: clear the flag, refuse a null stream with
// -2 (nothing sent), open the device session, move the blocks, finish.
class DataWorker : public WorkerThread
{
public:
    // The operation's file, opened by the slot; null when fopen failed.
    FILE *file = nullptr;

protected:
    void run() override;
    // The program's opening command of a transfer.
    void begin_session();
    // Moves the blocks and returns the result code (the final set_progress
    // included). The link and the stream are closed by run() afterwards.
    virtual int transfer() = 0;
    // Emits set_progress(ile, max); true when a stop was requested (Cancel,
    // or the main window going away).
    bool block_done(int ile, int max);
    // The end of a dump of size bytes: the data still in the stream's buffer
    // reaches the file before the final progress and success (-3 when it
    // does not).
    int dump_complete(int size);
};

class Settings;

// A copy of the settings panel's values, taken at handover. Each program's
// panel has either sys_type (3.x) or csum_check (1.19); the other stays 0.
struct SettingsCopy {
    int rom_size = 0;
    int save_size = 0;
    int ram_type = 0;
    int sys_type = 0;
    bool csum_check = false;

    void take_settings(const Settings *settings);
};

// Size in bytes of an open stream, which is left at its start; -1 on failure.
int file_size(FILE *stream);
