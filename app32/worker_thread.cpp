#include "worker_thread.h"

#include <abstract_port.h>

#include "output_file.h"
#include "result_codes.h"

void WorkerThread::canceled()
{
    stop_requested.store(true, std::memory_order_relaxed);
}

void WorkerThread::finish(int code, FILE *stream)
{
    if (port)
        port->close();
    // A dump that replaces a file takes its place only on success.
    if (stream && !close_stream(stream, code == RESULT_SUCCESS))
        code = RESULT_FILE_WRITE;
    emit error(code);
}

void DataWorker::run()
{
    stop_requested.store(false, std::memory_order_relaxed);
    if (!file) {
        finish(RESULT_FILE_OPEN, nullptr);
        return;
    }
    begin_session();
    int code = transfer();
    // The stream is this run's; nothing may use it after it is closed.
    FILE *stream = file;
    file = nullptr;
    finish(code, stream);
}

int DataWorker::dump_complete(int size)
{
    if (fflush(file) != 0)
        return RESULT_FILE_WRITE;
    emit set_progress(size, size);
    return RESULT_SUCCESS;
}

bool DataWorker::block_done(int ile, int max)
{
    emit set_progress(ile, max);
    return stop_requested.load(std::memory_order_relaxed)
        || shutting_down.load(std::memory_order_relaxed);
}
