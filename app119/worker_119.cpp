// The 72-byte parts of the worker frame.
#include "worker_thread.h"

#include "packet72.h"

void DataWorker::begin_session()
{
    packet72_begin_session(port);
}
