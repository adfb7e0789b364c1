// The 72-byte parts of the worker frame.
#include "worker_thread.h"

#include "packet72.h"

void DataWorker::begin_session()
{
    Packet72 packet = packet72_command(CMD72_SESSION);
    packet72_send(port, &packet);
    packet72_receive(port, &packet);
}
