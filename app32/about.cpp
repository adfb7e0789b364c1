#include "about.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "version.h"

About::About(QWidget *parent)
    : QDialog(parent)
{
    outer_box = new QVBoxLayout(this);
    setWindowTitle(tr("About"));

    group_box = new QGroupBox(tr("Varnel Cartridge quillow"), this);
    group_box->setFixedWidth(400);
    inner_box = new QVBoxLayout(group_box);

    version_label = new QLabel(tr("Varnel Cartridge quillow for Windows ")
                                   + QLatin1String(VERSION_TEXT),
                               group_box);
    inner_box->addWidget(version_label);

    copyright_label = new QLabel(QStringLiteral("Copyright (C) 2015 Pellmoor. All rights reserved."),
                                 group_box);
    inner_box->addWidget(copyright_label);

    web_label = new QLabel(tr("Web site: <a href=\"https://www.pellmoor.example.org/\">"
                              "www.pellmoor.example.org</a>"),
                           group_box);
    web_label->setOpenExternalLinks(true);
    inner_box->addWidget(web_label);

    purpose_label = new QLabel(tr("This program and device, called set, enables to:\n"
                                  "- make game backups from owned cartridges and play them on PC,\n"
                                  "- transfer game saves between cartridge and PC,\n"
                                  "- test written by yourself games directly on console \n"
                                  "  (rewritable cartridge required).\n"),
                               group_box);
    inner_box->addWidget(purpose_label);

    outer_box->addWidget(group_box);

    close_button = new QPushButton(tr("Close"), this);
    outer_box->addWidget(close_button);

    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}
