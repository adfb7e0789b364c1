/*
 * Builds the about dialog from about_texts: a fixed-width group box with one label per text,
 * stacked in the order they are added, then a Close button under it. Every widget is parented to
 * the dialog or its group box, so Qt deletes them with the dialog.
 */
#include "about.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "version.h"

About::About(QWidget *parent)
    : QDialog(parent)
{
    const AboutTexts &t = about_texts;
    outer_box = new QVBoxLayout(this);
    setWindowTitle(tr("About"));

    group_box = new QGroupBox(tr(t.group_title), this);
    group_box->setFixedWidth(400);
    inner_box = new QVBoxLayout(group_box);

    // The product text is translated, but the version text is appended as it stands.
    version_label = add_label(tr(t.product) + QLatin1String(VERSION_TEXT));
    copyright_label = add_label(QString::fromLatin1(t.copyright));
    web_label = add_label(tr(t.web));
    web_label->setOpenExternalLinks(t.web_opens_links);
    purpose_label = add_label(tr(t.purpose));
    // The two warning labels are made only for non-null texts; otherwise their pointers stay
    // nullptr.
    if (t.warning_title)
        warning_title_label = add_label(tr(t.warning_title));
    if (t.warning)
        warning_label = add_label(tr(t.warning));

    outer_box->addWidget(group_box);

    close_button = new QPushButton(tr("Close"), this);
    outer_box->addWidget(close_button);

    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}

QLabel *About::add_label(const QString &text)
{
    // Parenting to group_box and adding to inner_box keeps each label inside the box, below the
    // ones added before it.
    auto *label = new QLabel(text, group_box);
    inner_box->addWidget(label);
    return label;
}
