/*
 * Builds the settings group box: each table below becomes a label and a combo box, and a check box
 * is added for the checksum. In each combo box the row index picks the stored value. The slots
 * copy the user's choices into rom_size, save_size, ram_type and csum_check, where 0 leaves a
 * value to detection. SettingsCopy::take_settings copies those four values into a worker.
 */
#include "settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

#include "worker_thread.h"

// Row order is the combo box order: row 0 stores 0 (detect), and each other row stores the size in
// bytes, so row 2, "4 Mb", stores 0x80000. These sizes are the same ones rom_size_of_code gives.
const SettingsEntry rom_size_entries[10] = {
    {QT_TRANSLATE_NOOP("Settings", "AUTO DETECT"), 0},
    {QT_TRANSLATE_NOOP("Settings", "2 Mb"), 0x40000},
    {QT_TRANSLATE_NOOP("Settings", "4 Mb"), 0x80000},
    {QT_TRANSLATE_NOOP("Settings", "8 Mb"), 0x100000},
    {QT_TRANSLATE_NOOP("Settings", "16 Mb"), 0x200000},
    {QT_TRANSLATE_NOOP("Settings", "24 Mb"), 0x300000},
    {QT_TRANSLATE_NOOP("Settings", "32 Mb"), 0x400000},
    {QT_TRANSLATE_NOOP("Settings", "48 Mb"), 0x600000},
    {QT_TRANSLATE_NOOP("Settings", "64 Mb"), 0x800000},
    {QT_TRANSLATE_NOOP("Settings", "128 Mb"), 0x1000000},
};

// Each size here also appears in save_codes, so a size chosen by hand matches one that detection
// would give.
const SettingsEntry save_size_entries[8] = {
    {QT_TRANSLATE_NOOP("Settings", "AUTO DETECT"), 0},
    {QT_TRANSLATE_NOOP("Settings", "64 Kb"), 0x2000},
    {QT_TRANSLATE_NOOP("Settings", "256 Kb"), 0x8000},
    {QT_TRANSLATE_NOOP("Settings", "1 Mb"), 0x20000},
    {QT_TRANSLATE_NOOP("Settings", "2 Mb"), 0x40000},
    {QT_TRANSLATE_NOOP("Settings", "1 Kb EEP"), 0x80},
    {QT_TRANSLATE_NOOP("Settings", "8 Kb EEP"), 0x400},
    {QT_TRANSLATE_NOOP("Settings", "16 Kb EEP"), 0x800},
};

// Each index equals its value, which lets setRamType store the index itself.
const SettingsEntry ram_type_entries[3] = {
    {QT_TRANSLATE_NOOP("Settings", "AUTO DETECT"), 0},
    {QT_TRANSLATE_NOOP("Settings", "SRAM"), 1},
    {QT_TRANSLATE_NOOP("Settings", "EEP"), 2},
};

const SettingsEntry language_entries[1] = {
    {QT_TRANSLATE_NOOP("Settings", "Local"), 0},
};

namespace {

// The value of entry index, or 0 for an index outside the table.
template <int N>
int value_at(const SettingsEntry (&entries)[N], int index)
{
    // Any out-of-range index reads as 0, the detect value.
    return index >= 0 && index < N ? entries[index].value : 0;
}

} // namespace

// Adds the caption to the label column and the combo box to the combo column; one widget goes to
// each per call, which keeps the rows lined up. Entry texts are translated when the box is built.
template <int N>
QComboBox *Settings::add_row(const char *caption, const SettingsEntry (&entries)[N],
                             QLabel **label)
{
    *label = new QLabel(tr(caption), this);
    labels_box->addWidget(*label);
    auto *combo = new QComboBox(this);
    combos_box->addWidget(combo);
    for (int i = 0; i < N; ++i)
        combo->insertItem(i, tr(entries[i].text));
    return combo;
}

Settings::Settings(QWidget *parent)
    : QGroupBox(tr("Settings"), parent)
{
    labels_box = new QVBoxLayout;
    combos_box = new QVBoxLayout;
    options_box = new QHBoxLayout;
    columns_box = new QHBoxLayout;
    main_box = new QVBoxLayout;

    // The captions are only marked here; add_row's tr call translates them.
    rom_combo = add_row(QT_TR_NOOP("ROM SIZE:"), rom_size_entries, &rom_size_label);
    ram_size_combo = add_row(QT_TR_NOOP("RAM SIZE:"), save_size_entries, &ram_size_label);
    ram_size_combo->setCurrentIndex(0);
    ram_type_combo = add_row(QT_TR_NOOP("RAM TYPE:"), ram_type_entries, &ram_type_label);
    ram_type_combo->setCurrentIndex(0);
    language_combo = add_row(QT_TR_NOOP("LANGUAGE:"), language_entries, &language_label);
    language_combo->setCurrentIndex(0);

    csum_check_box = new QCheckBox(tr("Check rom checksum"), this);
    csum_check_box->setCheckState(Qt::Unchecked);
    options_box->addWidget(csum_check_box);

    columns_box->addLayout(labels_box);
    columns_box->addLayout(combos_box);
    main_box->addLayout(columns_box);
    main_box->addLayout(options_box);
    setLayout(main_box);

    // These starting values match index 0 of each combo box and the unchecked box.
    rom_size = 0;
    save_size = 0;
    ram_type = 0;
    csum_check = false;

    // QComboBox emits activated only on a user's choice, so the setCurrentIndex calls above reach
    // no slot.
    const auto activated = QOverload<int>::of(&QComboBox::activated);
    connect(rom_combo, activated, this, &Settings::setRomSize);
    connect(ram_size_combo, activated, this, &Settings::setFlashSize);
    connect(ram_type_combo, activated, this, &Settings::setRamType);
    // Qt 5.15 names the text form of activated textActivated.
    connect(language_combo, &QComboBox::textActivated, this, &Settings::setLang);
    connect(csum_check_box, &QCheckBox::clicked, this, &Settings::setCsumCheck);
}

void Settings::setRomSize(int rom_nr)
{
    rom_size = value_at(rom_size_entries, rom_nr);
}

void Settings::setFlashSize(int index)
{
    save_size = value_at(save_size_entries, index);
}

void Settings::setRamType(int index)
{
    ram_type = index;
}

void Settings::setLang(const QString &lang)
{
    Q_UNUSED(lang);
}

void Settings::setCsumCheck(bool check)
{
    csum_check = check;
}

// Copies the four values, so later changes in the panel do not reach the copy.
void SettingsCopy::take_settings(const Settings *settings)
{
    rom_size = settings->rom_size;
    save_size = settings->save_size;
    ram_type = settings->ram_type;
    csum_check = settings->csum_check;
}
