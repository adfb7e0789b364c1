// The device check at start and the cartridge report.
#include "gui.h"

#include "abstract_port.h"
#include "cart_device_info.h"
#include "console.h"
#include "result_codes.h"

namespace {

// Runs the identify query on a link of its own, which is released after.
int query(Gui *gui, CartDeviceInfo *info)
{
    AbstractPort *port = gui->create_port();
    const int result = Logic::read_cart_info(port, info);
    // A failed open can leave a handle behind; close() releases it.
    port->close();
    delete port;
    return result;
}

} // namespace

void Gui::startup_info()
{
    CartDeviceInfo info;
    if (query(this, &info) == RESULT_SUCCESS) {
        console->print(tr("Device connected"));
        console->print(firmware_line(info.firmware_digits));
    } else {
        console->print(tr("Device not found!"));
    }
    console->print(QLatin1String(RULE));
}

void Gui::show_info()
{
    CartDeviceInfo info;
    const int result = query(this, &info);
    if (result != RESULT_SUCCESS) {
        print_error(result);
        return;
    }
    console->print(tr("--Device information--"));
    console->print(firmware_line(info.firmware_digits));
    console->print(QLatin1String("\n") + tr("--Cartridge information--"));
    console->print(tr("Developer:") + QLatin1Char(' ')
                   + field_text(info.developer, sizeof info.developer));
    console->print(tr("Support mini systen:") + QLatin1Char(' ')
                   + field_text(info.system, sizeof info.system));
    console->print(tr("ROM size:") + QString::asprintf(" 0x%x", unsigned(info.rom_size)));
    console->print(tr("RAM size:") + QString::asprintf(" 0x%x", unsigned(info.save_size)));
}
