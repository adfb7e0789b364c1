// The settings panel: its tables, its start state and the setters' rule.
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include "settings.h"

// Qt Test runs each private slot below as one test, and setters runs once for every row that
// setters_data adds.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void new_panel();
    void setters_data();
    void setters();
    void combo_choice_calls_the_setter();
};

void TestSettings::new_panel()
{
    Settings panel(nullptr);
    QCOMPARE(panel.title(), QString("Settings"));
    QCOMPARE(panel.rom_size, 0);
    QCOMPARE(panel.save_size, 0);
    QCOMPARE(panel.ram_type, 0);
    QCOMPARE(panel.sys_type, 0);
    QCOMPARE(panel.rom_size_label->text(), QString("ROM SIZE:"));
    QCOMPARE(panel.ram_size_label->text(), QString("RAM SIZE:"));
    QCOMPARE(panel.ram_type_label->text(), QString("RAM TYPE:"));
    QCOMPARE(panel.sys_type_label->text(), QString("SYS TYPE:"));
    QCOMPARE(panel.rom_combo->currentText(), QString("NONE"));
    QCOMPARE(panel.ram_size_combo->currentText(), QString("NONE"));
    QCOMPARE(panel.ram_type_combo->currentText(), QString("NONE"));
    // The system-type combo holds a single entry, so sys_type has only one value to take.
    QCOMPARE(panel.sys_type_combo->currentText(), QString("DOR"));
    QCOMPARE(panel.sys_type_combo->count(), 1);

    // Item texts are collected in index order, so each QCOMPARE below checks the order of the
    // entries as well as which entries there are.
    auto entries = [](const QComboBox *combo) {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    };
    QCOMPARE(entries(panel.rom_combo),
             QStringList({"NONE", "4 Mbit", "8 Mbit", "16 Mbit", "32 Mbit", "64 Mbit", "128 Mbit"}));
    // The sizes in this list are not in ascending order: entries 6, 7 and 8 are 1, 16 and 8 Kbit.
    // The setters rows map those indexes to 128, 2048 and 1024 bytes.
    QCOMPARE(entries(panel.ram_size_combo),
             QStringList({"NONE", "64 Kbit", "256 Kbit", "1 Mbit", "2 Mbit", "4 Mbit",
                          "1 Kbit", "16 Kbit", "8 Kbit"}));
    QCOMPARE(entries(panel.ram_type_combo), QStringList({"NONE", "EEP", "SRAM"}));
}

// Picks which of the three setters a row drives; Q_DECLARE_METATYPE lets the enum be used as a
// QTest column type.
enum Setter { ROM, SAVE, TYPE };
Q_DECLARE_METATYPE(Setter)

static void call(Settings &panel, Setter setter, int x)
{
    switch (setter) {
    case ROM: panel.setRomSize(x); break;
    case SAVE: panel.setSaveSize(x); break;
    case TYPE: panel.setRamType(x); break;
    }
}

