// The 3.x parts of the worker frame.
#include "worker_thread.h"

#include "commands.h"
#include "settings.h"

void DataWorker::begin_session()
{
    cmd_begin(port);
}

void SettingsCopy::take_settings(const Settings *settings)
{
    rom_size = settings->rom_size;
    save_size = settings->save_size;
    ram_type = settings->ram_type;
    sys_type = settings->sys_type;
}
