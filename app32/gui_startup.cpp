/*
 * Queries the device once and logs whether it answered, with its firmware version when it did.
 */
#include "gui.h"

#include "abstract_port.h"
#include "commands.h"
#include "console.h"
#include "result_codes.h"

void Gui::startup_info()
{
    AbstractPort *port = create_port();
    DeviceInfo info = {};
    // The firmware digits are read only on success.
    if (get_device_info(port, &info) == RESULT_SUCCESS) {
        console->print(tr("Device connected"));
        console->print(firmware_line(info.firmware_digits));
        console->print(QLatin1String(RULE));
    } else {
        console->print(tr("Device not found!"));
        console->print(QLatin1String(RULE));
    }
    // A failed open can leave a handle behind; close() releases it.
    port->close();
    delete port;
}
