// The settings panel of the 72-byte program: 0 leaves a value to the
// detection from the cartridge footer.
#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;
class QHBoxLayout;

// One combo box entry: its text (untranslated, context "Settings") and the
// value choosing it stores.
struct SettingsEntry {
    const char *text;
    int value;
};

extern const SettingsEntry rom_size_entries[10];
extern const SettingsEntry save_size_entries[8];
extern const SettingsEntry ram_type_entries[3];
extern const SettingsEntry language_entries[1];

class Settings : public QGroupBox
{
    Q_OBJECT
public:
    explicit Settings(QWidget *parent);

    int rom_size;
    int save_size;
    int ram_type; // 0 auto detect, 1 SRAM, 2 EEPROM
    bool csum_check;

    QComboBox *rom_combo;
    QComboBox *ram_size_combo;
    QComboBox *ram_type_combo;
    QComboBox *language_combo;
    QLabel *rom_size_label;
    QLabel *ram_size_label;
    QLabel *ram_type_label;
    QLabel *language_label;
    QCheckBox *csum_check_box;
    QVBoxLayout *labels_box;
    QVBoxLayout *combos_box;
    QHBoxLayout *columns_box;
    QHBoxLayout *options_box;
    QVBoxLayout *main_box;

signals:
    void refresh_ram_buttons();

public slots:
    void setRomSize(int rom_nr);
    void setFlashSize(int index);
    void setRamType(int index);
    void setLang(const QString &lang);
    void setCsumCheck(bool check);

private:
    template <int N>
    QComboBox *add_row(const char *caption, const SettingsEntry (&entries)[N], QLabel **label);
};