void TestSettings::setters_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<int>("before"); // value set first; -999: none
    QTest::addColumn<int>("arg");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("entry");

    // This marker must match the -999 tested in setters(), or rows meant to start from a fresh
    // panel would first call the setter with -999.
    const int none = -999;
    // Rows 72–74 show that the setter takes either a combo index or a byte count. Index 3 and
    // 0x200000 both end on "16 Mbit".
    QTest::newRow("rom index 3") << ROM << none << 3 << 0x200000 << "16 Mbit";
    QTest::newRow("rom bytes 16 Mbit") << ROM << none << 0x200000 << 0x200000 << "16 Mbit";
    QTest::newRow("rom bytes 128 Mbit") << ROM << none << 0x1000000 << 0x1000000 << "128 Mbit";
    // 0x300000 lies between 16 and 32 Mbit and matches no entry, so the size set first (0x80000,
    // "4 Mbit") is kept.
    QTest::newRow("rom unknown size") << ROM << 0x80000 << 0x300000 << 0x80000 << "4 Mbit";
    // Index 7 is one past the seven ROM entries, and neither it nor -1 changes the earlier index 2
    // (0x100000, "8 Mbit").
    QTest::newRow("rom index past end") << ROM << 2 << 7 << 0x100000 << "8 Mbit";
    QTest::newRow("rom negative") << ROM << 2 << -1 << 0x100000 << "8 Mbit";
    QTest::newRow("rom 0 resets") << ROM << 3 << 0 << 0 << "NONE";
    QTest::newRow("rom same entry again") << ROM << 4 << 4 << 0x400000 << "32 Mbit";

    // The byte count 128 and index 6 both select "1 Kbit", because 128 bytes × 8 = 1024 bits.
    QTest::newRow("save bytes 128") << SAVE << none << 128 << 128 << "1 Kbit";
    QTest::newRow("save index 6") << SAVE << none << 6 << 128 << "1 Kbit";
    QTest::newRow("save bytes 1024") << SAVE << none << 1024 << 1024 << "8 Kbit";
    QTest::newRow("save index 8") << SAVE << none << 8 << 1024 << "8 Kbit";
    QTest::newRow("save bytes 2048") << SAVE << none << 2048 << 2048 << "16 Kbit";
    QTest::newRow("save index 7") << SAVE << none << 7 << 2048 << "16 Kbit";
    QTest::newRow("save bytes 4 Mbit") << SAVE << none << 0x80000 << 0x80000 << "4 Mbit";
    QTest::newRow("save index 2") << SAVE << none << 2 << 0x8000 << "256 Kbit";
    QTest::newRow("save 0 resets") << SAVE << 0x8000 << 0 << 0 << "NONE";
    // Index 9 is past the nine save entries, and 100 is neither an index nor a listed size, so
    // both keep the value set before them.
    QTest::newRow("save index past end") << SAVE << 2 << 9 << 0x8000 << "256 Kbit";
    QTest::newRow("save unknown size") << SAVE << 0x2000 << 100 << 0x2000 << "64 Kbit";

    // The RAM type is stored as the index itself (1 is EEP, 2 is SRAM), and values outside 0..2
    // leave the earlier type in place.
    QTest::newRow("type SRAM") << TYPE << none << 2 << 2 << "SRAM";
    QTest::newRow("type EEP") << TYPE << none << 1 << 1 << "EEP";
    QTest::newRow("type 0 resets") << TYPE << 2 << 0 << 0 << "NONE";
    QTest::newRow("type 3 ignored") << TYPE << 2 << 3 << 2 << "SRAM";
    QTest::newRow("type -1 ignored") << TYPE << 1 << -1 << 1 << "EEP";
}

void TestSettings::setters()
{
    QFETCH(Setter, setter);
    QFETCH(int, before);
    QFETCH(int, arg);
    QFETCH(int, field);
    QFETCH(QString, entry);

    Settings panel(nullptr);
    if (before != -999)
        call(panel, setter, before);
    call(panel, setter, arg);

    // Selects the field and the combo that belong to the setter under test, so one body can check
    // all three setters.
    const int *value = setter == ROM ? &panel.rom_size
                     : setter == SAVE ? &panel.save_size : &panel.ram_type;
    const QComboBox *combo = setter == ROM ? panel.rom_combo
                           : setter == SAVE ? panel.ram_size_combo : panel.ram_type_combo;
    QCOMPARE(*value, field);
    QCOMPARE(combo->currentText(), entry);

    // The other fields are untouched.
    if (setter != ROM)
        QCOMPARE(panel.rom_size, 0);
    if (setter != SAVE)
        QCOMPARE(panel.save_size, 0);
    if (setter != TYPE)
        QCOMPARE(panel.ram_type, 0);
    // No setter exercised here touches sys_type, so it must stay 0 in every row.
    QCOMPARE(panel.sys_type, 0);
}

void TestSettings::combo_choice_calls_the_setter()
{
    Settings panel(nullptr);
    // setCurrentIndex followed by an emitted activated() imitates a user's pick. The last check
    // shows that activated(), not the index change, is what runs the setter.
    panel.rom_combo->setCurrentIndex(5);
    emit panel.rom_combo->activated(5);
    panel.ram_size_combo->setCurrentIndex(8);
    emit panel.ram_size_combo->activated(8);
    panel.ram_type_combo->setCurrentIndex(1);
    emit panel.ram_type_combo->activated(1);
    emit panel.sys_type_combo->activated(0);

    // Index 5 is "64 Mbit" = 0x800000 bytes, and RAM index 8 is "8 Kbit" = 0x400 bytes.
    QCOMPARE(panel.rom_size, 0x800000);
    QCOMPARE(panel.save_size, 0x400);
    QCOMPARE(panel.ram_type, 1);
    QCOMPARE(panel.sys_type, 0);

    // Selecting an entry without the user's choice changes no field.
    panel.rom_combo->setCurrentIndex(1);
    QCOMPARE(panel.rom_size, 0x800000);
}

// QTEST_MAIN supplies main(), and the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestSettings)
#include "test_settings.moc"
