// A copy of the settings panel's values, taken at handover.
#pragma once

class Settings;

struct SettingsCopy {
    int rom_size = 0;
    int save_size = 0;
    int ram_type = 0;
    int sys_type = 0;

    void take_settings(const Settings *settings);
};
