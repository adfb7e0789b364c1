/*
 * Builds the Settings panel as a column of labels beside a column of combos. The combos are filled
 * from the choice tables for ROM size, save size and RAM type, plus a fixed system-type combo.
 * Each row's index equals its combo position, and its value is a size in bytes or a type code.
 * Choosing an entry sends the combo position to a slot, which turns it back into a value through
 * the same table. The size slots also accept a byte value, so other code can set the panel from a
 * size.
 */
#include "settings.h"

#include <cstring>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Sizes are in bytes; for example, 4 Mbit is 0x80000, which is 524288 bytes.
const SettingsChoice rom_size_choices[7] = {
    {0, 0, "NONE"},
    {1, 0x80000, "4 Mbit"},
    {2, 0x100000, "8 Mbit"},
    {3, 0x200000, "16 Mbit"},
    {4, 0x400000, "32 Mbit"},
    {5, 0x800000, "64 Mbit"},
    {6, 0x1000000, "128 Mbit"},
};

// SRAM sizes, then EEPROM sizes.
const SettingsChoice save_size_choices[9] = {
    {0, 0, "NONE"},
    {1, 0x2000, "64 Kbit"},
    {2, 0x8000, "256 Kbit"},
    {3, 0x20000, "1 Mbit"},
    {4, 0x40000, "2 Mbit"},
    {5, 0x80000, "4 Mbit"},
    {6, 0x80, "1 Kbit"},
    {7, 0x800, "16 Kbit"},
    {8, 0x400, "8 Kbit"},
};

const SettingsChoice ram_type_choices[3] = {
    {0, 0, "NONE"},
    {1, 1, "EEP"},
    {2, 2, "SRAM"},
};

namespace {

// The label and the combo are added to the two columns at the same time, so each caption stays
// level with its combo. Item i is table row i.
template <int N>
void add_choice_row(QWidget *panel, QVBoxLayout *labels, QVBoxLayout *combos,
                    const QString &caption, const SettingsChoice (&table)[N],
                    QLabel **label, QComboBox **combo)
{
    *label = new QLabel(caption, panel);
    labels->addWidget(*label);
    *combo = new QComboBox(panel);
    combos->addWidget(*combo);
    for (int i = 0; i < N; ++i) {
        // strnlen stops at the 16-byte field, so a name that fills the field without a terminator
        // is still read safely.
        const char *name = table[i].name;
        (*combo)->insertItem(i, QString::fromLatin1(name, int(strnlen(name, sizeof table[i].name))));
    }
    (*combo)->setCurrentIndex(0);
}

// x is an entry index or a value in bytes; the first row that matches either
// sets the field and the entry. No match: nothing changes.
template <int N>
void set_by_index_or_value(const SettingsChoice (&table)[N], int x, int *field, QComboBox *combo)
{
    // Index and value are tested row by row, so a small number matches as an index first. For ROM
    // sizes, x = 3 selects row 3 and stores 0x200000. For save sizes, x = 0x80 matches no index
    // and reaches row 6 by its value.
    for (int i = 0; i < N; ++i) {
        if (x == table[i].index) {
            *field = table[i].value;
            // This works because each row's index is its combo position.
            combo->setCurrentIndex(x);
            return;
        }
        if (x == table[i].value) {
            *field = x;
            combo->setCurrentIndex(table[i].index);
            return;
        }
    }
}

} // namespace

Settings::Settings(QWidget *parent)
    : QGroupBox(tr("Settings"), parent)
{
    labels_box = new QVBoxLayout;
    combos_box = new QVBoxLayout;
    columns_box = new QHBoxLayout;
    main_box = new QVBoxLayout;

    add_choice_row(this, labels_box, combos_box, tr("ROM SIZE:"), rom_size_choices,
                   &rom_size_label, &rom_combo);
    add_choice_row(this, labels_box, combos_box, tr("RAM SIZE:"), save_size_choices,
                   &ram_size_label, &ram_size_combo);
    add_choice_row(this, labels_box, combos_box, tr("RAM TYPE:"), ram_type_choices,
                   &ram_type_label, &ram_type_combo);

    sys_type_label = new QLabel(tr("SYS TYPE:"), this);
    labels_box->addWidget(sys_type_label);
    sys_type_combo = new QComboBox(this);
    sys_type_combo->insertItem(0, tr("DOR"));
    sys_type_combo->setCurrentIndex(0);
    combos_box->addWidget(sys_type_combo);

    columns_box->addLayout(labels_box);
    columns_box->addLayout(combos_box);
    main_box->addLayout(columns_box);
    setLayout(main_box);

    // The fields start at the NONE rows, matching combo position 0 selected above.
    rom_size = 0;
    save_size = 0;
    ram_type = 0;
    sys_type = 0;

    // activated is emitted only on a user's choice, not on setCurrentIndex, so the slots' own
    // selections do not call them again.
    const auto activated = QOverload<int>::of(&QComboBox::activated);
    connect(rom_combo, activated, this, &Settings::setRomSize);
    connect(ram_size_combo, activated, this, &Settings::setSaveSize);
    connect(ram_type_combo, activated, this, &Settings::setRamType);
}

void Settings::setRomSize(int size_rom)
{
    set_by_index_or_value(rom_size_choices, size_rom, &rom_size, rom_combo);
}

void Settings::setSaveSize(int size_save)
{
    set_by_index_or_value(save_size_choices, size_save, &save_size, ram_size_combo);
}

void Settings::setRamType(int ram_type)
{
    // Matches by value only. In this table index and value are equal, so the stored index and the
    // selected position agree.
    for (const SettingsChoice &row : ram_type_choices) {
        if (ram_type == row.value) {
            this->ram_type = row.index;
            ram_type_combo->setCurrentIndex(ram_type);
            return;
        }
    }
}
