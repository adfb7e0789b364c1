/*
 * A read-only log view with a fixed background colour and 8-point Courier; print adds each text as
 * a new paragraph at the end.
 */
#include "console.h"

#include <QColor>
#include <QFont>
#include <QPalette>

Console::Console(QWidget *parent)
    : QTextEdit(parent)
{
    setMinimumWidth(400);
    setReadOnly(true);

    QPalette palette;
    palette.setColor(QPalette::Base, QColor(112, 146, 190, 255));
    setPalette(palette);

    QFont font(QStringLiteral("Courier"));
    font.setPointSize(8);
    setFont(font);
}

// QTextEdit::append guesses whether the text is rich or plain, so HTML tags in a report are
// rendered.
void Console::print(const QString &text)
{
    append(text);
}
