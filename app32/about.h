// The about dialog.
#pragma once

#include <QDialog>

class QPushButton;
class QVBoxLayout;
class QGroupBox;
class QLabel;

class About : public QDialog
{
    Q_OBJECT
public:
    explicit About(QWidget *parent);

    QPushButton *close_button;
    QVBoxLayout *outer_box;
    QGroupBox *group_box;
    QLabel *version_label;
    QLabel *copyright_label;
    QLabel *purpose_label;
    QLabel *web_label;
    QVBoxLayout *inner_box;
};
