// The settings panel: what the inserted cartridge holds.
#pragma once

#include <QGroupBox>

class QComboBox;
class QLabel;
class QVBoxLayout;
class QHBoxLayout;

// A combo entry. index is its position in the combo, value is a size in bytes or a type code, and
// name is a Latin-1 label of up to 16 characters that may lack a terminator.
struct SettingsChoice {
    int index;
    int value;
    char name[16];
};

extern const SettingsChoice rom_size_choices[7];
extern const SettingsChoice save_size_choices[9];
extern const SettingsChoice ram_type_choices[3];

class Settings : public QGroupBox
{
    Q_OBJECT
public:
    explicit Settings(QWidget *parent);

    // Set from the chosen table row, in bytes for the sizes; 0 is the NONE row.
    int rom_size;
    int save_size;
    int ram_type;
    int sys_type;

    QComboBox *rom_combo;
    QComboBox *ram_size_combo;
    QComboBox *ram_type_combo;
    QComboBox *sys_type_combo;
    QLabel *rom_size_label;
    QLabel *ram_size_label;
    QLabel *ram_type_label;
    QLabel *sys_type_label;
    QVBoxLayout *labels_box;
    QVBoxLayout *combos_box;
    QHBoxLayout *columns_box;
    QVBoxLayout *main_box;

signals:
    void refresh_ram_buttons();

public slots:
    // Each accepts either a combo position or a byte value; a number matching no row leaves the
    // panel unchanged.
    void setRomSize(int size_rom);
    void setSaveSize(int size_save);
    void setRamType(int ram_type);
};
