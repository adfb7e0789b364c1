// The log view: every report is a line of rich or plain text.
#pragma once

#include <QTextEdit>

class Console : public QTextEdit
{
public:
    explicit Console(QWidget *parent);
    void print(const QString &text);
};
