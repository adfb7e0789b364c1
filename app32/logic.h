#pragma once

#include <QObject>

// Declared for the shared meta-object glue; the 3.x programs make no instance.
class Logic : public QObject
{
    Q_OBJECT
signals:
    void set_progress(int procent, int max);
    void refresh();
};
