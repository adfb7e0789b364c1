/*
 * Holds the developer list every program must carry and compares it with developer_table row by
 * row. Each mismatch becomes one text line, and so does a differing row count, so one test can
 * print every difference at once. An empty result means the table and the list agree in length,
 * order, ids and names.
 */
#include "code_tables.h"

#include <QByteArray>

#include "developer_table.h"

const QList<QPair<int, QString>> &expected_developers()
{
    // The list is built once, on the first call, and the returned reference stays valid for the
    // rest of the run.
    static const QList<QPair<int, QString>> rows{
        {0x00, "Misc."}, {0x01, "Bandai (and misc.)"}, {0x02, "Taito"}, {0x03, "Tomy"},
        {0x04, "Koei"}, {0x05, "Data East"}, {0x06, "Asmik"}, {0x07, "Media Entertainment"},
        {0x08, "Nichibutsu"}, {0x0A, "Coconuts Japan"}, {0x0B, "Sammy"}, {0x0C, "Sunsoft"},
        {0x0D, "Mebius"}, {0x0E, "Banpresto"}, {0x10, "Jaleco"}, {0x11, "Imagineer"},
        {0x12, "Konami"}, {0x16, "Kobunsha"}, {0x17, "Bottom Up"},
        {0x18, "Naxat (Mechanic Arms? Media Entertainment?)"}, {0x19, "Sunrise"},
        {0x1A, "Cyberfront"}, {0x1B, "Megahouse"}, {0x1D, "Interbec"}, {0x1E, "NAC"},
        {0x1F, "Emotion (Bandai Visual?)"}, {0x20, "Athena"}, {0x21, "KID"},
        {0x24, "Omega Micott"}, {0x25, "Upstar"}, {0x26, "Kadokawa/Megas"},
        {0x27, "Cocktail Soft"}, {0x28, "Squaresoft"}, {0x2B, "TomCreate"}, {0x2D, "Namco"},
        {0x2F, "Gust"}, {0x36, "Capcom"},
    };
    return rows;
}

QStringList developer_table_differences()
{
    const QList<QPair<int, QString>> &want = expected_developers();
    // The row count comes from sizeof, which holds only because developer_table is an array
    // visible here, not a pointer.
    const int rows = int(sizeof developer_table / sizeof developer_table[0]);
    QStringList wrong;
    if (rows != want.size())
        wrong << QString("developer table has %1 rows").arg(rows);
    // Rows are compared only up to the shorter length, so extra or missing rows are reported only
    // by the count line.
    for (int i = 0; i < qMin(rows, int(want.size())); ++i) {
        const DeveloperEntry &row = developer_table[i];
        // The name field may fill its array with no terminator, so qstrnlen caps the length at the
        // field size.
        const QString name = QString::fromLatin1(row.name, int(qstrnlen(row.name, sizeof row.name)));
        // The message shows the table's own id and name at that index, not the expected ones.
        if (row.id != want[i].first || name != want[i].second)
            wrong << QString::asprintf("developer row %d: 0x%02X ", i, row.id) + name;
    }
    return wrong;
}
