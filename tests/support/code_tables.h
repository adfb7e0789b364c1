// The developer table as every program must hold it, for the tests that
// walk the code tables row by row.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The 37 rows, in their order: id and name.
const QList<QPair<int, QString>> &expected_developers();

// The rows of developer_table that differ from expected_developers(), each
// named by its index; empty when every row agrees.
QStringList developer_table_differences();
